// Every program the build makes (the shipped programs in bin/, the developer tools, the benchmarks)
// and the scripts listed among the tools (the screenshot scripts, the installed viewer's pictures),
// run as someone new to it first runs it: with --help or -h, from an empty folder, with no display.
// A tool or benchmark answers with its usage on stdout and exit code 0 and writes nothing; an option
// it does not know is refused with exit code 2 and the usage on stderr, and nothing is written
// either. The shipped programs (the viewer, the update checker) are run the same way and what they
// do is shown in the table, not checked: their command lines are theirs.
#include "program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tool_test::first_line;
using tool_test::ProgramRun;
using tool_test::run_program;
using tool_test::RunPlace;

struct Program {
    fs::path path;
    bool checked = true; // false: a shipped program, shown only
};

// The programs, as CMake knows them once every folder of the build has been read: one a line,
// "checked PATH" or "shown PATH".
std::vector<Program> listed_programs() {
    std::ifstream in(TOOL_PROGRAM_LIST);
    std::vector<Program> programs;
    for (std::string line; std::getline(in, line);) {
        const auto space = line.find(' ');
        if (space != std::string::npos) {
            programs.push_back({line.substr(space + 1), line.substr(0, space) == "checked"});
        }
    }
    return programs;
}

// A program of the build by its place in the build folder, a script by its place in the sources.
std::string shown_name(const fs::path& program) {
    const fs::path in_build = fs::relative(program, TOOL_BUILD_DIR);
    const fs::path in_sources = fs::relative(program, TOOL_SOURCE_DIR);
    const bool built = !in_build.empty() && *in_build.begin() != "..";
    return (built || in_sources.empty() ? in_build : in_sources).generic_string();
}

// What a folder holds: every entry below it with its size and time of change.
using FolderState = std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>>;

FolderState state_of(const fs::path& folder, bool recursive) {
    FolderState state;
    auto note = [&](const fs::directory_entry& e) {
        std::error_code ec;
        const std::uintmax_t size = e.is_regular_file(ec) ? e.file_size(ec) : 0;
        state[fs::relative(e.path(), folder).generic_string()] = {size, e.last_write_time(ec)};
    };
    if (recursive) {
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            note(e);
        }
    } else {
        for (const auto& e : fs::directory_iterator(folder)) {
            note(e);
        }
    }
    return state;
}

// The entries that are new or changed in after.
std::vector<std::string> changes(const FolderState& before, const FolderState& after,
                                 const std::string& prefix) {
    std::vector<std::string> changed;
    for (const auto& [name, stamp] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second != stamp) {
            changed.push_back(prefix + name);
        }
    }
    for (const auto& [name, stamp] : before) {
        if (!after.contains(name)) {
            changed.push_back(prefix + name + " (removed)");
        }
    }
    return changed;
}

// A run in a world of its own: an empty working folder, and fresh home, temporary and runtime
// folders, watched together with the program's own folder.
class Sandbox {
public:
    Sandbox() {
        std::random_device device;
        m_root = fs::temp_directory_path() / ("tool-help-" + std::to_string(device()));
        for (const char* sub :
             {"watched/work", "watched/tmp", "watched/home", "watched/runtime", "capture"}) {
            fs::create_directories(m_root / sub);
        }
        fs::permissions(m_root / "watched/runtime", fs::perms::owner_all, fs::perm_options::replace);
    }
    ~Sandbox() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    struct Outcome {
        ProgramRun run;
        std::vector<std::string> written;
    };

    Outcome run(const fs::path& program, const std::vector<std::string>& args) const {
        const fs::path watched = m_root / "watched";
        const fs::path home = watched / "home";
        RunPlace place;
        place.working_folder = watched / "work";
        place.capture_folder = m_root / "capture";
        place.environment = {
            {"HOME", home.string()},
            {"TMPDIR", (watched / "tmp").string()},
            {"XDG_CONFIG_HOME", (home / ".config").string()},
            {"XDG_CACHE_HOME", (home / ".cache").string()},
            {"XDG_DATA_HOME", (home / ".local/share").string()},
            {"XDG_RUNTIME_DIR", (watched / "runtime").string()},
            {"TREVIK_REGISTRY_DIR", (home / "registry").string()},
            // No display of any kind: a program that opened a window before answering would stop.
            {"DISPLAY", std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"QT_QPA_PLATFORM", std::nullopt},
        };
        const FolderState around_before = state_of(watched, true);
        const FolderState beside_before = state_of(program.parent_path(), false);
        Outcome o;
        o.run = run_program(program, args, place);
        o.written = changes(around_before, state_of(watched, true), "");
        const auto beside = changes(beside_before, state_of(program.parent_path(), false),
                                    shown_name(program.parent_path()) + "/");
        o.written.insert(o.written.end(), beside.begin(), beside.end());
        return o;
    }

private:
    fs::path m_root;
};

std::string exit_text(const ProgramRun& r) {
    if (r.timed_out) {
        return "still running (killed)";
    }
    if (r.signal != 0) {
        return "signal " + std::to_string(r.signal);
    }
    return std::to_string(r.exit_code);
}

std::string written_text(const std::vector<std::string>& written) {
    if (written.empty()) {
        return "none";
    }
    std::string text = std::to_string(written.size()) + ": " + written.front();
    return written.size() > 1 ? text + ", ..." : text;
}

void print_table(const std::string& title, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows) {
        for (std::size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    std::ostringstream table;
    table << "\n" << title << "\n";
    for (const auto& row : rows) {
        table << "|";
        for (std::size_t c = 0; c < row.size(); ++c) {
            table << " " << std::left << std::setw(static_cast<int>(width[c])) << row[c] << " |";
        }
        table << "\n";
    }
    std::cout << table.str() << std::flush;
}

TEST(EveryProgram, IsListed) {
    std::set<std::string> names;
    for (const Program& p : listed_programs()) {
        EXPECT_TRUE(fs::exists(p.path)) << p.path << " is not built";
        names.insert(p.path.filename().string());
    }
    for (const char* expected :
         {"cardgen", "storedump", "all_windows.sh", "drive_record.sh", "main_window.sh", "playing.sh",
          "update_window.sh", "installed_map_shot.sh"}) {
        EXPECT_TRUE(names.contains(expected)) << expected << " is missing from " << TOOL_PROGRAM_LIST;
    }
}

TEST(EveryProgram, AnswersHelpWithItsUsageOnStdoutAndWritesNothing) {
    const Sandbox sandbox;
    std::vector<std::vector<std::string>> rows{{"program", "--help exit", "-h exit", "first line on stdout",
                                                "first line on stderr", "files written"}};
    for (const auto& [program, checked] : listed_programs()) {
        SCOPED_TRACE(shown_name(program));
        const auto help = sandbox.run(program, {"--help"});
        const auto h = sandbox.run(program, {"-h"});
        rows.push_back({shown_name(program) + (checked ? "" : " (shown only)"), exit_text(help.run),
                        exit_text(h.run), first_line(help.run.out), first_line(help.run.err),
                        written_text(help.written)});
        if (!checked) {
            continue;
        }
        for (const auto* o : {&help, &h}) {
            EXPECT_EQ(exit_text(o->run), "0");
            EXPECT_NE(first_line(o->run.out).find("Usage"), std::string::npos) << o->run.out;
            EXPECT_EQ(o->run.err, "");
            EXPECT_EQ(o->written, std::vector<std::string>{});
        }
        EXPECT_EQ(h.run.out, help.run.out);
    }
    print_table("Every program run with --help and -h from an empty folder, without a display:", rows);
}

TEST(EveryProgram, RefusesAnUnknownOptionWithTheUsageOnStderrAndWritesNothing) {
    const Sandbox sandbox;
    std::vector<std::vector<std::string>> rows{{"program", "exit", "first line on stderr", "files written"}};
    for (const auto& [program, checked] : listed_programs()) {
        SCOPED_TRACE(shown_name(program));
        const auto help = sandbox.run(program, {"--help"});
        const auto o = sandbox.run(program, {"--no-such-option"});
        rows.push_back({shown_name(program) + (checked ? "" : " (shown only)"), exit_text(o.run),
                        first_line(o.run.err), written_text(o.written)});
        if (!checked) {
            continue;
        }
        EXPECT_EQ(exit_text(o.run), "2");
        EXPECT_EQ(o.run.out, "");
        EXPECT_NE(o.run.err.find("--no-such-option"), std::string::npos) << o.run.err;
        EXPECT_NE(o.run.err.find(first_line(help.run.out)), std::string::npos) << o.run.err;
        EXPECT_EQ(o.written, std::vector<std::string>{});
    }
    print_table("Every program run with an option it does not know (--no-such-option):", rows);
}

// The tools that write pictures do so through Qt, which takes a folder name as UTF-8 text: an output
// folder whose name is not UTF-8 (a Latin-1 é) is refused with the usage, and no folder of another
// name is made in its place.
TEST(PictureTools, RefuseAnOutputFolderWhoseNameIsNotUtf8) {
    const Sandbox sandbox;
    const std::string folder = "shots \xE9"; // in the working folder
    const std::map<std::string, std::vector<std::string>> tools = {
        {"trevik_make_pictures", {folder}},
        {"trevik_all_windows_shot", {folder}},
        {"trevik_main_window_shot", {folder}},
        {"trevik_update_window_shot", {folder}},
        {"trevik_drive_record_shot", {"nivora.so", folder}},
        {"trevik_playing_shot", {"nivora.so", folder}},
    };
    int found = 0;
    for (const auto& [program, checked] : listed_programs()) {
        const auto it = tools.find(program.filename().string());
        if (it == tools.end())
            continue;
        ++found;
        SCOPED_TRACE(shown_name(program));
        const auto o = sandbox.run(program, it->second);
        EXPECT_EQ(exit_text(o.run), "2");
        EXPECT_NE(o.run.err.find("cannot write into \"shots \xEF\xBF\xBD\": its name is not UTF-8"),
                  std::string::npos)
            << o.run.err;
        EXPECT_EQ(o.written, std::vector<std::string>{});
    }
    EXPECT_EQ(found, static_cast<int>(tools.size()));
}

} // namespace
