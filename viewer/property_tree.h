#pragma once
// The diagnostics property file "test.prop" beside the program: a tree of named wide-string values.
//
// Format: entries "key : value" separated by commas; "#" in a key starts a comment line; a value in
// double or single quotes is taken as it stands; a value "{ ... }" makes the key a sub-tree; a dotted
// key a.b.c names the value c in the sub-tree b of the sub-tree a.

#include "platform/folders/held_folder.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <string_view>

class PropertyTree {
public:
    // Blocks nested deeper than this are read to their closing brace but not stored, so a hostile
    // file can neither exhaust the stack nor build an unbounded chain of nodes.
    static constexpr std::size_t kMaxDepth = 32;

    std::map<std::wstring, std::wstring> values;
    std::map<std::wstring, PropertyTree> children;

    // Reads one entry (with the whole block when its value is one) into the tree. True when the entry
    // ended with a closing brace, which ends the enclosing block.
    bool ParseLine(std::wistream& in);

    // The node that holds the last component of the dotted path, descending through the children
    // named by the other components (created when create is true, else null when missing). The path
    // is replaced by its last component.
    PropertyTree* Find(std::wstring& path, bool create);
    const PropertyTree* Find(std::wstring& path) const;

    // Writes the tree as indented text: "key\t:\t'value'" lines, then "key\t=\t{" blocks.
    void Write(std::wostream& out, const std::wstring& indent) const;

    bool operator==(const PropertyTree&) const = default;
};

// folder/"test.prop".
std::filesystem::path get_test_prop_path(const std::filesystem::path& folder);

// The values "test.kind.average" and "test.kind.not", or an empty string when missing.
const std::wstring& get_test_kind_average(const PropertyTree& tree);
const std::wstring& get_test_kind_not(const PropertyTree& tree);

// The integer a wide string stream reads from the text; 0 when it reads none.
int wstring_to_int(const std::wstring& text);

// The largest "test.prop" that is read.
inline constexpr std::uint64_t kMaxPropertyFileBytes = 256 * 1024;

// Reads a "test.prop" file of a held folder: its bytes as text (UTF-8, or Latin-1 when not valid
// UTF-8), with CR LF line ends taken as LF. Opened through the folder as HeldFolder::open_file
// judges it: a plain file (never a FIFO or a device, and without blocking), not a link, the user's
// or root's, closed to others' writes, at most kMaxPropertyFileBytes. False otherwise; the tree is
// then left empty.
bool read_property_file(const plat::HeldFolder& folder, std::string_view name, PropertyTree& tree);

// The diagnostics read the update command and the about page perform on the folder's "test.prop".
struct TestPropCheck {
    bool opened = false;
    PropertyTree tree;
    std::wstring text; // the tree as written, in brackets, or "Cannot open a file." and the path
    int average = 0;
    int not_value = 0;
};
TestPropCheck check_test_prop(const plat::HeldFolder& folder);
TestPropCheck check_test_prop(const std::filesystem::path& folder);
