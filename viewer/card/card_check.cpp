#include "card_check.h"

#include "card_error.h"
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

constexpr const char* kBackupDiffers =
    "The boot sector's backup differs from the boot sector; a repair does not change this, a format does.";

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

bool is_label_complaint(const std::string& text) {
    static const std::regex complaint(
        "Volume label '.*' stored in (root directory|boot sector) is not valid\\.");
    return std::regex_match(text, complaint);
}

// The first fault a check names; a complaint about a label of this program's own (beyond ASCII,
// which dosfstools 4.2 takes for invalid) is none.
std::string first_fault(const FsckOutput& found, bool own_label) {
    for (const std::string& fault : found.faults())
        if (!own_label || !is_label_complaint(fault))
            return fault;
    return {};
}

struct ToolRun {
    int rc = -1;
    std::vector<std::string> lines;
    FsckOutput found;
    std::string start_error;
};

// fsck.fat writes its findings through a buffer and its warnings straight away: run with a line
// buffer, its lines reach the shared pipe in the order it wrote them.
std::vector<std::string> in_write_order(std::vector<std::string> args) {
    const fs::path stdbuf = find_program("stdbuf");
    if (!stdbuf.empty())
        args.insert(args.begin(), {stdbuf.string(), "-oL"});
    return args;
}

// fsck.fat with args, each output line handed to seen as it comes.
ToolRun run_fsck(const std::vector<std::string>& args, const std::function<void(const std::string&)>& seen) {
    ToolRun run;
    auto take = [&](const std::string& l) {
        run.lines.push_back(l);
        run.found.Add(l);
        if (seen)
            seen(l);
    };
    ChildProcess child;
    if (!child.start(in_write_order(args), {}, &run.start_error))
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

std::optional<std::string> LabelComplaintFilter::Pass(const std::string& line) {
    const std::string text = trim_check_line(line);
    const bool follows_complaint = std::exchange(after_complaint_, false);
    // Warnings (a FAT32 volume of fewer than 65,525 clusters) are no complaint.
    const FsckOutput::Kind kind = output_.Add(line);
    if (is_label_complaint(text)) {
        label_ = after_complaint_ = true;
        return std::nullopt;
    }
    if (follows_complaint && text.rfind("Auto-removing label", 0) == 0)
        return std::nullopt;
    const bool closing = text.empty() || text == "Leaving filesystem unchanged." ||
                         text == "*** Filesystem was changed ***" || text == "Writing changes.";
    if (closing && only_label())
        return std::nullopt;
    if (kind == FsckOutput::Kind::fault)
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
        const int rc = run_program(in_write_order({fsck.string(), "-n", name}), &lines, nullptr);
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
            say(with_reason("The drive could not be released for the check", error));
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
        say(as_sentence(run.start_error));
    // 0: clean. 1: errors found (and, when correcting, maybe mended), but also a write that failed or
    // a volume the tool could not read at all: only a run that reached its closing count checked the
    // card, and only a check after the repair tells whether it worked. Warnings are no errors.
    const bool clean = run.rc >= 0 && run.found.finished() &&
                       (run.rc == 0 || (own_label && filter.only_label())) && !run.found.backup_differs();
    if (clean)
        say("The file system is consistent.");
    if (own_label && request.correct_errors && raw_label(request.device) == std::string()) {
        std::string why;
        if (write_label_back(request.device, *label_before, &why))
            say("The volume label was kept.");
        else
            say(with_reason("The volume label could not be kept", why));
    }
    bool ok = false;
    if (clean) {
        ok = true;
    } else if (run.rc < 0) {
        ok = false;
    } else if (!run.found.finished()) {
        say(with_reason("The check could not be done", tool_error_line(run.lines)));
    } else if (run.rc == 0 || (own_label && filter.only_label())) {
        // Nothing fsck.fat mends itself: the boot sector's backup differs.
        say(kBackupDiffers);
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
        const bool repaired = after.found.finished() && !after.found.backup_differs() &&
                              (after.rc == 0 || (after.rc == 1 && own_label && again_filter.only_label()));
        if (repaired) {
            say("Errors were found and repaired.");
            ok = true;
        } else {
            std::string why;
            if (!after.found.finished())
                why = tool_error_line(after.lines);
            else
                why = first_fault(after.found, own_label);
            say(with_reason("Errors remain after the repair", why));
        }
        // What the repair cut, whether or not it mended everything.
        if (const std::string cut = cut_files_sentence(run.found.cut_files()); !cut.empty())
            say(cut);
    }
    if (request.mounted) {
        std::string mount_error;
        if (!service_->Mount(request.device, &mount_error)) {
            say(with_reason("The drive could not be mounted again", mount_error));
        }
    }
    return ok;
}

} // namespace card
