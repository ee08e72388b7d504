// Test helpers for FAT32 image files standing for cards: a folder of the test's own, a tool's output,
// the card's files as mtools sees them (path and a hash of the bytes), damage a checker must find and
// the checker's run on an image.
#pragma once

#include "card_check.h"
#include "child_process.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace card_test {

// A new folder under the temporary folder, removed with everything in it when this goes.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "card-test-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
};

// Everything a program wrote, one line each.
inline std::string tool_output(const std::vector<std::string>& argv) {
    std::vector<std::string> lines;
    card::run_program(argv, &lines, nullptr);
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// Path inside the image ("::/setup/setup.ini") and a hash of its bytes, for every file.
using ImageFiles = std::map<std::string, std::size_t>;

inline ImageFiles image_files(const std::filesystem::path& image) {
    ImageFiles files;
    std::istringstream lines(
        tool_output({card::find_program("mdir").string(), "-/", "-b", "-i", image.string(), "::"}));
    for (std::string name; std::getline(lines, name);) {
        if (name.empty() || name.back() == '/' || name.rfind("::/", 0) != 0)
            continue;
        files[name] = std::hash<std::string>{}(
            tool_output({card::find_program("mtype").string(), "-i", image.string(), name}));
    }
    return files;
}

// Path below folder and a hash of the bytes, for every file of a folder.
inline ImageFiles folder_files(const std::filesystem::path& folder) {
    ImageFiles files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        if (!e.is_regular_file())
            continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        files[std::filesystem::relative(e.path(), folder).string()] = std::hash<std::string>{}(bytes.str());
    }
    return files;
}

// Makes the second FAT differ from the first, which fsck.fat reports and repairs.
inline bool damage_second_fat(const std::filesystem::path& image) {
    const int fd = ::open(image.c_str(), O_RDWR);
    if (fd < 0)
        return false;
    unsigned char boot[512];
    bool ok = ::pread(fd, boot, sizeof boot, 0) == 512;
    const unsigned reserved = boot[14] | (boot[15] << 8);
    const std::uint32_t fat_size =
        boot[36] | (boot[37] << 8) | (boot[38] << 16) | (std::uint32_t(boot[39]) << 24);
    const unsigned char used[4] = {0xff, 0xff, 0xff, 0x0f};
    ok = ok && ::pwrite(fd, used, sizeof used, (off_t(reserved) + fat_size) * 512 + 400) == 4;
    ::close(fd);
    return ok;
}

// A card with a damaged FAT checked, repaired, and checked again: what each step tells the user.
struct CheckStep {
    bool repair;
    const char* told;
};
inline constexpr CheckStep kDamagedCardSteps[] = {{false, "Errors were found; they were not corrected."},
                                                  {true, "Errors were found and repaired."},
                                                  {false, "The file system is consistent."}};

// What the checker said about an image: whether it succeeded and its lines.
struct CheckRun {
    bool ok = false;
    std::vector<std::string> lines;
    std::string text() const {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }
    bool has(const std::string& line) const {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// The FAT32 checker (dosfstools) run on an image file: a check, or a repair when correct is set.
inline CheckRun check_image(const std::filesystem::path& image, bool correct, bool scan = false) {
    card::FatToolChecker checker;
    card::CheckRequest r;
    r.device = image;
    r.file_system = "FAT32";
    r.correct_errors = correct;
    r.scan = scan;
    CheckRun run;
    run.ok = checker.Check(r, nullptr, [&](const std::string& l) { run.lines.push_back(l); });
    return run;
}

} // namespace card_test
