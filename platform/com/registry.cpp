/*
 * Keeps a registry as an in-memory tree of keys and typed values, converts it to and from a
 * .reg-like text, and reads and rewrites the per-scope files. RegistryTree owns Key nodes whose
 * names match without case; paths are backslash-separated and every segment must be non-empty.
 * registry_load and registry_update go through the process-wide registry_lock, and updates also
 * take an exclusive flock on a .lock file beside the scope's file. When the file cannot be
 * written, registry_update keeps the changed tree in the process's unsaved_registry map and
 * returns S_FALSE; later loads and updates of that scope use the held tree until a write succeeds.
 */
#include "platform/com/registry.h"

#include "platform/com/com_process.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/user_folders.h"
#include "platform/ini/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Lowers ASCII letters only, so the ordering does not depend on the locale as std::tolower would.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Empty segments are kept: "" gives one empty part and "A\\" gives "A" and "", so valid_parts can
// reject them. "CLSID\\{X}" gives "CLSID" and "{X}".
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos)
            end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool valid_parts(const std::vector<std::string_view>& parts) {
    return !parts.empty() &&
           std::none_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); });
}

// read_quoted reverses this mapping, so a value written by to_text reads back unchanged.
std::string escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Reads a quoted string starting at text[pos] == '"'; pos ends just past the closing quote.
std::optional<std::string> read_quoted(std::string_view text, std::size_t& pos) {
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    std::string out;
    for (++pos; pos < text.size(); ++pos) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return out;
        }
        if (c == '\\') {
            if (++pos >= text.size())
                return std::nullopt;
            c = text[pos];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

} // namespace

// Used as the ordering of every name map, so "CLSID" and "clsid" are the same key or value.
bool NoCaseLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
}

// name keeps the spelling the key was first created with, while the maps compare names without
// case; children own their subtrees through unique_ptr.
struct RegistryTree::Key {
    std::string name;
    std::map<std::string, RegValue, NoCaseLess> values;
    std::map<std::string, std::unique_ptr<Key>, NoCaseLess> children;

    std::unique_ptr<Key> clone() const {
        auto k = std::make_unique<Key>();
        k->name = name;
        k->values = values;
        for (const auto& [n, child] : children)
            k->children.emplace(n, child->clone());
        return k;
    }

    // Walks down from this key one segment at a time; an empty list of parts returns this key
    // itself.
    const Key* find(const std::vector<std::string_view>& parts) const {
        const Key* k = this;
        for (auto part : parts) {
            auto it = k->children.find(part);
            if (it == k->children.end())
                return nullptr;
            k = it->second.get();
        }
        return k;
    }
    Key* find(const std::vector<std::string_view>& parts) {
        return const_cast<Key*>(static_cast<const Key*>(this)->find(parts));
    }
};

RegistryTree::RegistryTree() : m_root(std::make_unique<Key>()) {}
// Copies deep through clone, so the two trees share no Key.
RegistryTree::RegistryTree(const RegistryTree& other) : m_root(other.m_root->clone()) {}
RegistryTree& RegistryTree::operator=(const RegistryTree& other) {
    if (this != &other)
        m_root = other.m_root->clone();
    return *this;
}
RegistryTree::RegistryTree(RegistryTree&&) noexcept = default;
RegistryTree& RegistryTree::operator=(RegistryTree&&) noexcept = default;
RegistryTree::~RegistryTree() = default;

bool RegistryTree::key_exists(std::string_view path) const {
    const auto parts = split_path(path);
    return valid_parts(parts) && m_root->find(parts) != nullptr;
}

// Creates each missing segment along the path and returns true also when the key already exists;
// an existing key keeps its first spelling.
bool RegistryTree::create_key(std::string_view path) {
    const auto parts = split_path(path);
    if (!valid_parts(parts))
        return false;
    Key* k = m_root.get();
    for (auto part : parts) {
        auto it = k->children.find(part);
        if (it == k->children.end()) {
            auto child = std::make_unique<Key>();
            child->name = std::string(part);
            it = k->children.emplace(std::string(part), std::move(child)).first;
        }
        k = it->second.get();
    }
    return true;
}

// Erasing the map entry destroys the whole subtree through its unique_ptr; a missing parent or key
// returns false.
bool RegistryTree::delete_tree(std::string_view path) {
    auto parts = split_path(path);
    if (!valid_parts(parts))
        return false;
    const std::string_view last = parts.back();
    parts.pop_back();
    Key* parent = m_root->find(parts);
    if (parent == nullptr)
        return false;
    auto it = parent->children.find(last);
    if (it == parent->children.end())
        return false;
    parent->children.erase(it);
    return true;
}

// create_key runs first, so the find that follows cannot return null. The empty name is the key's
// default value; an existing entry keeps the spelling of its name and takes the new value.
bool RegistryTree::set_value(std::string_view path, std::string_view name, RegValue value) {
    if (!create_key(path))
        return false;
    Key* k = m_root->find(split_path(path));
    auto it = k->values.find(name);
    if (it != k->values.end())
        it->second = std::move(value);
    else
        k->values.emplace(std::string(name), std::move(value));
    return true;
}

bool RegistryTree::delete_value(std::string_view path, std::string_view name) {
    const auto parts = split_path(path);
    if (!valid_parts(parts))
        return false;
    Key* k = m_root->find(parts);
    if (k == nullptr)
        return false;
    auto it = k->values.find(name);
    if (it == k->values.end())
        return false;
    k->values.erase(it);
    return true;
}

std::optional<RegValue> RegistryTree::value(std::string_view path, std::string_view name) const {
    const auto parts = split_path(path);
    if (!valid_parts(parts))
        return std::nullopt;
    const Key* k = m_root->find(parts);
    if (k == nullptr)
        return std::nullopt;
    auto it = k->values.find(name);
    if (it == k->values.end())
        return std::nullopt;
    return it->second;
}

// An empty path lists the root's keys; names come in their stored spelling, ordered without case.
std::vector<std::string> RegistryTree::subkeys(std::string_view path) const {
    const Key* k = path.empty() ? m_root.get() : nullptr;
    if (k == nullptr) {
        const auto parts = split_path(path);
        if (!valid_parts(parts))
            return {};
        k = m_root->find(parts);
    }
    std::vector<std::string> names;
    if (k != nullptr)
        for (const auto& [n, child] : k->children)
            names.push_back(child->name);
    return names;
}

bool RegistryTree::has_content(std::string_view path) const {
    const auto parts = split_path(path);
    if (!valid_parts(parts))
        return false;
    const Key* k = m_root->find(parts);
    return k != nullptr && (!k->values.empty() || !k->children.empty());
}

namespace {

// Each key becomes its own [path] section, followed by its children's sections. A dword is written
// as eight lower-case hex digits: 26 gives dword:0000001a.
void write_key(std::ostringstream& out, const RegistryTree::Key& key, const std::string& path) {
    out << '[' << path << "]\n";
    auto write_value = [&](const std::string& name, const RegValue& v) {
        if (name.empty())
            out << '@';
        else
            out << '"' << escape(name) << '"';
        out << '=';
        if (v.type == RegValue::Type::dword) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
            out << buf << '\n';
        } else {
            out << '"' << escape(v.text) << "\"\n";
        }
    };
    // The default value, written as '@', comes before the named values.
    if (auto it = key.values.find(std::string_view{}); it != key.values.end())
        write_value(it->first, it->second);
    for (const auto& [name, v] : key.values)
        if (!name.empty())
            write_value(name, v);
    for (const auto& [n, child] : key.children)
        write_key(out, *child, path + '\\' + child->name);
}

} // namespace

// The title goes on a ';' line, which from_text skips.
std::string RegistryTree::to_text(std::string_view title) const {
    std::ostringstream out;
    if (!title.empty())
        out << "; " << title << '\n';
    for (const auto& [n, child] : m_root->children)
        write_key(out, *child, child->name);
    return out.str();
}

// Lines that do not parse are skipped rather than reported. A header uses the last ']' on its
// line; after a header that fails, value lines are ignored until the next good one.
RegistryTree RegistryTree::from_text(std::string_view text) {
    RegistryTree tree;
    std::string current;
    bool have_key = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            const std::size_t close = line.rfind(']');
            have_key =
                close != std::string_view::npos && close > 1 && tree.create_key(line.substr(1, close - 1));
            if (have_key)
                current = std::string(line.substr(1, close - 1));
            continue;
        }
        if (!have_key)
            continue;
        std::size_t pos = 0;
        std::string name;
        if (line.front() == '@') {
            pos = 1;
        } else {
            auto n = read_quoted(line, pos);
            if (!n)
                continue;
            name = *n;
        }
        if (pos >= line.size() || line[pos] != '=')
            continue;
        ++pos;
        const std::string_view rest = line.substr(pos);
        if (rest.starts_with("dword:")) {
            const std::string digits(rest.substr(6));
            char* stop = nullptr;
            errno = 0;
            const unsigned long v = std::strtoul(digits.c_str(), &stop, 16);
            // At most eight hex digits, so the value fits in 32 bits.
            if (digits.empty() || digits.size() > 8 || *stop != '\0' || errno != 0)
                continue;
            tree.set_value(current, name, RegValue::number(static_cast<std::uint32_t>(v)));
        } else {
            auto v = read_quoted(line, pos);
            // A string value must end exactly at its closing quote.
            if (v && pos == line.size())
                tree.set_value(current, name, RegValue::string(*v));
        }
    }
    return tree;
}

// TREVIK_REGISTRY_DIR, when set and non-empty, takes precedence over config_home()/com-registry;
// with neither, the empty path returned means there is no file for the scope.
std::filesystem::path registry_file(RegScope scope) {
    std::filesystem::path dir;
    if (const char* env = std::getenv("TREVIK_REGISTRY_DIR"); env != nullptr && *env != '\0') {
        dir = env;
    } else if (auto config = config_home()) {
        dir = *config / "com-registry";
    } else {
        return {}; // never a shared folder in place of the user's own
    }
    return dir / (scope == RegScope::machine ? "machine.reg" : "user.reg");
}

namespace {

const char* scope_title(RegScope scope) {
    return scope == RegScope::machine ? "COM class registrations, machine scope"
                                      : "COM class registrations, current user";
}

// A file that does not exist reads as an empty tree; one that exists but cannot be opened gives
// nullopt and the reason.
std::optional<RegistryTree> load_file(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::error_code ec;
        if (!std::filesystem::exists(file, ec))
            return RegistryTree{};
        if (error)
            *error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return RegistryTree::from_text(text.str());
}

// Writes the file whole through a temporary beside it; the reason when it cannot.
std::optional<std::string> write_atomically(const std::filesystem::path& file, const std::string& text) {
    if (write_file_atomically(file, text))
        return std::nullopt;
    return "cannot write " + file.string() + ": " + std::strerror(errno);
}

// Holds the scope's lock file for the duration of one read-modify-write.
class ScopeLock {
public:
    // flock with LOCK_EX waits until other holders release it; the lock lasts as long as the
    // descriptor, so it ends when the ScopeLock goes out of scope. On a failed lock the descriptor
    // is closed so held() reports false.
    explicit ScopeLock(const std::filesystem::path& lock_file)
        : m_fd(::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (!m_fd)
            m_error = "cannot open " + lock_file.string() + ": " + std::strerror(errno);
        else if (::flock(m_fd.get(), LOCK_EX) != 0) {
            m_error = "cannot lock " + lock_file.string() + ": " + std::strerror(errno);
            m_fd.reset();
        }
    }
    bool held() const { return bool(m_fd); }
    const std::string& error() const { return m_error; }

private:
    plat::UniqueFd m_fd;
    std::string m_error;
};

detail::UnsavedScope* find_unsaved(detail::ComProcess& process, RegScope scope,
                                   const std::filesystem::path& file) {
    // Entries are keyed by scope and file path together, so the same scope under another folder is
    // held separately.
    auto it = process.unsaved_registry.find({scope, file});
    return it == process.unsaved_registry.end() ? nullptr : &it->second;
}

} // namespace

// A tree held unsaved by this process wins over the file, so a caller sees its own earlier
// changes.
std::optional<RegistryTree> registry_load(RegScope scope, std::string* error) {
    const std::filesystem::path file = registry_file(scope);
    {
        auto& process = detail::com_process();
        std::lock_guard lock(process.registry_lock);
        if (const detail::UnsavedScope* held = find_unsaved(process, scope, file))
            return held->tree;
    }
    if (file.empty()) {
        if (error)
            *error = "no folder of your own for the class registrations (HOME is not set)";
        return std::nullopt;
    }
    return load_file(file, error);
}

// The order is process lock, then folder and file lock, then load, change and write. A missing
// folder or a failed lock does not stop the change; it only means the result is held in memory
// instead of written.
HRESULT registry_update(RegScope scope, const std::function<HRESULT(RegistryTree&)>& change) {
    auto& process = detail::com_process();
    // One update of this process at a time: what it holds in memory is read and replaced whole.
    std::lock_guard memory_lock(process.registry_lock);
    const std::filesystem::path file = registry_file(scope);
    const detail::UnsavedScope* held = find_unsaved(process, scope, file);

    std::string problem;
    std::optional<ScopeLock> lock;
    if (file.empty()) {
        problem = "no folder of your own for the class registrations (HOME is not set)";
    } else if (std::string why; !make_private_folder(file.parent_path(), &why)) {
        problem = why;
    } else {
        lock.emplace(file.parent_path() / (file.filename().string() + ".lock"));
        if (!lock->held())
            problem = lock->error();
    }
    std::optional<RegistryTree> tree;
    if (held) {
        tree = held->tree; // the process's own view, saved whole once it can be
    } else {
        // The file is still read when the lock failed; problem is overwritten only when that read
        // fails.
        tree = file.empty() ? RegistryTree{} : load_file(file, &problem);
        if (!tree)
            return E_ACCESSDENIED; // never a registry that would drop the records it could not read
    }

    const RegistryTree before = *tree;
    const HRESULT hr = change(*tree);
    if (failed(hr))
        return hr;
    // When nothing changed, nothing was held and the file cannot be written, nothing needs
    // holding.
    if (!problem.empty() && !held && *tree == before)
        return hr; // nothing to hold: the file already says it
    if (problem.empty()) {
        std::error_code ec;
        // An unchanged tree is not rewritten, unless the file does not exist yet, in which case
        // writing creates it.
        if (!held && *tree == before && std::filesystem::exists(file, ec))
            return hr;
        const auto write_error = write_atomically(file, tree->to_text(scope_title(scope)));
        if (!write_error) {
            // A successful write ends any held state for this scope.
            process.unsaved_registry.erase({scope, file});
            return hr;
        }
        problem = *write_error;
    }
    // Holding the tree replaces the change's own result with S_FALSE, and the reason is kept for
    // registry_unsaved_reason.
    process.unsaved_registry.insert_or_assign({scope, file},
                                              detail::UnsavedScope{std::move(*tree), std::move(problem)});
    return S_FALSE;
}

std::optional<std::string> registry_unsaved_reason(RegScope scope) {
    const std::filesystem::path file = registry_file(scope);
    auto& process = detail::com_process();
    std::lock_guard lock(process.registry_lock);
    if (const detail::UnsavedScope* held = find_unsaved(process, scope, file))
        return held->reason;
    return std::nullopt;
}

std::optional<RegValue> registry_query_classes(std::string_view path, std::string_view name) {
    // The user scope is searched first, so a user registration takes precedence over a machine
    // one; a scope that cannot be loaded is passed over, and each call reads the files anew.
    for (RegScope scope : {RegScope::user, RegScope::machine}) {
        if (auto tree = registry_load(scope))
            if (auto v = tree->value(path, name))
                return v;
    }
    return std::nullopt;
}

} // namespace plat
