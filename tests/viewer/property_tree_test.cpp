/*
 * Tests the text property parser, its dotted-path lookup, its writer and its depth and size
 * bounds, then the reader of "test.prop" built on it. The helper parse feeds one stream to
 * ParseLine until the stream fails, and at() looks a dotted path up through Find, which leaves
 * only the last segment in the path it is given. The parameterized table checks single entries of
 * syntax, and the later tests check nesting bounds, the written layout and the integer reader. The
 * TestPropFile fixture gives each process its own temporary folder; its root-only test plants
 * different kinds of entry named "test.prop" and checks which ones are read.
 */
#include "viewer/property_tree.h"

#include "tests/updater/fifo_watchdog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The return value of ParseLine, false at a closing brace, is ignored here, so a stray "}" at the
// top level does not stop the loop; reading ends only when the stream fails.
PropertyTree parse(const std::wstring& text) {
    PropertyTree tree;
    std::wistringstream in(text);
    while (in)
        tree.ParseLine(in);
    return tree;
}

// The value at a dotted path, or "<missing>".
std::wstring at(const PropertyTree& tree, std::wstring path) {
    // Find trims its argument in place to the last segment ("test.kind.average" becomes
    // "average"), and the next line looks that key up. The path is taken by value, so the caller's
    // string stays as it was. A missing block gives null and so "<missing>".
    const PropertyTree* node = tree.Find(path);
    if (!node)
        return L"<missing>";
    auto it = node->values.find(path);
    return it == node->values.end() ? L"<missing>" : it->second;
}

// Counts block levels by recursion: a tree with no children is 0, and a tree whose child "a" holds
// a child "b" is 2. The recursion is only as deep as the tree, which the depth tests expect to
// stay within kMaxDepth.
std::size_t depth_of(const PropertyTree& tree) {
    std::size_t deepest = 0;
    for (const auto& [key, child] : tree.children)
        deepest = std::max(deepest, 1 + depth_of(child));
    return deepest;
}

// One parameterized row: a name used as the test-name suffix, the text to parse, a dotted path,
// and the value expected there, or "<missing>".
struct ParseCase {
    const wchar_t* name;
    const wchar_t* text;
    const wchar_t* path;
    const wchar_t* expected;
};

class PropertyTreeParse : public testing::TestWithParam<ParseCase> {};

TEST_P(PropertyTreeParse, StoresValueAtPath) {
    const ParseCase& c = GetParam();
    EXPECT_EQ(at(parse(c.text), c.path), c.expected) << c.text;
}

// Rows to note: a line feed inside an unquoted value is dropped ("hello\nworld" reads as
// "helloworld"), a comma inside a key ends that entry, and a second block under the same key
// replaces the first one rather than merging with it.
const ParseCase kParseCases[] = {
    {L"dotted", L"test.kind.average : 5", L"test.kind.average", L"5"},
    {L"nested", L"test : { kind : { average : '7' } }", L"test.kind.average", L"7"},
    {L"nested_multiline", L"test: {\n  kind: {\n    average: \"7\",\n    not: 3\n  }\n}\n", L"test.kind.not",
     L"3"},
    {L"comment_line", L"# test.kind.average: 5\ntest.kind.not: 3", L"test.kind.average", L"<missing>"},
    {L"after_comment", L"# test.kind.average: 5\ntest.kind.not: 3", L"test.kind.not", L"3"},
    {L"comma_in_key_dropped", L"x, y: 2", L"x", L"<missing>"},
    {L"entry_after_comma_in_key", L"x, y: 2", L"y", L"2"},
    {L"trimmed", L" \t a \v: \t value  \n", L"a", L"value"},
    {L"line_feed_inside_value", L"a: hello\nworld, b: 1", L"a", L"helloworld"},
    {L"quoted_comma_and_braces", L"a: 'x, {y}', b: 2", L"a", L"x, {y}"},
    {L"double_quotes_keep_single", L"a: \"it's\"", L"a", L"it's"},
    {L"unterminated_quote", L"a: 'open", L"a", L"open"},
    {L"key_without_value", L"lonely", L"lonely", L""},
    {L"later_entry_wins", L"a: 1, a: 2", L"a", L"2"},
    {L"block_replaces_block", L"a: {x: 1}, a: {y: 2}", L"a.x", L"<missing>"},
    // The outer block closes after its nested one, so what follows belongs to the top level.
    {L"after_nested_block", L"a: {b: {c: 1}}, d: 2", L"d", L"2"},
    {L"after_nested_block_not_inside", L"a: {b: {c: 1}}, d: 2", L"a.d", L"<missing>"},
    {L"trailing_comma_in_block", L"a: {b: 1,}, d: 2", L"d", L"2"},
};

// Each wchar_t is narrowed to char one by one, so this suffix works only for ASCII names; gtest
// also needs them to be identifier characters, hence the underscores in the table.
INSTANTIATE_TEST_SUITE_P(Cases, PropertyTreeParse, testing::ValuesIn(kParseCases), [](const auto& info) {
    std::string name;
    for (const wchar_t* p = info.param.name; *p; ++p)
        name += static_cast<char>(*p);
    return name;
});

// The first call returns true and a later call returns false at the "}", yet "a" and "b" both end
// up in the top-level values, so entries after the brace are kept.
TEST(PropertyTree, ParseLineReportsClosingBrace) {
    PropertyTree tree;
    std::wistringstream in(L"a: 1} b: 2, c: 3");
    EXPECT_TRUE(tree.ParseLine(in));
    EXPECT_FALSE(tree.ParseLine(in));
    EXPECT_EQ(tree.values.at(L"a"), L"1");
    EXPECT_EQ(tree.values.at(L"b"), L"2");
}

// On an empty tree, a lookup without creating returns null. With creating, "a . b.c" builds the
// blocks "a" and "b" with the spaces around segments trimmed, and leaves "c" in path. The path is
// set again before the second call because Find may rewrite it. A path without a dot finds the
// tree itself.
TEST(PropertyTree, FindCreatesOnlyWhenAsked) {
    PropertyTree tree;
    std::wstring path = L"a . b.c";
    EXPECT_EQ(tree.Find(path, false), nullptr);
    path = L"a . b.c";
    PropertyTree* node = tree.Find(path, true);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(path, L"c");
    EXPECT_EQ(node, &tree.children.at(L"a").children.at(L"b"));
    path = L"plain";
    EXPECT_EQ(tree.Find(path, false), &tree);
}

// Expects values first, in key order ("a" before "z"), then blocks. Each value is single-quoted
// after "\t:\t", each block opens with "\t=\t{", and each level adds a tab. There is no line feed
// after the last brace.
TEST(PropertyTree, WriteIndentsValuesThenBlocks) {
    PropertyTree tree = parse(L"z: 1, a: 2, sub: {k: v, in: {x: 'y'}}");
    std::wostringstream out;
    tree.Write(out, L"");
    EXPECT_EQ(out.str(), L"a\t:\t'2'\n"
                         L"z\t:\t'1'\n"
                         L"sub\t=\t{\n"
                         L"\tk\t:\t'v'\n"
                         L"\tin\t=\t{\n"
                         L"\t\tx\t:\t'y'\n"
                         L"\t}\n"
                         L"}");
}

// Holds the current behavior: the text from Write, parsed again, does not equal the tree it came
// from. This needs PropertyTree to support comparison with !=.
TEST(PropertyTree, WrittenTextDoesNotReadBackAsTheSameTree) {
    PropertyTree tree = parse(L"sub: {k: v}");
    std::wostringstream out;
    tree.Write(out, L"");
    EXPECT_NE(parse(out.str()), tree);
}

// 200000 levels is far beyond kMaxDepth. The deeper blocks are expected to be cut so that the tree
// is exactly kMaxDepth deep, and after the closing braces parsing must be back at the top level,
// so "after" is found there.
TEST(PropertyTree, DeepNestingIsBoundedAndTheFileStillReads) {
    const int levels = 200000;
    std::wstring text;
    for (int i = 0; i < levels; ++i)
        text += L"a:{";
    text += L"deep: 1";
    for (int i = 0; i < levels; ++i)
        text += L"}";
    text += L", after: 2";
    PropertyTree tree = parse(text);
    EXPECT_EQ(depth_of(tree), PropertyTree::kMaxDepth);
    EXPECT_EQ(at(tree, L"after"), L"2");
}

// Exactly kMaxDepth blocks is at the limit, not over it. The path "a.a.….a.v" is built in step
// with the text, and the innermost value must survive.
TEST(PropertyTree, NestingUpToTheBoundIsKept) {
    std::wstring text;
    std::wstring path;
    for (std::size_t i = 0; i < PropertyTree::kMaxDepth; ++i) {
        text += L"a:{";
        path += L"a.";
    }
    text += L"v: 9";
    EXPECT_EQ(at(parse(text), path + L"v"), L"9");
}

// A key with 100000 dots is dropped whole: no block is created for any of its segments, and the
// entry after it still reads.
TEST(PropertyTree, LongDottedKeyIsDropped) {
    std::wstring key;
    for (int i = 0; i < 100000; ++i)
        key += L"a.";
    PropertyTree tree = parse(key + L"v: 1, ok: 2");
    EXPECT_TRUE(tree.children.empty());
    EXPECT_EQ(at(tree, L"ok"), L"2");
}

// get_test_prop_path gives the same file whether or not the folder ends with a separator.
// wstring_to_int skips leading spaces, reads an optional sign and digits, stops at the first other
// character ("42abc" gives 42), and gives 0 when no digits come first.
TEST(PropertyTree, TestPropPathAndIntegers) {
    EXPECT_EQ(get_test_prop_path("/opt/app/"), fs::path("/opt/app/test.prop"));
    EXPECT_EQ(get_test_prop_path("/opt/app"), fs::path("/opt/app/test.prop"));
    struct {
        const wchar_t* text;
        int value;
    } cases[] = {{L"5", 5}, {L" -7", -7}, {L"42abc", 42}, {L"abc", 0}, {L"", 0}, {L"+3", 3}};
    for (const auto& c : cases)
        EXPECT_EQ(wstring_to_int(c.text), c.value) << static_cast<int>(c.value);
}

// The folder name carries the process id, so test processes running at the same time do not share
// a folder. TearDown removes the folder and all it holds.
class TestPropFile : public testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("property_tree_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Binary mode writes the bytes unchanged, so "\r\n" line ends and single Latin-1 bytes reach
    // the file exactly as given.
    void write(const std::string& bytes) {
        std::ofstream out(dir_ / "test.prop", std::ios::binary);
        out << bytes;
    }
    fs::path dir_;
};

// A missing file leaves the tree empty, the two getters empty and both numbers 0. The text is the
// message followed at once by the path. The path is widened byte by byte, which is right only for
// an ASCII temporary path.
TEST_F(TestPropFile, MissingFileLeavesTreeEmpty) {
    TestPropCheck check = check_test_prop(dir_);
    EXPECT_FALSE(check.opened);
    EXPECT_TRUE(check.tree.values.empty());
    EXPECT_TRUE(check.tree.children.empty());
    EXPECT_EQ(get_test_kind_average(check.tree), L"");
    EXPECT_EQ(get_test_kind_not(check.tree), L"");
    const std::string path = (dir_ / "test.prop").string(); // ASCII
    EXPECT_EQ(check.text, L"Cannot open a file." + std::wstring(path.begin(), path.end()));
    EXPECT_EQ(check.average, 0);
    EXPECT_EQ(check.not_value, 0);
}

// Windows line ends and a comment line still give both values. The reported text is the written
// tree wrapped in brackets, where even the unquoted -2 comes out quoted as '-2'.
TEST_F(TestPropFile, ReadsBothValuesWithWindowsLineEnds) {
    write("# diagnostics\r\ntest: {\r\n kind: {\r\n  average: '7',\r\n  not: -2\r\n }\r\n}\r\n");
    TestPropCheck check = check_test_prop(dir_);
    EXPECT_TRUE(check.opened);
    EXPECT_EQ(get_test_kind_average(check.tree), L"7");
    EXPECT_EQ(get_test_kind_not(check.tree), L"-2");
    EXPECT_EQ(check.average, 7);
    EXPECT_EQ(check.not_value, -2);
    EXPECT_EQ(check.text, L"[test\t=\t{\n\tkind\t=\t{\n\t\taverage\t:\t'7'\n\t\tnot\t:\t'-2'\n\t}\n}]");
}

// The same word written as UTF-8 pairs and as single Latin-1 bytes must decode to the same wide
// string.
TEST_F(TestPropFile, TextIsUtf8OrLatin1) {
    write("a: '\xC3\xA9t\xC3\xA9'");
    EXPECT_EQ(check_test_prop(dir_).tree.values.at(L"a"), L"\u00e9t\u00e9");
    write("a: '\xE9t\xE9'");
    EXPECT_EQ(check_test_prop(dir_).tree.values.at(L"a"), L"\u00e9t\u00e9");
}

// "test.prop" is read from the update command and the about page on the window's own thread: only a
// plain file of its own size is read, the user's or root's in a folder no one else can change,
// opened without blocking; anything else is no file.
struct PlantedProp {
    // The row name, which is also its subfolder; the planter that puts an entry called "test.prop"
    // in that folder; and whether the check is expected to open it.
    const char* name;
    std::function<void(const fs::path& folder)> plant;
    bool opened;
};

// Root is needed only for the chown row, but the whole table runs under root so that every row is
// judged by one user.
TEST_F(TestPropFile, OnlyAPlainFileNoOtherUserCouldHaveWrittenIsRead) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const std::string text = "test: { kind: { average: 7 } }";
    // own(mode) returns a planter that writes the text and then sets the mode. The text gives
    // average 7, so any row that is read shows 7, and any refused row shows 0.
    auto own = [&](mode_t mode) {
        return [=](const fs::path& f) {
            std::ofstream(f / "test.prop", std::ios::binary) << text;
            ::chmod((f / "test.prop").c_str(), mode);
        };
    };
    const PlantedProp rows[] = {
        {"own_plain_file", own(0644), true},
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo((f / "test.prop").c_str(), 0644), 0); }, false},
        {"link_to_dev_zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f / "test.prop"); },
         false},
        {"link_to_an_own_file",
         [&](const fs::path& f) {
             // The link points to a plain file in the same folder with the same text, and the row
             // still expects no read: a link named test.prop is refused whatever it points to.
             std::ofstream(f / "elsewhere", std::ios::binary) << text;
             fs::create_symlink(f / "elsewhere", f / "test.prop");
         },
         false},
        {"another_users_file",
         [&](const fs::path& f) {
             own(0644)(f);
             // Gives the file to uid and gid 65534, an owner other than the root running the test,
             // so only the ownership differs from the first row.
             ASSERT_EQ(::chown((f / "test.prop").c_str(), 65534, 65534), 0);
         },
         false},
        {"group_writable", own(0664), false},
        {"in_a_folder_open_to_all",
         [&](const fs::path& f) {
             // The file itself is fine, but a folder open to all is enough to refuse it.
             own(0644)(f);
             ::chmod(f.c_str(), 0777);
         },
         false},
        {"in_a_sticky_folder_open_to_all",
         [&](const fs::path& f) {
             // With the sticky bit set, the same open folder is accepted, and the row expects the
             // file to be read.
             own(0644)(f);
             ::chmod(f.c_str(), 01777);
         },
         true},
        {"larger_than_a_property_file",
         [](const fs::path& f) {
             // One byte over kMaxPropertyFileBytes, made of spaces only, is enough to refuse the
             // file.
             std::ofstream(f / "test.prop", std::ios::binary) << std::string(kMaxPropertyFileBytes + 1, ' ');
             ::chmod((f / "test.prop").c_str(), 0644);
         },
         false},
    };
    // Every row gets its own 0755 folder before planting, so the folder passes unless the row
    // changes its mode itself.
    for (const PlantedProp& r : rows) {
        const fs::path folder = dir_ / r.name;
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        r.plant(folder);
        // A read that stalls on the FIFO is let go, so that the fault fails the row instead of hanging.
        FifoWatchdog watchdog(folder / "test.prop");
        // Checks the overload that takes a folder already held as well as the one that takes a
        // path; both must give the row's result.
        const TestPropCheck check = check_test_prop(plat::HeldFolder::open(folder));
        EXPECT_EQ(check.opened, r.opened) << r.name;
        EXPECT_EQ(check.average, r.opened ? 7 : 0) << r.name;
        EXPECT_EQ(check_test_prop(folder).opened, r.opened) << r.name;
        // If the watchdog had to free a read stuck on the FIFO, check_test_prop blocked while
        // opening it.
        EXPECT_FALSE(watchdog.had_to_release()) << r.name << ": the read waited on the FIFO";
    }
}

} // namespace
