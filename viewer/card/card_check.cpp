#include "card_check.h"

#include "card_error.h"
#include "card_format.h"
#include "card_hold.h"
#include "check_verdict.h"
#include "child_process.h"
#include "fat_image.h"
#include "fat_label.h"
#include "fat_metadata_copy.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/user_folders.h"
#include "viewer/model_names.h"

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

// The label bytes of the volume open on fd when they go beyond ASCII; nullopt otherwise.
std::optional<std::string> raw_label(int fd) {
    std::optional<std::string> bytes = read_fat_label(fd, nullptr);
    if (bytes && !bytes->empty() && !beyond_ascii(*bytes))
        return std::nullopt;
    return bytes;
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

// What a run of fsck.fat saw. only_label: its label filter's verdict, for a card labelled beyond
// ASCII by this program.
FsckLook look_of(const ToolRun& run, bool own_label, bool only_label) {
    FsckLook look;
    if (run.rc < 0) {
        look.why = run.start_error;
        return look;
    }
    if (run.found.unreadable()) {
        look.state = FsckLook::State::unreadable;
        return look;
    }
    if (!run.found.finished()) {
        look.state = FsckLook::State::incomplete;
        look.why = tool_error_line(run.lines);
        return look;
    }
    look.why = first_fault(run.found, own_label);
    // fsck.fat ends with 0 under a warning that names a fault; 1 for findings (also those it mended).
    bool other = false;
    for (const std::string& fault : run.found.faults())
        other = other || (!(own_label && is_label_complaint(fault)) && fault != kBackupFault);
    const bool tool_clean = run.rc == 0 || (own_label && only_label);
    if (!tool_clean || other)
        look.state = FsckLook::State::faulty;
    else if (run.found.backup_differs())
        look.state = FsckLook::State::backup_differs;
    else
        look.state = FsckLook::State::clean;
    return look;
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
    if ((text.empty() || is_closing_words(text)) && only_label())
        return std::nullopt;
    if (kind == FsckOutput::Kind::fault || kind == FsckOutput::Kind::fault_warning)
        other_ = true;
    return line;
}

bool only_label_complaint(int fd) {
    const fs::path fsck = find_program("fsck.fat");
    const std::optional<fs::path> cache = plat::cache_home();
    if (fsck.empty() || !cache)
        return false;
    // The card's folders and FATs stay among the user's own files, and nothing is left behind by a
    // check that is killed: the copy has no name where the file system allows (fsck.fat reaches it
    // through this process's descriptor).
    const fs::path folder = *cache / kModelName / "check";
    if (!plat::make_private_folder(folder))
        return false;
    const ToolFile copy = make_tool_file(folder);
    if (copy.fd.get() < 0)
        return false;
    bool only = false;
    if (copy_fat_metadata(fd, copy.fd.get(), nullptr)) {
        std::vector<std::string> lines;
        const int rc =
            run_program(in_write_order({fsck.string(), "-n", copy.tool_path.string()}), &lines, nullptr);
        LabelComplaintFilter filter;
        for (const std::string& l : lines)
            filter.Pass(l);
        only = rc == 1 && filter.only_label();
    }
    if (!copy.name.empty())
        ::unlink(copy.name.c_str());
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
    // The card's lock comes before the release and goes after the mount: a check refused because a
    // format or a check keeps the card leaves it as it was, mounted where it was mounted.
    const CardLock lock = lock_card(request.device);
    if (!lock.held()) {
        say(with_reason("The check could not be done", lock.error));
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
    const bool ok = CheckHeld(fsck, request, lock, progress, say);
    // The hold has ended (a mount claims the device exclusively). A card another program held (or
    // mounted) meanwhile is mounted again all the same, as it was found.
    if (request.mounted) {
        std::string mount_error;
        if (!service_->Mount(request.device, &mount_error)) {
            say(with_reason("The drive could not be mounted again", mount_error));
        }
    }
    return ok;
}

bool FatToolChecker::CheckHeld(const fs::path& fsck, const CheckRequest& request, const CardLock& lock,
                               const std::function<void(int)>& progress,
                               const std::function<void(const std::string&)>& say) {
    // The card is held for this check as a format holds it, from before fsck.fat reads it to after
    // the label is written back: a format (of this program or another) is refused meanwhile, and a
    // check is refused while a format holds it. fsck.fat (dosfstools 4.2) opens the device without
    // O_EXCL, so it works through this hold; the label goes through the held descriptor itself.
    const CardHold card = hold_card(request.device, lock, true);
    if (!card.held()) {
        say(with_reason("The check could not be done", card.error));
        return false;
    }
    if (progress)
        progress(0);
    if (request.scan && !request.correct_errors)
        say("The bad-sector scan marks bad sectors on the card, which needs errors to be corrected: the "
            "card was checked without it.");
    // dosfstools 4.2 takes every label beyond ASCII for invalid and removes it when correcting:
    // such a label is put back after the check, and a complaint about it alone is no error.
    const std::optional<std::string> label_before = raw_label(card.fd.get());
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
    CheckSeen seen;
    seen.correct_errors = request.correct_errors;
    seen.check = look_of(run, own_label, filter.only_label());
    // fsck.fat -a corrected what it found; only a check after it tells whether that worked.
    if (seen.check.state == FsckLook::State::faulty && request.correct_errors) {
        seen.repair = RepairRun::in_check;
        CheckRequest again = request;
        again.correct_errors = false;
        again.scan = false;
        LabelComplaintFilter again_filter;
        const ToolRun after = run_fsck(fsck_arguments(fsck, again), [&](const std::string& l) {
            if (own_label)
                again_filter.Pass(l);
        });
        seen.after = look_of(after, own_label, again_filter.only_label());
        seen.cut_files = run.found.cut_files();
    }
    // fsck.fat wrote into the card's cache through a descriptor of its own, and its close flushed
    // nothing while the hold keeps the card open: the repair is on the card only after this flush.
    if (request.correct_errors && ::fsync(card.fd.get()) != 0 && errno != EINVAL) {
        say(with_reason("The repair could not be written to the card", std::strerror(errno)));
        return false;
    }
    const CheckVerdict verdict = judge_check(seen);
    const bool clean_first = seen.check.state == FsckLook::State::clean;
    if (clean_first)
        say(verdict.lines.front());
    if (own_label && request.correct_errors && raw_label(card.fd.get()) == std::string()) {
        std::string why;
        const bool kept =
            write_fat_label(card.fd.get(), *label_before, &why) &&
            (::fsync(card.fd.get()) == 0 || errno == EINVAL || fail(&why, std::strerror(errno)));
        say(kept ? std::string("The volume label was kept.")
                 : with_reason("The volume label could not be kept", why));
    }
    for (std::size_t i = clean_first ? 1 : 0; i < verdict.lines.size(); ++i)
        say(verdict.lines[i]);
    return verdict.ok;
}

} // namespace card
