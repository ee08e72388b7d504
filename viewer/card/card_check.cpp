#include "card_check.h"

#include "card_format.h"
#include "child_process.h"
#include "fat_label.h"
#include "fat_metadata_copy.h"
#include "platform/fd/unique_fd.h"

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
    plat::UniqueFd fd(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    std::optional<std::string> bytes = read_fat_label(fd.get(), nullptr);
    if (bytes && !bytes->empty() && !beyond_ascii(*bytes))
        return std::nullopt;
    return bytes;
}

bool write_label_back(const fs::path& device, const std::string& bytes, std::string* error) {
    plat::UniqueFd fd(::open(device.c_str(), O_RDWR | O_CLOEXEC));
    if (fd.get() < 0) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    return write_fat_label(fd.get(), bytes, error);
}

// fsck.fat's closing count ("/dev/sdb1: 12 files, 34/5678 clusters"): it ran through the volume.
bool is_summary(const std::string& line) {
    static const std::regex summary(".*: [0-9]+ files, [0-9]+/[0-9]+ clusters");
    return std::regex_match(trim_check_line(line), summary);
}

// The first line of a check that names a fault: not the banner, the count, the closing words nor
// the note on a boot sector backup that differs, which fsck.fat itself calls mostly harmless.
std::string first_fault(const std::vector<std::string>& lines) {
    static const std::regex difference("[0-9]+:[0-9a-fA-F]{2}/[0-9a-fA-F]{2}");
    for (const std::string& l : lines) {
        const std::string text = trim_check_line(l);
        if (text.empty() || text.rfind("fsck.fat ", 0) == 0 || is_summary(text) ||
            text == "Leaving filesystem unchanged." || text == "*** Filesystem was changed ***" ||
            text == "Writing changes." ||
            text == "There are differences between boot sector and its backup." ||
            text.rfind("This is mostly harmless.", 0) == 0 || text == "Not automatically fixing this." ||
            std::regex_match(text, difference))
            continue;
        return text;
    }
    return {};
}

struct ToolRun {
    int rc = -1;
    bool finished = false; // it reached its closing count
    std::vector<std::string> lines;
    std::string start_error;
};

// fsck.fat with args, each output line handed to seen as it comes.
ToolRun run_fsck(const std::vector<std::string>& args, const std::function<void(const std::string&)>& seen) {
    ToolRun run;
    auto take = [&](const std::string& l) {
        run.lines.push_back(l);
        run.finished = run.finished || is_summary(l);
        if (seen)
            seen(l);
    };
    ChildProcess child;
    if (!child.start(args, {}, &run.start_error))
        return run;
    while (true) {
        for (const std::string& l : child.read_lines(std::chrono::milliseconds(100)))
            take(l);
        if (child.poll())
            break;
    }
    std::vector<std::string> rest;
    run.rc = child.wait(&rest);
    for (const std::string& l : rest)
        take(l);
    return run;
}

} // namespace

std::string check_file_system_name(std::string_view volume_file_system) {
    return volume_file_system == "NTFS" ? "NTFS" : "FAT32";
}

std::vector<std::string> fsck_arguments(const fs::path& fsck, const CheckRequest& request) {
    std::vector<std::string> args{fsck.string()};
    // Without correcting, nothing on the card may change: a no-op check that only reports.
    args.push_back(request.correct_errors ? "-a" : "-n");
    // The bad-cluster test marks what it finds, so fsck.fat allows it only with corrections.
    if (request.scan && request.correct_errors)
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
    if (!closing && text.rfind("fsck.fat ", 0) != 0 && !is_summary(text))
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
    plat::UniqueFd copy(::mkstemp(name.data()));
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
        say("The card's device is not known.");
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
    if (request.scan && !request.correct_errors)
        say("The bad-sector scan marks bad sectors on the card, which needs errors to be corrected: the "
            "card was checked without it.");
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
    const ToolRun run = run_fsck(fsck_arguments(fsck, request), tool_said);
    if (run.rc < 0)
        say(run.start_error);
    if (own_label && request.correct_errors && raw_label(request.device) == std::string()) {
        std::string why;
        if (write_label_back(request.device, *label_before, &why))
            say("The volume label was kept.");
        else
            say("The volume label could not be kept: " + why);
    }
    // 0: clean. 1: errors found (and, when correcting, maybe mended), but also a write that failed or
    // a volume the tool could not read at all: only a run that reached its closing count checked the
    // card, and only a check after the repair tells whether it worked.
    bool ok = false;
    if (run.rc == 0 && run.finished) {
        ok = true;
    } else if (run.rc < 0) {
        ok = false;
    } else if (!run.finished) {
        const std::string why = tool_error_line(run.lines);
        say("The check could not be done" + (why.empty() ? std::string(".") : ": " + why));
    } else if (own_label && filter.only_label()) {
        ok = true;
    } else if (!request.correct_errors) {
        say("Errors were found; they were not corrected.");
        ok = true;
    } else {
        CheckRequest again = request;
        again.correct_errors = false;
        again.scan = false;
        LabelComplaintFilter again_filter;
        const ToolRun after = run_fsck(fsck_arguments(fsck, again), [&](const std::string& l) {
            if (own_label)
                again_filter.Pass(l);
        });
        const bool clean =
            after.finished && (after.rc == 0 || (after.rc == 1 && own_label && again_filter.only_label()));
        if (clean) {
            say("Errors were found and repaired.");
            ok = true;
        } else {
            const std::string why = after.finished ? first_fault(after.lines) : tool_error_line(after.lines);
            say("Errors remain after the repair" + (why.empty() ? std::string(".") : ": " + why));
        }
    }
    if (request.mounted) {
        std::string mount_error;
        if (!service_->Mount(request.device, &mount_error)) {
            say("The drive could not be mounted again.");
            say(mount_error);
        }
    }
    return ok;
}

} // namespace card
