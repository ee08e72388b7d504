#include "udisks_tools.h"

#include "card_error.h"
#include "card_hold.h"
#include "card_lock.h"
#include "fat_image.h"
#include "fat_label.h"
#include "service_error.h"

#include "platform/fd/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

template <class Base, class Direct, class Service> class Routed : public Base {
public:
    Routed(std::shared_ptr<Direct> direct, std::shared_ptr<Service> service)
        : direct_(std::move(direct)), service_(std::move(service)) {}

protected:
    Base& pick(const fs::path& device) {
        if (device_writable(device))
            return *direct_;
        return *service_;
    }

private:
    std::shared_ptr<Direct> direct_;
    std::shared_ptr<Service> service_;
};

class RoutedFormatter : public Routed<VolumeFormatter, FatToolFormatter, UDisksFormatter> {
public:
    using Routed::Routed;
    FormatResult Format(const FormatRequest& r, const std::function<void(int)>& progress) override {
        return pick(r.device).Format(r, progress);
    }
    bool SetLabel(const FormatRequest& r, std::string* error) override {
        return pick(r.device).SetLabel(r, error);
    }
    std::optional<std::string> ReadLabel(const FormatRequest& r) override {
        return pick(r.device).ReadLabel(r);
    }
    std::optional<CardMount> MountCard(const FormatRequest& r, std::string* error) override {
        return pick(r.device).MountCard(r, error);
    }
    bool ReleaseCard(const FormatRequest& r, std::string* error) override {
        return pick(r.device).ReleaseCard(r, error);
    }
    std::optional<std::string> CardSerial(const FormatRequest& r, std::string* error) override {
        return pick(r.device).CardSerial(r, error);
    }
    std::optional<std::string> CardHead(const FormatRequest& r, std::string* error) override {
        return pick(r.device).CardHead(r, error);
    }
};

class RoutedChecker : public Routed<VolumeChecker, FatToolChecker, UDisksChecker> {
public:
    using Routed::Routed;
    bool Check(const CheckRequest& r, const std::function<void(int)>& progress,
               const std::function<void(const std::string&)>& line) override {
        return pick(r.device).Check(r, progress, line);
    }
};

// The service's open failed because something holds the device (its text quotes strerror, in the
// service's locale: the C locale's words, or this process's when they match).
bool says_device_busy(const std::string& why) {
    return why.find("Device or resource busy") != std::string::npos ||
           why.find(std::strerror(EBUSY)) != std::string::npos;
}

// Why the service would not open the card for this format's writing: where polkit refused, what the
// user lacks (an administrator's password, or membership of the disk group, with which the device is
// written without the service), with the refusal.
std::string device_refused_reason(const std::string& why, const std::string& error_name) {
    if (!is_authorisation_refusal(error_name))
        return why;
    return "the disk service opens the card for writing only with an administrator's password (or for a "
           "member of the disk group), and " +
           why;
}

} // namespace

bool device_writable(const fs::path& device) {
    return !device.empty() && ::access(device.c_str(), W_OK) == 0;
}

bool service_takes_mkfs_args(std::string_view version) {
    int major = 0;
    int minor = 0;
    if (std::sscanf(std::string(version).c_str(), "%d.%d", &major, &minor) != 2)
        return false;
    return major > 2 || (major == 2 && minor >= 10);
}

UDisksFormatter::UDisksFormatter(std::shared_ptr<UDisksClient> client, fs::path work_folder)
    : client_(std::move(client)), work_folder_(std::move(work_folder)) {}

bool UDisksFormatter::WriteLabel(const FormatRequest& request, std::string* error) {
    std::string why;
    const std::optional<FatLabel> label = plan_fat_label(request.label, &why);
    if (!label)
        return fail(error, why);
    {
        std::string name;
        plat::UniqueFd fd(client_->OpenDevice(request.device, "rw", &why, 0, true, &name));
        if (fd.get() < 0)
            return fail(error, "the label could not be written: " + device_refused_reason(why, name));
        if (!write_fat_label(fd.get(), label->bytes, &why))
            return fail(error, "the label could not be written: " + why);
        const std::optional<std::string> bytes = read_fat_label(fd.get(), nullptr);
        read_back_ = bytes ? decode_code_page(*bytes, label->code_page) : std::nullopt;
    }
    client_->Rescan(request.device, nullptr);
    return true;
}

FormatResult UDisksFormatter::Format(const FormatRequest& request, const std::function<void(int)>& progress) {
    read_back_.reset();
    label_pending_ = false;
    FormatResult result;
    std::optional<std::string> version;
    // Kept to the end, through the mount afterwards: a second format or a check (of any viewer, on
    // either route) is refused before it releases the card.
    CardLock lock;
    const std::optional<FatLabel> label = open_format(
        request, request.was_mounted, client_.get(),
        [&](std::string* why) { return (version = client_->Version(why)).has_value(); }, lock, result);
    if (!label)
        return result;
    if (progress)
        progress(1);
    if (service_takes_mkfs_args(*version))
        result.written_serial = FormatThroughService(request, *label, progress, result);
    else
        result.written_serial = FormatThroughImage(request, *label, progress, result);
    result.labelled = !result.formatted || !label_pending_ || WriteLabel(request, &result.label_error);
    // A card left without a file system, or one that had none, has nothing to mount; another card
    // than the one asked about is not this format's. One another program held is mounted again.
    if (!result.another_card &&
        (result.formatted || (result.written == CardWrite::nothing && request.was_mounted))) {
        const std::optional<fs::path> folder = client_->MountFolder(request.device, &result.mount_error);
        close_format(
            folder, request,
            [&](std::string* why) {
                // The service is made to look at the device again, so that its serial is that of the
                // card it mounted, not of the one it last saw.
                client_->Rescan(request.device, nullptr);
                return client_->IdUUID(request.device, why);
            },
            result);
    }
    if (result.ok() && progress)
        progress(100);
    return result;
}

std::optional<CardMount> UDisksFormatter::MountCard(const FormatRequest& request, std::string* error) {
    return client_->MountToRead(request.device, error);
}

bool UDisksFormatter::ReleaseCard(const FormatRequest& request, std::string* error) {
    return client_->Unmount(request.device, error);
}

std::optional<std::string> UDisksFormatter::CardSerial(const FormatRequest& request, std::string* error) {
    return client_->IdUUID(request.device, error);
}

std::optional<std::string> UDisksFormatter::CardHead(const FormatRequest& request, std::string* error) {
    // Where the service formats the card, nothing of this program reads the device, and opening it
    // would ask for an administrator's password: the card is known by what the service tells of it.
    const std::optional<std::string> version = client_->Version(error);
    if (!version)
        return std::nullopt;
    if (service_takes_mkfs_args(*version))
        return client_->MediumFacts(request.device, error);
    plat::UniqueFd fd(client_->OpenDevice(request.device, "r", error));
    if (fd.get() < 0)
        return std::nullopt;
    return read_card_head(fd.get(), error);
}

std::string UDisksFormatter::CardChange(const FormatRequest& request) {
    if (!request.card)
        return {};
    std::string why;
    // Looked at again first: a card put in a moment ago may not have been probed yet.
    client_->Rescan(request.device, nullptr);
    const std::optional<std::string> serial = client_->IdUUID(request.device, &why);
    std::optional<std::string> head;
    if (request.card->needs_head())
        head = CardHead(request, serial ? &why : nullptr);
    return card_change_reason(*request.card, serial, head, why);
}

std::optional<std::string> UDisksFormatter::FormatThroughService(const FormatRequest& request,
                                                                 const FatLabel& label,
                                                                 const std::function<void(int)>& progress,
                                                                 FormatResult& result) {
    // The card's lock is kept (Format): no check or other format (of any viewer) until the end of the
    // service's call. The service holds the card only inside its own call: the last look at it is
    // just before that call, so that nothing of this program changes it in between.
    if (std::string other = CardChange(request); !other.empty()) {
        result.another_card = true;
        result.format_error = std::move(other);
        return std::nullopt;
    }
    UDisksClient::FormatOptions options;
    // The service keeps an ASCII label as given; one beyond ASCII is written afterwards.
    options.label = label.ascii() ? label.text : std::string();
    options.mkfs_args = mkfs_layout_arguments(request);
    options.erase = !request.quick;
    // The service tells nothing of its progress: each 100 ms moves the bar one step, up to 95.
    int polls = 0;
    std::string why;
    std::string name;
    result.formatted = client_->Format(
        request.device, options,
        [&] {
            if (progress)
                progress(std::min(++polls, 95));
        },
        &why, &name);
    if (!result.formatted) {
        if (service_format_may_have_written(name, why))
            result.written = CardWrite::signatures_wiped;
        result.format_error = service_error_line(why);
        return std::nullopt;
    }
    // A label beyond ASCII is still to be written; one in ASCII is there now.
    label_pending_ = !label.ascii();
    if (label.ascii())
        read_back_ = label.text;
    // Nothing of this process held the card: what it wrote is the serial it asked for.
    if (request.volume_serial)
        return serial_text(*request.volume_serial);
    return client_->IdUUID(request.device, nullptr);
}

std::optional<std::string> UDisksFormatter::FormatThroughImage(const FormatRequest& request,
                                                               const FatLabel& label,
                                                               const std::function<void(int)>& progress,
                                                               FormatResult& result) {
    std::string& error = result.format_error;
    // Held for this format alone from here to the end of the writing (and kept by the card's lock
    // beyond it): a second format (this program's or another's) is refused before it writes, and
    // nothing mounts the card meanwhile.
    std::string why;
    std::string name;
    plat::UniqueFd device(client_->OpenDevice(request.device, "rw", &why, O_EXCL, true, &name));
    if (device.get() < 0) {
        result.in_use = says_device_busy(why);
        error = result.in_use
                    ? card_in_use_reason()
                    : "the card could not be opened for writing: " + device_refused_reason(why, name);
        return std::nullopt;
    }
    // Read through the hold before the first write: another card put in while the card was released
    // (while the user was asked for a password, on most desktops) is not written.
    if (request.card) {
        if (std::string other = held_card_change_reason(device.get(), *request.card); !other.empty()) {
            result.another_card = true;
            error = std::move(other);
            return std::nullopt;
        }
    }
    const std::optional<std::uint64_t> size = client_->Size(request.device, &error);
    if (!size)
        return std::nullopt;
    if (!write_file_system_through_image(device.get(), *size, work_folder_, request, label, progress, result))
        return std::nullopt;
    result.formatted = true;
    const std::optional<std::string> bytes = read_fat_label(device.get(), nullptr);
    read_back_ = bytes ? decode_code_page(*bytes, label.code_page) : std::nullopt;
    // What the hold proved, read through it before it ends.
    const std::optional<std::string> written = read_volume_serial(device.get(), nullptr);
    device.reset();
    // The service learns of the new file system only when it looks again; without that it would not
    // mount it. Its refusal leaves the mount to say what is wrong.
    client_->Rescan(request.device, nullptr);
    return written;
}

bool UDisksFormatter::SetLabel(const FormatRequest& request, std::string* error) {
    if (!client_->Unmount(request.device, error))
        return false;
    const bool ok = WriteLabel(request, error);
    std::string mount_error;
    if (!client_->Mount(request.device, &mount_error) && ok)
        return fail(error, "the card could not be mounted again: " + mount_error);
    return ok;
}

std::optional<std::string> UDisksFormatter::ReadLabel(const FormatRequest&) {
    return read_back_;
}

UDisksChecker::UDisksChecker(std::shared_ptr<UDisksClient> client) : client_(std::move(client)) {}

bool UDisksChecker::Check(const CheckRequest& request, const std::function<void(int)>& progress,
                          const std::function<void(const std::string&)>& line) {
    // The service's texts run over several lines: one list entry for each.
    auto say = [&](const std::string& text) {
        if (!line)
            return;
        std::size_t start = 0;
        const std::size_t end_of_text = text.find_last_not_of('\n') + 1;
        for (std::size_t end; (end = text.find('\n', start)) < end_of_text; start = end + 1)
            line(text.substr(start, end - start));
        line(text.substr(start, end_of_text - start));
    };
    if (request.file_system == "NTFS") {
        say("Checking NTFS volumes is not supported here.");
        return false;
    }
    if (request.device.empty()) {
        say("The card's device is not known.");
        return false;
    }
    // Kept for this check as a format keeps the card, from before the card is released to after it
    // is mounted again: a format (of any viewer, on either route) is refused meanwhile, and a check
    // is refused while a format keeps the card, before it touches the card (a mounted card stays
    // mounted). The card is not held open: Block.OpenDevice needs an administrator's password where
    // the service grants the active user Check and Repair without one, and a descriptor held here
    // would keep fsck.fat's repair in the page cache after the tool's close instead of on the card.
    const CardLock lock = lock_card(request.device);
    if (!lock.held()) {
        say(with_reason("The check could not be done", lock.error));
        return false;
    }
    std::string why;
    // A card that nothing mounted is checked as it is and left so.
    if (request.mounted && !client_->Unmount(request.device, &why)) {
        say(with_reason("The drive could not be released for the check", why));
        return false;
    }
    const bool ok = CheckHeld(request, progress, say);
    if (request.mounted && !client_->Mount(request.device, &why))
        say(with_reason("The drive could not be mounted again", why));
    return ok;
}

bool UDisksChecker::CheckHeld(const CheckRequest& request, const std::function<void(int)>& progress,
                              const std::function<void(const std::string&)>& say) {
    std::string why;
    if (progress)
        progress(0);
    CheckSeen seen;
    seen.correct_errors = request.correct_errors;
    {
        const std::optional<bool> consistent = client_->Check(request.device, &why);
        seen.check = Look(request.device, consistent, why);
    }
    if (seen.check.state == FsckLook::State::faulty && request.correct_errors) {
        std::string label_unread;
        const std::optional<std::string> label = LabelBytes(request.device, &label_unread);
        // Where the device is not opened for this user without asking, the service's reading of the
        // label tells whether the repair took one away.
        const std::string service_label =
            label ? std::string() : client_->IdLabel(request.device, nullptr).value_or("");
        const std::optional<bool> repair = client_->Repair(request.device, &why);
        // A card pulled out during the repair is what the user is told, not what became of its label.
        const bool lost =
            !repair && Look(request.device, std::nullopt, why).state == FsckLook::State::unreadable;
        // The repair removes a label beyond ASCII (dosfstools 4.2 takes it for invalid): put back
        // whatever label it took, whatever the repair answered.
        if (!lost && label && !label->empty() && LabelBytes(request.device) == std::string()) {
            std::string label_error;
            bool kept = false;
            {
                plat::UniqueFd fd(client_->OpenDevice(request.device, "rw", &label_error, 0, false));
                kept =
                    fd.get() >= 0 && write_fat_label(fd.get(), *label, &label_error) &&
                    (::fsync(fd.get()) == 0 || errno == EINVAL || fail(&label_error, std::strerror(errno)));
            }
            client_->Rescan(request.device, nullptr);
            say(kept ? std::string("The volume label was kept.")
                     : with_reason("The volume label could not be kept", label_error));
        } else if (!lost && !service_label.empty() && client_->Rescan(request.device, nullptr) &&
                   client_->IdLabel(request.device, nullptr) == std::string()) {
            say(with_reason("The volume label could not be kept", label_unread));
        }
        // fsck.fat ends with exit code 1 when it changed the volume, which the service reports as a
        // failure, and a repair the service calls done may have left errors: only a check afterwards
        // tells whether the repair worked. UDisks2 2.9 quotes only the tool's error stream where there
        // is one: a text of warnings alone tells nothing of what the tool did.
        if (repair)
            seen.repair = RepairRun::done;
        else if (lost)
            seen.repair = RepairRun::card_lost;
        else if (repair_reported_changes(why))
            seen.repair = RepairRun::changed;
        else if (repair_reported_only_warnings(why))
            seen.repair = RepairRun::ended;
        else
            seen.repair = RepairRun::failed;
        seen.repair_why = why;
        if (seen.repair != RepairRun::card_lost) {
            if (const std::optional<std::string> lost = UnwrittenRepair(request.device)) {
                say(with_reason("The repair could not be written to the card", *lost));
                return false;
            }
        }
        if (seen.repair != RepairRun::failed && seen.repair != RepairRun::card_lost) {
            std::string check_why;
            const std::optional<bool> sound = client_->Check(request.device, &check_why);
            seen.after = Look(request.device, sound, check_why);
        }
        if (!repair) {
            FsckOutput told;
            told.AddAll(repair_tool_lines(why));
            seen.cut_files = told.cut_files();
        }
    }
    const CheckVerdict verdict = judge_check(seen);
    for (const std::string& text : verdict.lines)
        say(text);
    if (verdict.ok && request.scan)
        say("A bad-sector scan is not offered by the disk service.");
    return verdict.ok;
}

FsckLook UDisksChecker::Look(const fs::path& device, const std::optional<bool>& consistent,
                             const std::string& why) {
    FsckLook look;
    if (!consistent) {
        // A device gone, or fsck.fat's own words in the service's text, tell a card that could not be
        // read.
        FsckOutput told;
        told.AddAll(repair_tool_lines(why));
        // The card was checked because it had a file system: a service that knows none on it any
        // more lost it with the card.
        const bool gone = why.find(card_gone_reason(device)) != std::string::npos ||
                          why.find(no_file_system_reason()) != std::string::npos;
        look.state = told.unreadable() || gone ? FsckLook::State::unreadable : FsckLook::State::not_run;
        look.why = why;
        return look;
    }
    if (!*consistent) {
        // dosfstools 4.2 (behind the service) takes every label beyond ASCII for invalid: a card
        // whose only fault is such a label is consistent.
        look.state = LabelOnlyFault(device) ? FsckLook::State::clean : FsckLook::State::faulty;
        return look;
    }
    look.state = FsckLook::State::clean;
    // fsck.fat ends well under a warning about the boot sector, which the service does not pass on:
    // the boot sector is read here, where polkit lets the user without asking (a grant of a moment
    // ago, a rule); where it does not, the service's answer stands.
    plat::UniqueFd fd(client_->OpenDevice(device, "r", nullptr, 0, false));
    unsigned char boot[512];
    if (fd.get() >= 0 && ::pread(fd.get(), boot, sizeof boot, 0) == static_cast<ssize_t>(sizeof boot)) {
        if (std::string fault = boot_sector_layout_fault(boot); !fault.empty()) {
            look.state = FsckLook::State::faulty;
            look.why = std::move(fault);
        }
    }
    return look;
}

std::optional<std::string> UDisksChecker::UnwrittenRepair(const fs::path& device) {
    // Nothing here held the card open, so fsck.fat's own close flushed its writes, and a write the
    // card refused left nothing in the page cache: the check afterwards reads what the card holds.
    // The tool is never told of such a write; a descriptor opened afterwards is, by fsync, where the
    // service opens the device without asking (else the check afterwards tells).
    plat::UniqueFd fd(client_->OpenDevice(device, "r", nullptr, 0, false));
    if (fd.get() >= 0 && ::fsync(fd.get()) != 0 && errno != EINVAL)
        return std::string(std::strerror(errno));
    return std::nullopt;
}

bool UDisksChecker::LabelOnlyFault(const fs::path& device) {
    const std::optional<std::string> label = LabelBytes(device);
    if (!label || label->empty() || std::all_of(label->begin(), label->end(), [](char c) {
            return static_cast<unsigned char>(c) < 0x80;
        }))
        return false;
    plat::UniqueFd fd(client_->OpenDevice(device, "r", nullptr, 0, false));
    return fd.get() >= 0 && only_label_complaint(fd.get());
}

std::optional<std::string> UDisksChecker::LabelBytes(const fs::path& device, std::string* error) {
    plat::UniqueFd fd(client_->OpenDevice(device, "r", error, 0, false));
    if (fd.get() < 0)
        return std::nullopt;
    return read_fat_label(fd.get(), nullptr);
}

std::shared_ptr<VolumeFormatter> make_card_formatter(std::shared_ptr<UDisksClient> client) {
    if (!client)
        client = std::make_shared<UDisksClient>();
    return std::make_shared<RoutedFormatter>(std::make_shared<FatToolFormatter>(client),
                                             std::make_shared<UDisksFormatter>(client));
}

std::shared_ptr<VolumeChecker> make_card_checker(std::shared_ptr<UDisksClient> client) {
    if (!client)
        client = std::make_shared<UDisksClient>();
    return std::make_shared<RoutedChecker>(std::make_shared<FatToolChecker>(client),
                                           std::make_shared<UDisksChecker>(client));
}

} // namespace card
