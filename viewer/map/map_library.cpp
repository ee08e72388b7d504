#include "map_library.h"

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool is_current(const fs::path& source, const fs::path& target) {
    std::error_code ec;
    if (!fs::is_regular_file(target, ec)) {
        return false;
    }
    const auto source_size = fs::file_size(source, ec);
    if (ec) {
        return false;
    }
    const auto target_size = fs::file_size(target, ec);
    if (ec || source_size != target_size) {
        return false;
    }
    const auto source_time = fs::last_write_time(source, ec);
    if (ec) {
        return false;
    }
    const auto target_time = fs::last_write_time(target, ec);
    return !ec && target_time >= source_time;
}

} // namespace

bool install_map_library(const fs::path& program_folder, const fs::path& module_directory,
                         std::string& error) {
    error.clear();
    const fs::path source = module_directory / kLeafletFolder;
    const fs::path target = program_folder / kLeafletFolder;
    std::error_code ec;
    if (!fs::is_directory(source, ec)) {
        error = "the map library is missing beside the program: " + source.string();
        return false;
    }
    if (fs::exists(target, ec) && fs::equivalent(source, target, ec)) {
        return true;
    }

    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            files.push_back(it->path());
        }
    }
    if (ec) {
        error = "cannot read " + source.string() + ": " + ec.message();
        return false;
    }
    std::ranges::sort(files);
    for (const fs::path& file : files) {
        const fs::path copy = target / fs::relative(file, source, ec);
        if (ec) {
            error = "cannot place " + file.string() + ": " + ec.message();
            return false;
        }
        if (is_current(file, copy)) {
            continue;
        }
        // The files of a system install are read-only, and so is a copy of them: a newer one goes
        // in beside it and is renamed over it, and the user may replace it later.
        const fs::path part = copy.string() + ".part";
        fs::create_directories(copy.parent_path(), ec);
        if (!ec) {
            fs::remove(part, ec);
        }
        if (!ec) {
            fs::copy_file(file, part, ec);
        }
        if (!ec) {
            fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
        }
        if (!ec) {
            fs::rename(part, copy, ec);
        }
        if (ec) {
            error = "cannot copy " + file.string() + " to " + copy.string() + ": " + ec.message();
            std::error_code ignored;
            fs::remove(part, ignored);
            return false;
        }
    }
    return true;
}
