// Where the main window's map page is loaded from: the page beside the program when it is the
// program's own and Leaflet is beside it, else the page from memory where a Leaflet is.

#include "map_page_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPage = "<html>the program's page</html>";

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

enum class Page { Current, Earlier, Missing };
enum class Leaflet { Whole, ScriptOnly, ScriptIsFolder, None };
enum class Expect { File, MemoryInProgramFolder, MemoryInExecutableFolder };

struct Case {
    const char* name;
    Page page;               // the page beside the program
    Leaflet program_leaflet; // Leaflet beside the page (a copy from an earlier start)
    Leaflet module_leaflet;  // Leaflet beside the executable
    Expect expect;
    bool usable;
    bool one_folder = false; // the program folder is the executable's own (it could be written)
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

void make_leaflet(const fs::path& folder, Leaflet kind) {
    switch (kind) {
    case Leaflet::Whole:
        write_file(folder / "leaflet" / "leaflet.css", ".leaflet {}");
        [[fallthrough]];
    case Leaflet::ScriptOnly:
        write_file(folder / "leaflet" / "leaflet.js", "var L = {};");
        break;
    case Leaflet::ScriptIsFolder:
        fs::create_directories(folder / "leaflet" / "leaflet.js");
        write_file(folder / "leaflet" / "leaflet.css", ".leaflet {}");
        break;
    case Leaflet::None:
        break;
    }
}

class MapFolders : public testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        m_root = fs::temp_directory_path() / ("trevik_map_page_source_" + std::to_string(rd()));
        m_program = m_root / "data" / "Tarsel Bendro";
        m_module = m_root / "opt" / "Tarsel_Bendro";
        fs::create_directories(m_program);
        fs::create_directories(m_module);
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root, m_program, m_module;
};

class MapPageSourceTest : public MapFolders, public testing::WithParamInterface<Case> {};

TEST_P(MapPageSourceTest, PageAndLeafletComeFromOneFolder) {
    const Case& c = GetParam();
    if (c.page != Page::Missing)
        write_file(m_program / "map.html", c.page == Page::Current ? kPage : "<html>an earlier page</html>");
    make_leaflet(m_program, c.program_leaflet);
    const fs::path module = c.one_folder ? m_program : m_module;
    if (!c.one_folder)
        make_leaflet(m_module, c.module_leaflet);

    const MapPageSource s = choose_map_page(m_program / "map.html", module, kPage);
    EXPECT_EQ(s.leaflet_usable, c.usable);
    switch (c.expect) {
    case Expect::File:
        EXPECT_EQ(s.file, m_program / "map.html");
        EXPECT_EQ(s.base, m_program / "");
        break;
    case Expect::MemoryInProgramFolder:
        EXPECT_TRUE(s.file.empty()) << s.file;
        EXPECT_EQ(s.base, m_program / "");
        break;
    case Expect::MemoryInExecutableFolder:
        EXPECT_TRUE(s.file.empty()) << s.file;
        EXPECT_EQ(s.base, m_module / "");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapPageSourceTest,
    testing::Values(
        Case{"written_with_leaflet_beside", Page::Current, Leaflet::Whole, Leaflet::Whole, Expect::File,
             true},
        // A full or read-only folder kept the page of an earlier start, or none at all.
        Case{"earlier_page_left", Page::Earlier, Leaflet::Whole, Leaflet::Whole,
             Expect::MemoryInProgramFolder, true},
        Case{"page_not_written", Page::Missing, Leaflet::Whole, Leaflet::None, Expect::MemoryInProgramFolder,
             true},
        // Leaflet could not be copied beside the page (HOME read-only or full): the executable's own.
        Case{"leaflet_not_copied", Page::Missing, Leaflet::None, Leaflet::Whole,
             Expect::MemoryInExecutableFolder, true},
        Case{"page_written_leaflet_not", Page::Current, Leaflet::None, Leaflet::Whole,
             Expect::MemoryInExecutableFolder, true},
        Case{"copy_cut_short", Page::Current, Leaflet::ScriptOnly, Leaflet::Whole,
             Expect::MemoryInExecutableFolder, true},
        Case{"script_is_a_folder", Page::Current, Leaflet::ScriptIsFolder, Leaflet::Whole,
             Expect::MemoryInExecutableFolder, true},
        // No Leaflet anywhere: the page shows its own "Cannot connect to map data".
        Case{"no_leaflet_anywhere", Page::Current, Leaflet::None, Leaflet::None, Expect::File, false},
        Case{"no_leaflet_no_page", Page::Missing, Leaflet::None, Leaflet::ScriptOnly,
             Expect::MemoryInProgramFolder, false},
        Case{"program_folder_is_the_executables_own", Page::Current, Leaflet::Whole, Leaflet::None,
             Expect::File, true, true}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// What the page was shown from changes while the program runs: it still stands only while its file
// holds the page and its Leaflet is there.
enum class Move { Nothing, FolderRenamed, PageRemoved, PageReplaced, LeafletRemoved };

struct MoveCase {
    const char* name;
    Page page;
    Leaflet program_leaflet;
    Move move;
    bool stands;
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class MapPageMoves : public MapFolders, public testing::WithParamInterface<MoveCase> {};

TEST_P(MapPageMoves, APageStandsWhileItsFileAndLeafletDo) {
    const MoveCase& c = GetParam();
    if (c.page != Page::Missing)
        write_file(m_program / "map.html", kPage);
    make_leaflet(m_program, c.program_leaflet);
    const MapPageSource s = choose_map_page(m_program / "map.html", m_module, kPage);
    ASSERT_TRUE(map_page_stands(s, kPage));
    switch (c.move) {
    case Move::Nothing:
        break;
    case Move::FolderRenamed:
        fs::rename(m_program, m_program.parent_path() / "renamed");
        break;
    case Move::PageRemoved:
        fs::remove(m_program / "map.html");
        break;
    case Move::PageReplaced:
        write_file(m_program / "map.html", "<html>another page</html>");
        break;
    case Move::LeafletRemoved:
        fs::remove_all(m_program / "leaflet");
        break;
    }
    EXPECT_EQ(map_page_stands(s, kPage), c.stands);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MapPageMoves,
    testing::Values(
        MoveCase{"unchanged", Page::Current, Leaflet::Whole, Move::Nothing, true},
        MoveCase{"folder_renamed", Page::Current, Leaflet::Whole, Move::FolderRenamed, false},
        MoveCase{"page_removed", Page::Current, Leaflet::Whole, Move::PageRemoved, false},
        MoveCase{"page_replaced", Page::Current, Leaflet::Whole, Move::PageReplaced, false},
        MoveCase{"leaflet_removed", Page::Current, Leaflet::Whole, Move::LeafletRemoved, false},
        // From memory: only its Leaflet counts.
        MoveCase{"memory_page_folder_renamed", Page::Missing, Leaflet::Whole, Move::FolderRenamed, false},
        MoveCase{"memory_page_without_leaflet", Page::Missing, Leaflet::None, Move::FolderRenamed, true}),
    [](const testing::TestParamInfo<MoveCase>& i) { return std::string(i.param.name); });

} // namespace
