// Registry stand-in: the class registrations of one scope kept as a text file.
//
// There are two scopes, like the machine's and the current user's classes. Each is the file
// "<scope>.reg" in $TREVIK_REGISTRY_DIR when that is set (tests), else in
// $XDG_CONFIG_HOME/com-registry (~/.config/com-registry). Key and value names are matched without
// regard to case and keep the spelling they were created with. Updates hold a file lock for the
// whole read-modify-write and replace the file atomically, so concurrent registrations of two
// processes never lose each other's records.
//
// A scope whose file cannot be written (a read-only home, no HOME) still takes updates: they hold
// for this process alone, which from then on sees the scope as it holds it in memory, and the
// update says so (S_FALSE, with the reason from registry_unsaved_reason). A later update that can
// be written saves what the process holds and ends that.
#pragma once

#include "platform/com/hresult.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

enum class RegScope { machine, user };

struct RegValue {
    enum class Type { sz, dword };
    Type type = Type::sz;
    std::string text;
    std::uint32_t dword = 0;

    static RegValue string(std::string s) { return {Type::sz, std::move(s), 0}; }
    static RegValue number(std::uint32_t v) { return {Type::dword, {}, v}; }
    friend bool operator==(const RegValue&, const RegValue&) = default;
};

struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// One scope's key tree. Paths are key names joined by backslashes, relative to the root.
class RegistryTree {
public:
    RegistryTree();
    RegistryTree(const RegistryTree& other);
    RegistryTree& operator=(const RegistryTree& other);
    RegistryTree(RegistryTree&&) noexcept;
    RegistryTree& operator=(RegistryTree&&) noexcept;
    ~RegistryTree();

    bool key_exists(std::string_view path) const;
    // Creates the key and any missing parents; false for an empty path or component.
    bool create_key(std::string_view path);
    // Removes the key with everything below it; false when it did not exist.
    bool delete_tree(std::string_view path);
    // The empty name is the key's default value. The key is created when missing.
    bool set_value(std::string_view path, std::string_view name, RegValue value);
    bool delete_value(std::string_view path, std::string_view name);
    std::optional<RegValue> value(std::string_view path, std::string_view name) const;
    std::vector<std::string> subkeys(std::string_view path) const;
    bool has_content(std::string_view path) const;

    // The file's text: every key in sorted order, its default value first, then its named values.
    std::string to_text(std::string_view title) const;
    // Lines that cannot be read are skipped, so one damaged record does not lose the others.
    static RegistryTree from_text(std::string_view text);

    friend bool operator==(const RegistryTree& a, const RegistryTree& b) {
        return a.to_text({}) == b.to_text({});
    }

    struct Key;

private:
    std::unique_ptr<Key> m_root;
};

// Where a scope's file lives (see above).
std::filesystem::path registry_file(RegScope scope);
// Reads a scope as this process sees it; a missing file is an empty registry.
std::optional<RegistryTree> registry_load(RegScope scope, std::string* error = nullptr);
// Runs change on the scope's current content under the scope's file lock and writes the result
// atomically when change succeeded. Returns change's failure unchanged (nothing is kept), S_OK once
// the result is saved, and S_FALSE when it could not be saved and holds for this process alone.
HRESULT registry_update(RegScope scope, const std::function<HRESULT(RegistryTree&)>& change);
// Why the scope's registrations of this process are not saved; nullopt when they are.
std::optional<std::string> registry_unsaved_reason(RegScope scope);
// Looks a value up as the merged classes view does: the user's scope first, then the machine's.
std::optional<RegValue> registry_query_classes(std::string_view path, std::string_view name);

} // namespace plat
