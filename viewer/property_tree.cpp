#include "viewer/property_tree.h"

#include "platform/text/path_text.h"

#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace {

constexpr const wchar_t* kBlanks = L" \t\n\v";

std::wstring trim(const std::wstring& text) {
    std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::wstring::npos)
        return {};
    std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

enum class EntryEnd {
    Dropped,     // a comment or a comma in the key: nothing stored, the block goes on
    Comma,       // the value ended at a comma
    Close,       // the value ended at a closing brace, which ends the enclosing block
    ClosedEmpty, // a closing brace where a key was expected: the block ends, nothing stored
    End,         // the stream ended
    Open,        // the value is a block
};

struct Entry {
    std::wstring key;
    std::wstring value;
    EntryEnd end = EntryEnd::End;
};

Entry read_entry(std::wistream& in) {
    Entry e;
    wchar_t c = 0;
    for (;;) {
        if (!in.get(c))
            break;
        if (c == L'\n')
            continue;
        if (c == L'#') {
            while (in.get(c) && c != L'\n') {
            }
            e.end = EntryEnd::Dropped;
            return e;
        }
        if (c == L',') {
            e.end = EntryEnd::Dropped;
            return e;
        }
        // A closing brace after a nested block's own brace closes the enclosing block; taken as key
        // text it would leave that block open and pull the entries after it inside.
        if (c == L'}') {
            e.end = EntryEnd::ClosedEmpty;
            return e;
        }
        if (c == L':')
            break;
        e.key += c;
    }
    e.key = trim(e.key);
    e.end = EntryEnd::End;
    while (in.get(c)) {
        if (c == L'\n')
            continue;
        if (c == L'"' || c == L'\'') {
            const wchar_t quote = c;
            while (in.get(c) && c != quote)
                e.value += c;
            continue;
        }
        if (c == L',') {
            e.end = EntryEnd::Comma;
            break;
        }
        if (c == L'{') {
            e.end = EntryEnd::Open;
            return e;
        }
        if (c == L'}') {
            e.end = EntryEnd::Close;
            break;
        }
        e.value += c;
    }
    e.value = trim(e.value);
    return e;
}

std::size_t count_dots(const std::wstring& key) {
    std::size_t n = 0;
    for (wchar_t c : key)
        n += c == L'.';
    return n;
}

// Strict UTF-8 (no overlong forms, no surrogates); nullopt when the bytes are not UTF-8.
std::optional<std::wstring> decode_utf8(const std::string& bytes) {
    std::wstring out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            out += static_cast<wchar_t>(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (i + len > bytes.size())
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80)
                return std::nullopt;
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out += static_cast<wchar_t>(cp);
        i += len;
    }
    return out;
}

std::wstring decode_text(const std::string& bytes) {
    if (auto text = decode_utf8(bytes))
        return *text;
    std::wstring out;
    out.reserve(bytes.size());
    for (char b : bytes)
        out += static_cast<wchar_t>(static_cast<unsigned char>(b));
    return out;
}

} // namespace

bool PropertyTree::ParseLine(std::wistream& in) {
    // Blocks are read with an explicit stack rather than by recursion, so the nesting a file may
    // hold is bounded by kMaxDepth, not by the thread's stack.
    std::vector<PropertyTree*> open{this}; // the blocks being read, innermost last
    std::size_t skipped = 0;               // blocks below the depth bound: read but not stored
    for (;;) {
        Entry e = read_entry(in);
        const std::size_t depth = open.size() - 1;
        if (e.end == EntryEnd::Open) {
            if (skipped == 0 && depth < kMaxDepth) {
                PropertyTree& child = open.back()->children[e.key];
                child = PropertyTree{};
                open.push_back(&child);
            } else {
                ++skipped;
            }
            continue;
        }
        const bool stores = e.end == EntryEnd::Comma || e.end == EntryEnd::Close || e.end == EntryEnd::End;
        if (stores && skipped == 0 && depth + count_dots(e.key) <= kMaxDepth) {
            PropertyTree* node = open.back()->Find(e.key, true);
            if (node && !e.key.empty())
                node->values[e.key] = e.value;
        }
        bool result = e.end == EntryEnd::Close || e.end == EntryEnd::ClosedEmpty;
        // A block ends with an entry that closes it or with the stream; the entry that opened the
        // block then ends without closing its own enclosing block.
        for (;;) {
            if (skipped == 0 && open.size() == 1)
                return result;
            if (!result && in)
                break;
            if (skipped > 0)
                --skipped;
            else
                open.pop_back();
            result = false;
        }
    }
}

PropertyTree* PropertyTree::Find(std::wstring& path, bool create) {
    PropertyTree* node = this;
    std::size_t dot;
    while ((dot = path.find(L'.')) != std::wstring::npos) {
        const std::wstring name = trim(path.substr(0, dot));
        path.erase(0, dot + 1);
        auto it = node->children.find(name);
        if (it == node->children.end()) {
            if (!create)
                return nullptr;
            it = node->children.emplace(name, PropertyTree{}).first;
        }
        node = &it->second;
    }
    return node;
}

const PropertyTree* PropertyTree::Find(std::wstring& path) const {
    return const_cast<PropertyTree*>(this)->Find(path, false);
}

void PropertyTree::Write(std::wostream& out, const std::wstring& indent) const {
    bool first = true;
    for (const auto& [key, value] : values) {
        if (!first)
            out << L'\n';
        first = false;
        out << indent << key << L"\t:\t'" << value << L'\'';
    }
    for (const auto& [key, child] : children) {
        if (!first)
            out << L'\n';
        first = false;
        out << indent << key << L"\t=\t{\n";
        child.Write(out, indent + L'\t');
        out << L'\n' << indent << L'}';
    }
}

std::filesystem::path get_test_prop_path(const std::filesystem::path& folder) {
    return folder / "test.prop";
}

namespace {

const std::wstring& look_up(const PropertyTree& tree, const wchar_t* dotted) {
    static const std::wstring empty;
    std::wstring key = dotted;
    const PropertyTree* node = tree.Find(key);
    if (!node)
        return empty;
    auto it = node->values.find(key);
    return it == node->values.end() ? empty : it->second;
}

} // namespace

const std::wstring& get_test_kind_average(const PropertyTree& tree) {
    return look_up(tree, L"test.kind.average");
}

const std::wstring& get_test_kind_not(const PropertyTree& tree) {
    return look_up(tree, L"test.kind.not");
}

int wstring_to_int(const std::wstring& text) {
    std::wistringstream in(text);
    int n = 0;
    in >> n;
    return n;
}

bool read_property_file(const plat::HeldFolder& folder, std::string_view name, PropertyTree& tree) {
    const std::optional<std::string> bytes = folder.read_file(name, kMaxPropertyFileBytes);
    if (!bytes)
        return false;
    std::wstring text = decode_text(*bytes);
    // The file is written on Windows as well: CR LF reads as a line feed.
    std::wstring unix_text;
    unix_text.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n'))
            unix_text += text[i];
    std::wistringstream stream(unix_text);
    while (stream)
        tree.ParseLine(stream);
    return true;
}

TestPropCheck check_test_prop(const std::filesystem::path& folder) {
    return check_test_prop(plat::HeldFolder::open(folder));
}

TestPropCheck check_test_prop(const plat::HeldFolder& folder) {
    TestPropCheck check;
    const std::filesystem::path path = get_test_prop_path(folder.path());
    std::wostringstream buffer;
    check.opened = read_property_file(folder, "test.prop", check.tree);
    if (check.opened) {
        buffer << L'[';
        check.tree.Write(buffer, L"");
        buffer << L']';
    } else {
        // The path's own bytes as letters: path::wstring() would convert through the C++ locale,
        // which throws on any letter beyond ASCII.
        buffer << L"Cannot open a file." << plat::display_wide(path.native());
    }
    check.text = buffer.str();
    check.average = wstring_to_int(get_test_kind_average(check.tree));
    check.not_value = wstring_to_int(get_test_kind_not(check.tree));
    return check;
}
