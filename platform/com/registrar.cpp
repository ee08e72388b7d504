/*
 * Applies a registration script to a RegistryTree in three stages: substitute fills in the %NAME%
 * markers, tokenize splits the text into words, quoted strings, braces and '=', and Parser walks
 * the tokens, creating or deleting keys and values as it reads them. The parser writes into a copy
 * of the tree, and apply_registry_script moves that copy back only when the whole script has
 * parsed, so a script that fails partway leaves the caller's tree as it was. One walk serves both
 * registration and unregistration, chosen by do_register. The type library helpers write and
 * remove the TypeLib record directly, without a script.
 */
#include "platform/com/registrar.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

namespace plat {

namespace {

// tokenize always appends one end token, and next() never steps past it, so the parser can peek at
// any point without a bounds check.
struct Token {
    enum Kind { word, quoted, open, close, equals, end } kind = end;
    std::string text;
};

// Names are looked up without regard to case through the NoCaseLess map; an unclosed '%' or an
// unknown name yields nullopt. Example: "'%MODULE%'" with MODULE set to /a/b'c becomes
// "'/a/b''c'", which tokenize reads back as /a/b'c.
std::optional<std::string> substitute(std::string_view script, const RegistrarReplacements& replacements) {
    std::string out;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '%') {
            out += script[i];
            continue;
        }
        const std::size_t close = script.find('%', i + 1);
        if (close == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = script.substr(i + 1, close - i - 1);
        // "%%" has an empty name and writes a single '%'.
        if (name.empty()) {
            out += '%';
        } else {
            auto it = replacements.find(name);
            if (it == replacements.end())
                return std::nullopt;
            // Values go inside quoted strings: a quote in a path must not end the string.
            for (char c : it->second) {
                out += c;
                if (c == '\'')
                    out += '\'';
            }
        }
        // Moves to the closing '%'; the loop's ++i then steps past it.
        i = close;
    }
    return out;
}

// '{' opens a key body only when white space or the end of text follows it; otherwise it begins a
// bare word, which is how "{guid}" stays one token.
std::optional<std::vector<Token>> tokenize(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '{' &&
                   (i + 1 >= text.size() || std::isspace(static_cast<unsigned char>(text[i + 1])))) {
            tokens.push_back({Token::open, "{"});
            ++i;
        } else if (c == '}') {
            tokens.push_back({Token::close, "}"});
            ++i;
        } else if (c == '=') {
            tokens.push_back({Token::equals, "="});
            ++i;
        } else if (c == '\'') {
            // Inside quotes, two quotes in a row give one quote, the form substitute produces; a
            // string still open at the end of text fails the whole script.
            std::string s;
            ++i;
            for (;;) {
                if (i >= text.size())
                    return std::nullopt;
                if (text[i] == '\'') {
                    if (i + 1 < text.size() && text[i + 1] == '\'') {
                        s += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                s += text[i++];
            }
            tokens.push_back({Token::quoted, s});
        } else {
            // A bare word runs to white space, '=' or a closing brace; a GUID's braces are part of it.
            std::string s;
            // The word stops at '}' unless it began with '{', in which case the '}' is kept and
            // ends it: "{AB-CD}" is one word, while "Name}" gives "Name" and then a close token.
            while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) && text[i] != '=' &&
                   !(text[i] == '}' && (s.empty() || s.front() != '{'))) {
                s += text[i];
                if (text[i] == '}') {
                    ++i;
                    break;
                }
                ++i;
            }
            tokens.push_back({Token::word, s});
        }
    }
    tokens.push_back({Token::end, {}});
    return tokens;
}

// Only bare words can be keywords, compared without case, so a quoted 'val' is read as a name.
bool is_keyword(const Token& t, std::string_view word) {
    if (t.kind != Token::word || t.text.size() != word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(t.text[i])) !=
            std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    return true;
}

class Parser {
public:
    Parser(std::vector<Token> tokens, RegistryTree& tree, bool do_register)
        : m_tokens(std::move(tokens)), m_tree(tree), m_register(do_register) {}

    // Every top-level entry must be HKCR or HKEY_CLASSES_ROOT followed by '{'; the keys inside are
    // joined onto an empty path, so the root's name never appears in tree paths.
    bool run() {
        while (peek().kind != Token::end) {
            const Token root = next();
            if (root.kind != Token::word ||
                !(is_keyword(root, "HKCR") || is_keyword(root, "HKEY_CLASSES_ROOT")))
                return false;
            if (next().kind != Token::open)
                return false;
            if (!body(""))
                return false;
        }
        return true;
    }

private:
    const Token& peek() const { return m_tokens[m_pos]; }
    // At the end token it returns that token without advancing, so calls past the end keep seeing
    // end.
    Token next() { return m_tokens[m_pos].kind == Token::end ? m_tokens[m_pos] : m_tokens[m_pos++]; }

    // Both tokens are consumed before they are checked. Type "d" uses strtoul with base 0, so
    // "0x10" gives 16 and "010" is octal 8; an empty text or trailing characters are rejected, and
    // the cast keeps the low 32 bits.
    std::optional<RegValue> value() {
        const Token type = next();
        const Token v = next();
        if (v.kind != Token::quoted && v.kind != Token::word)
            return std::nullopt;
        if (is_keyword(type, "s"))
            return RegValue::string(v.text);
        if (is_keyword(type, "d")) {
            char* stop = nullptr;
            const unsigned long n = std::strtoul(v.text.c_str(), &stop, 0);
            if (v.text.empty() || *stop != '\0')
                return std::nullopt;
            return RegValue::number(static_cast<std::uint32_t>(n));
        }
        return std::nullopt;
    }

    static std::string join(const std::string& parent, const std::string& name) {
        return parent.empty() ? name : parent + '\\' + name;
    }

    // Reads entries up to the closing brace of the current key.
    bool body(const std::string& path) {
        for (;;) {
            const Token& t = peek();
            if (t.kind == Token::close) {
                next();
                return true;
            }
            if (t.kind == Token::end)
                return false;
            // "val Name = type value" acts on the current key: it is set when registering and
            // deleted when unregistering; a val directly under the root is rejected.
            if (is_keyword(t, "val")) {
                next();
                const Token name = next();
                if ((name.kind != Token::word && name.kind != Token::quoted) || next().kind != Token::equals)
                    return false;
                auto v = value();
                if (!v || path.empty())
                    return false;
                if (m_register)
                    m_tree.set_value(path, name.text, *v);
                else
                    m_tree.delete_value(path, name.text);
                continue;
            }
            // Anything else must be a key entry: an optional flag, a name, an optional "= value"
            // and an optional body.
            if (!key(path))
                return false;
        }
    }

    bool key(const std::string& parent) {
        enum class Flag { none, no_remove, force_remove, remove } flag = Flag::none;
        if (is_keyword(peek(), "NoRemove")) {
            flag = Flag::no_remove;
            next();
        } else if (is_keyword(peek(), "ForceRemove")) {
            flag = Flag::force_remove;
            next();
        } else if (is_keyword(peek(), "Delete")) {
            flag = Flag::remove;
            next();
        }
        const Token name = next();
        if (name.kind != Token::word && name.kind != Token::quoted)
            return false;
        const std::string path = join(parent, name.text);
        std::optional<RegValue> default_value;
        if (peek().kind == Token::equals) {
            next();
            default_value = value();
            if (!default_value)
                return false;
        }
        const bool has_body = peek().kind == Token::open;
        if (has_body)
            next();

        // A Delete key is removed and its body only checked for balance, never applied;
        // ForceRemove clears the old key first, so only what the script names survives under it.
        if (m_register) {
            if (flag == Flag::remove) {
                m_tree.delete_tree(path);
                return has_body ? skip_body() : true;
            }
            if (flag == Flag::force_remove)
                m_tree.delete_tree(path);
            m_tree.create_key(path);
            if (default_value)
                m_tree.set_value(path, "", *default_value);
            return has_body ? body(path) : true;
        }
        // NoRemove keeps the key but still walks its body, so child keys and named values inside
        // it are removed.
        if (flag == Flag::no_remove)
            return has_body ? body(path) : true;
        // Parsing the body still checks the script; the key goes with everything below it.
        const bool ok = has_body ? skip_body() : true;
        // A Delete key is left in place on unregistration.
        if (flag != Flag::remove)
            m_tree.delete_tree(path);
        return ok;
    }

    // Called after the opening brace is consumed, hence depth 1; reaching end before the braces
    // balance fails the script.
    bool skip_body() {
        int depth = 1;
        while (depth > 0) {
            const Token t = next();
            if (t.kind == Token::end)
                return false;
            if (t.kind == Token::open)
                ++depth;
            else if (t.kind == Token::close)
                --depth;
        }
        return true;
    }

    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
    // The working copy made by apply_registry_script, not the caller's tree.
    RegistryTree& m_tree;
    bool m_register;
};

} // namespace

// Every failure, whether in substitution, tokenizing or parsing, returns E_INVALIDARG.
HRESULT apply_registry_script(RegistryTree& tree, std::string_view script,
                              const RegistrarReplacements& replacements, bool do_register) {
    const auto text = substitute(script, replacements);
    if (!text)
        return E_INVALIDARG;
    auto tokens = tokenize(*text);
    if (!tokens)
        return E_INVALIDARG;
    // Changes go into a copy so a script that fails after some keys were touched leaves tree
    // unchanged.
    RegistryTree work = tree;
    Parser parser(std::move(*tokens), work, do_register);
    if (!parser.run())
        return E_INVALIDARG;
    tree = std::move(work);
    return S_OK;
}

// With version "1.0" the keys are TypeLib\<libid>\1.0, its \0\linux64 holding module_path, and
// \FLAGS and \HELPDIR; a module /opt/x/lib.so gives HELPDIR /opt/x. Only the first set_value is
// checked: set_value fails only on a path with an empty segment, and the later paths add fixed
// segments to the same one.
HRESULT register_type_library(RegistryTree& tree, std::string_view libid, std::string_view version,
                              std::string_view description, std::string_view module_path) {
    const std::string key = "TypeLib\\" + std::string(libid) + '\\' + std::string(version);
    if (!tree.set_value(key, "", RegValue::string(std::string(description))))
        return SELFREG_E_TYPELIB;
    tree.set_value(key + "\\0\\linux64", "", RegValue::string(std::string(module_path)));
    tree.set_value(key + "\\FLAGS", "", RegValue::string("0"));
    tree.set_value(key + "\\HELPDIR", "",
                   RegValue::string(std::filesystem::path(module_path).parent_path().string()));
    return S_OK;
}

// Only the given version is removed; the library key goes too only when nothing, such as another
// version, is left under it.
HRESULT unregister_type_library(RegistryTree& tree, std::string_view libid, std::string_view version) {
    const std::string lib = "TypeLib\\" + std::string(libid);
    tree.delete_tree(lib + '\\' + std::string(version));
    if (tree.key_exists(lib) && !tree.has_content(lib))
        tree.delete_tree(lib);
    return S_OK;
}

} // namespace plat
