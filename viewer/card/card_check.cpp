#include "card_check.h"

#include "child_process.h"
#include "fat_label.h"
#include "fat_metadata_copy.h"
#include "unique_fd.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <utility>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

bool beyond_ascii(const std::string& bytes) {
    for (char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return true;
    return false;
}

// The label bytes of a volume carrying a label beyond ASCII; nullopt otherwise.
std::optional<std::string> raw_label(const fs::path& device) {
    UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::optional<std::string> bytes = read_fat_label(fd.get(), nullptr);
    if (bytes && !bytes->empty() && !beyond_ascii(*bytes))
        return std::nullopt;
    return bytes;
}

bool write_label_back(const fs::path& device, const std::string& bytes, std::string* error) {
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    return write_fat_label(fd.get(), bytes, error);
}

} // namespace

std::string check_file_system_name(std::string_view volume_file_system) {
    return volume_file_system == "NTFS" ? "NTFS" : "FAT32";
}

std::vector<std::string> fsck_arguments(const fs::path& fsck, const CheckRequest& request) {
    std::vector<std::string> args{fsck.string()};
    // Without correcting, nothing on the card may change: a no-op check that only reports.
    args.push_back(request.correct_errors ? "-a" : "-n");
    if (request.scan)
        args.push_back("-t");
    args.push_back(request.device.string());
    return args;
}

std::string trim_check_line(std::string_view line) {
    const char* blanks = " \t\r\n\f\v";
    const std::size_t first = line.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = line.find_last_not_of(blanks);
    return std::string(line.substr(first, last - first + 1));
}

std::optional<std::string> LabelComplaintFilter::Pass(const std::string& line) {
    static const std::regex complaint(
        "Volume label '.*' stored in (root directory|boot sector) is not valid\\.");
    static const std::regex summary(".*: [0-9]+ files, [0-9]+/[0-9]+ clusters");
    const std::string text = trim_check_line(line);
    const bool follows_complaint = std::exchange(after_complaint_, false);
    if (std::regex_match(text, complaint)) {
        label_ = after_complaint_ = true;
        return std::nullopt;
    }
    if (follows_complaint && text.rfind("Auto-removing label", 0) == 0)
        return std::nullopt;
    const bool closing = text.empty() || text == "Leaving filesystem unchanged." ||
                         text == "*** Filesystem was changed ***" || text == "Writing changes.";
    if (closing && only_label())
        return std::nullopt;
    if (!closing && text.rfind("fsck.fat ", 0) != 0 && !std::regex_match(text, summary))
        other_ = true;
    return line;
}

bool only_label_complaint(int fd) {
    const fs::path fsck = find_program("fsck.fat");
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (fsck.empty() || ec)
        return false;
    std::string name = (temp / "trevik-check-XXXXXX").string();
    UniqueFd copy(::mkstemp(name.data()));
    if (copy.get() < 0)
        return false;
    bool only = false;
    if (copy_fat_metadata(fd, copy.get(), nullptr)) {
        std::vector<std::string> lines;
        const int rc = run_program({fsck.string(), "-n", name}, &lines, nullptr);
        LabelComplaintFilter filter;
        for (const std::string& l : lines)
            filter.Pass(l);
        only = rc == 1 && filter.only_label();
    }
    fs::remove(name, ec);
    return only;
}

FatToolChecker::FatToolChecker(std::shared_ptr<VolumeService> service) : service_(std::move(service)) {}

bool FatToolChecker::Check(const CheckRequest& request, const std::function<void(int)>& progress,
                           const std::function<void(const std::string&)>& line) {
    auto say = [&](const std::string& text) {
        if (line)
            line(trim_check_line(text));
    };
    if (request.file_system == "NTFS") {
        say("Checking NTFS volumes is not supported here.");
        return false;
    }
    if (request.device.empty()) {
        say("The drive's device is not known.");
        return false;
    }
    const fs::path fsck = find_program("fsck.fat");
    if (fsck.empty()) {
        say("fsck.fat (dosfstools) is not installed.");
        return false;
    }
    // A mounted volume is released for the check and mounted again afterwards.
    if (request.mounted) {
        std::string error;
        if (!service_ || !service_->Unmount(request.device, &error)) {
            say("The drive could not be released for the check.");
            if (!error.empty())
                say(error);
            return false;
        }
    }
    if (progress)
        progress(0);
    // dosfstools 4.2 takes every label beyond ASCII for invalid and removes it when correcting:
    // such a label is put back after the check, and a complaint about it alone is no error.
    const std::optional<std::string> label_before = raw_label(request.device);
    const bool own_label = label_before && !label_before->empty();
    LabelComplaintFilter filter;
    auto tool_said = [&](const std::string& text) {
        if (!own_label) {
            say(text);
        } else if (std::optional<std::string> shown = filter.Pass(text)) {
            say(*shown);
        }
    };
    ChildProcess child;
    std::string error;
    int rc = -1;
    if (child.start(fsck_arguments(fsck, request), {}, &error)) {
        while (true) {
            for (const std::string& l : child.read_lines(std::chrono::milliseconds(100)))
                tool_said(l);
            if (child.poll())
                break;
        }
        std::vector<std::string> rest;
        rc = child.wait(&rest);
        for (const std::string& l : rest)
            tool_said(l);
    } else {
        say(error);
    }
    if (own_label && request.correct_errors && raw_label(request.device) == std::string()) {
        std::string why;
        if (write_label_back(request.device, *label_before, &why))
            say("The volume label was kept.");
        else
            say("The volume label could not be kept: " + why);
    }
    if (request.mounted) {
        std::string mount_error;
        if (!service_->Mount(request.device, &mount_error)) {
            say("The drive could not be mounted again.");
            say(mount_error);
        }
    }
    // 0: clean; 1: errors were found (and corrected when asked). Anything else: the check failed.
    return rc == 0 || rc == 1;
}

} // namespace card
