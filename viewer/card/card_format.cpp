#include "card_format.h"

#include "card_error.h"
#include "card_hold.h"
#include "card_settings_source.h"
#include "child_process.h"
#include "fat_image.h"
#include "fat_label.h"
#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"
#include "volume_io.h"

#include "platform/drives/drive_table.h"
#include "platform/folders/user_folders.h"
#include "viewer/model_names.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

bool is_block_device(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
}

bool write_label_bytes(int fd, const FatLabel& label, std::string* error) {
    std::string why;
    if (!write_fat_label(fd, label.bytes, &why))
        return fail(error, "the label could not be written: " + why);
    return true;
}

bool is_banner(const std::string& line) {
    // "mkfs.fat 4.2 (2021-01-31)"
    const std::size_t blank = line.find(' ');
    return blank != std::string::npos && blank + 1 < line.size() &&
           std::isdigit(static_cast<unsigned char>(line[blank + 1])) && line.back() == ')' &&
           line.find(" (") != std::string::npos;
}

// The card's first bytes (boot sector, FSInfo and the start of the FATs), to tell afterwards
// whether a tool that failed had written to it; nullopt when they cannot be read.
std::optional<std::string> card_head(int fd) {
    std::string bytes(64 * 1024, '\0');
    if (!read_at(fd, 0, bytes.data(), bytes.size()))
        return std::nullopt;
    return bytes;
}

// Whether a tool that failed may have written to the card: its first bytes changed, or, where the
// card could not be read before, the tool says it failed while writing. A card that cannot be read
// at all stops mkfs.fat before its first write ("unable to discover size").
bool tool_may_have_written(const std::optional<std::string>& before, const std::optional<std::string>& after,
                           const std::vector<std::string>& lines) {
    if (before)
        return after != before;
    for (const std::string& line : lines)
        if (line.find("writing") != std::string::npos || line.find("Failed to write") != std::string::npos)
            return true;
    return false;
}

// Blanks everything after the new file system's structures on the device, moving the bar from 50
// to 99.
bool blank_data_area(int fd, const std::function<void(int)>& progress, std::string* error) {
    const off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 0)
        return fail(error, std::strerror(errno));
    const std::optional<std::uint64_t> start =
        fat32_metadata_end(fd, static_cast<std::uint64_t>(size), error);
    if (!start)
        return false;
    const std::uint64_t total = static_cast<std::uint64_t>(size) - *start;
    const std::uint64_t step = std::max<std::uint64_t>(total / 49, 64ull << 20);
    for (std::uint64_t done = 0; done < total;) {
        const std::uint64_t n = std::min(step, total - done);
        if (!zero_range(fd, *start + done, n, error))
            return false;
        done += n;
        if (progress)
            progress(50 + static_cast<int>(done * 49 / total));
    }
    if (::fsync(fd) != 0 && errno != EINVAL)
        return fail(error, std::strerror(errno));
    return true;
}

} // namespace

std::string FormatResult::reason() const {
    if (!formatted)
        return format_error +
               (mount_failed ? "; the card could not be mounted again: " + mount_error : std::string());
    if (!labelled)
        return "the card was formatted, but " + label_error;
    if (mount_failed)
        return std::string("the card was formatted, but could not be mounted") +
               (was_mounted ? " again" : "") + ": " + mount_error;
    return {};
}

std::optional<FatLabel> open_format(const FormatRequest& request, bool release, VolumeService* service,
                                    const std::function<bool(std::string*)>& ready, CardLock& lock,
                                    FormatResult& result) {
    result = FormatResult();
    result.was_mounted = request.was_mounted;
    std::string why;
    if (request.device.empty()) {
        result.format_error = "the card's device is not known";
        return std::nullopt;
    }
    std::optional<FatLabel> label = plan_fat_label(request.label, &why);
    if (!label || (ready && !ready(&why))) {
        result.format_error = why;
        return std::nullopt;
    }
    lock = lock_card(request.device);
    if (!lock.held()) {
        result.in_use = lock.in_use;
        result.format_error = lock.error;
        return std::nullopt;
    }
    // A card without a folder has nothing mounted to release; it is only mounted afterwards.
    if (release) {
        if (!service) {
            result.format_error = "the card cannot be released: no disk service";
            return std::nullopt;
        }
        if (!service->Unmount(request.device, &why)) {
            result.format_error = "the card could not be released: " + why;
            return std::nullopt;
        }
    }
    return label;
}

std::optional<CardMount> VolumeFormatter::MountCard(const FormatRequest&, std::string* error) {
    fail(error, "there is no disk service to mount it with");
    return std::nullopt;
}

bool VolumeFormatter::ReleaseCard(const FormatRequest&, std::string*) {
    return true;
}

std::optional<std::string> VolumeFormatter::CardSerial(const FormatRequest& request, std::string* error) {
    // Not exclusive: a mounted card is read beside its mount.
    plat::UniqueFd fd(::open(request.device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        fail(error, request.device.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return read_volume_serial(fd.get(), error);
}

std::optional<std::string> VolumeFormatter::CardHead(const FormatRequest& request, std::string* error) {
    plat::UniqueFd fd(::open(request.device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        fail(error, request.device.string() + ": " + std::strerror(errno));
        return std::nullopt;
    }
    return read_card_head(fd.get(), error);
}

std::string tool_error_line(const std::vector<std::string>& lines) {
    std::string fallback;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        std::string line = *it;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back())))
            line.pop_back();
        if (line.empty() || is_banner(line))
            continue;
        std::string lower = line;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("warning") != std::string::npos) {
            if (fallback.empty())
                fallback = line;
            continue;
        }
        return line;
    }
    return fallback;
}

VolumeFacts read_volume_facts(const fs::path& root, std::string file_system) {
    VolumeFacts facts;
    facts.file_system = std::move(file_system);
    struct statvfs st {};
    if (::statvfs(root.c_str(), &st) == 0) {
        facts.cluster_bytes = st.f_bsize;
        facts.total_bytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    }
    return facts;
}

std::string capacity_text(std::uint64_t total_bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(total_bytes) / 1024.0 / 1024.0 / 1024.0);
    return text;
}

std::string cluster_text(std::uint64_t cluster_bytes) {
    return std::to_string(cluster_bytes / 1024) + " KB";
}

bool over_32_gb(std::uint64_t total_bytes) {
    return static_cast<double>(total_bytes) / 1024.0 / 1024.0 / 1024.0 > 32.0;
}

std::u16string format_label(std::u16string_view text) {
    std::u16string label(text.substr(0, 9));
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (label[i] > 0xFF) {
            label.resize(std::min(label.size(), i + 5));
            break;
        }
    }
    // A cut between the halves of a character beyond U+FFFF leaves no half of it behind.
    if (!label.empty() && label.back() >= 0xD800 && label.back() <= 0xDBFF)
        label.pop_back();
    return label;
}

SavedSettings save_configuration(const fs::path& root) {
    SettingsSource source;
    source.root = root;
    return read_card_settings(source);
}

bool delete_tree(const fs::path& folder) {
    if (folder.empty())
        return true;
    std::error_code ec;
    bool all = true;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const fs::file_status st = fs::symlink_status(entry, ec);
        if (fs::is_directory(st)) {
            all = delete_tree(entry) && all;
        } else if (!fs::remove(entry, ec)) {
            all = false;
        }
    }
    // The root of a volume cannot go; that is expected.
    fs::remove(folder, ec);
    return all;
}

bool clear_folder(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    bool all = !ec;
    for (const fs::path& entry : entries) {
        if (fs::is_directory(fs::symlink_status(entry, ec)))
            all = delete_tree(entry) && all;
        else
            all = fs::remove(entry, ec) && all;
    }
    return all;
}

namespace {

// Flushes the folder open on fd to the card; a file system that cannot flush a folder by itself
// (EINVAL) has it flushed with the whole file system.
bool flush_folder(int fd, const fs::path& name, std::string* error) {
    if (::fsync(fd) != 0 && errno != EINVAL)
        return fail(error, "cannot write " + name.string() + " to the card: " + std::strerror(errno));
    return true;
}

// A folder below the card's folder open on top, made when it is not there; never through a link.
plat::UniqueFd card_folder(int top, const fs::path& root, const char* name, std::string* error) {
    if (::mkdirat(top, name, 0777) != 0 && errno != EEXIST) {
        fail(error, "cannot create " + (root / name).string() + ": " + std::strerror(errno));
        return {};
    }
    plat::UniqueFd fd(::openat(top, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd)
        fail(error, "cannot create " + (root / name).string() + ": " + std::strerror(errno));
    return fd;
}

} // namespace

bool restore_card(const fs::path& root, const std::optional<std::string>& saved,
                  std::string_view default_body, std::string* error) {
    plat::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top)
        return fail(error, "cannot open " + root.string() + ": " + std::strerror(errno));
    const plat::UniqueFd blackbox = card_folder(top.get(), root, "blackbox", error);
    if (!blackbox)
        return false;
    const plat::UniqueFd setup = card_folder(top.get(), root, "setup", error);
    if (!setup)
        return false;
    const fs::path ini_name = root / "setup" / "setup.ini";
    // An empty file counts as nothing kept: the recorder needs its settings.
    const std::string_view body = saved && !saved->empty() ? std::string_view(*saved) : default_body;
    {
        plat::UniqueFd ini(
            ::openat(setup.get(), "setup.ini", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!ini)
            return fail(error, "cannot write " + ini_name.string() + ": " + std::strerror(errno));
        // Told as put back only once it reached the card: the file, its folders and the file system
        // flushed.
        if (!plat::write_all(ini.get(), body) || ::fsync(ini.get()) != 0) {
            const int why = errno;
            return fail(error, "cannot write " + ini_name.string() + " to the card: " + std::strerror(why));
        }
        if (!ini.close_checked())
            return fail(error, "cannot write " + ini_name.string() + " to the card: " + std::strerror(errno));
    }
    if (!flush_folder(setup.get(), root / "setup", error) ||
        !flush_folder(blackbox.get(), root / "blackbox", error) || !flush_folder(top.get(), root, error))
        return false;
    if (::syncfs(top.get()) != 0)
        return fail(error, "cannot write the card's file system: " + std::string(std::strerror(errno)));
    // Read back as the card now has it, not as this program's cache keeps it.
    plat::UniqueFd back(::openat(setup.get(), "setup.ini", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!back)
        return fail(error, "cannot read " + ini_name.string() + " back: " + std::strerror(errno));
    ::posix_fadvise(back.get(), 0, 0, POSIX_FADV_DONTNEED);
    std::string read_back;
    if (!plat::read_from_start(back.get(), [&](const char* block, std::size_t n) {
            if (read_back.size() <= body.size())
                read_back.append(block, n);
            return true;
        }))
        return fail(error, "cannot read " + ini_name.string() + " back: " + std::strerror(errno));
    if (read_back != body)
        return fail(error, ini_name.string() + " read back from the card is not what was written");
    struct stat st {};
    if (::fstatat(top.get(), "blackbox", &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return fail(error, (root / "blackbox").string() + " is not on the card");
    return true;
}

std::vector<std::string> mkfs_layout_arguments(const FormatRequest& request) {
    std::vector<std::string> args{"-F", "32", "-S", "512", "-s", std::to_string(request.cluster_bytes / 512)};
    if (request.volume_serial) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "%08X", static_cast<unsigned>(*request.volume_serial));
        args.push_back("-i");
        args.push_back(serial);
    }
    return args;
}

std::vector<std::string> mkfs_arguments(const fs::path& mkfs, const FormatRequest& request) {
    std::vector<std::string> args{mkfs.string()};
    for (std::string& arg : mkfs_layout_arguments(request))
        args.push_back(std::move(arg));
    if (!request.label.empty()) {
        args.push_back("-n");
        args.push_back(request.label);
    }
    if (request.hidden_sectors != 0) {
        args.push_back("-h");
        args.push_back(std::to_string(request.hidden_sectors));
    }
    args.push_back(request.device.string());
    return args;
}

FatToolFormatter::FatToolFormatter(std::shared_ptr<VolumeService> service, fs::path work_folder)
    : service_(std::move(service)), work_folder_(std::move(work_folder)) {}

bool write_file_system_through_image(int device, std::uint64_t size, const fs::path& work_folder,
                                     const FormatRequest& request, const FatLabel& label,
                                     const std::function<void(int)>& progress, FormatResult& result) {
    std::string& error = result.format_error;
    const std::optional<fs::path> folder = format_work_folder(work_folder, &error);
    if (!folder)
        return false;
    // The file system is made elsewhere: it learns the partition's start from us, as mkfs.fat
    // would from the device itself.
    const std::optional<FatImage> image =
        make_fat_image(*folder, size, label, request.cluster_bytes, partition_start_sectors(request.device),
                       &error, request.volume_serial);
    if (!image)
        return false;
    if (progress)
        progress(3);
    bool touched = false;
    const bool written = write_fat_image(
        *image, device, !request.quick,
        [&](int p) {
            if (progress)
                progress(std::max(3, std::min(p, 96)));
        },
        &touched, &error);
    if (!written && touched)
        result.written = CardWrite::partly_written;
    return written;
}

void close_format(const std::optional<fs::path>& folder, const FormatRequest& request,
                  const std::function<std::optional<std::string>(std::string*)>& serial_now,
                  FormatResult& result) {
    result.mount_failed = !folder;
    result.mounted_at = folder.value_or(fs::path());
    if (!folder)
        return;
    if (result.formatted && request.card && !result.written_serial) {
        result.mounted_other = "it could not be told whether the card mounted after the format is the card "
                               "formatted (the new file system's serial could not be read back)";
    } else if (result.written_serial) {
        std::string why;
        const std::optional<std::string> now = serial_now(&why);
        result.mounted_other = mounted_card_reason(*result.written_serial, now, why);
    }
}

std::optional<fs::path> format_work_folder(const fs::path& given, std::string* error) {
    fs::path folder = given;
    if (folder.empty()) {
        const std::optional<fs::path> cache = plat::cache_home();
        if (!cache) {
            fail(error, "there is no cache folder of the user's own to make the file system in");
            return std::nullopt;
        }
        folder = *cache / kModelName / "format";
    }
    if (!plat::make_private_folder(folder, error))
        return std::nullopt;
    return folder;
}

namespace {

// mkfs.fat on the image file held by card, which it opens by name. Fills result's formatted,
// format_error and written.
void format_image_file(const fs::path& mkfs, const FormatRequest& request, const CardHold& card,
                       const std::function<void(int)>& progress, FormatResult& result) {
    // mkfs.fat tells nothing of its progress: each 100 ms of running moves the bar one step, up to 95
    // (up to 50 when the data area is blanked afterwards).
    const int tool_share = request.quick ? 95 : 50;
    const std::optional<std::string> head_before = card_head(card.fd.get());
    ChildProcess child;
    std::string run_error;
    int rc = -1;
    std::vector<std::string> lines;
    if (child.start(mkfs_arguments(mkfs, request), {}, &run_error)) {
        for (int polls = 1;; ++polls) {
            std::vector<std::string> got = child.read_lines(std::chrono::milliseconds(100));
            lines.insert(lines.end(), got.begin(), got.end());
            if (child.poll())
                break;
            if (progress)
                progress(std::clamp(polls, 2, tool_share));
        }
        rc = child.wait(&lines);
    }
    result.formatted = rc == 0;
    if (rc != 0) {
        result.format_error = rc < 0 ? "mkfs.fat could not be started: " + run_error
                                     : "mkfs.fat failed (exit code " + std::to_string(rc) + ")";
        const std::string line = tool_error_line(lines);
        if (rc > 0 && !line.empty())
            result.format_error = line;
        // Nothing else writes the card while it is held: a change is mkfs.fat's own.
        if (rc > 0 && tool_may_have_written(head_before, card_head(card.fd.get()), lines))
            result.written = CardWrite::partly_written;
        return;
    }
    std::string why;
    // A full format leaves nothing of the old recordings readable: the data area is blanked.
    if (!request.quick && !blank_data_area(card.fd.get(), progress, &why)) {
        result.formatted = false;
        result.written = CardWrite::partly_written;
        result.format_error = "the card could not be blanked: " + why;
    }
}

// The file system made on an image of the block device's size and written through the held
// device. Fills result's formatted, format_error and written.
void format_block_device(const fs::path& work_folder, const FormatRequest& request, const FatLabel& label,
                         const CardHold& card, const std::function<void(int)>& progress,
                         FormatResult& result) {
    const off_t size = ::lseek(card.fd.get(), 0, SEEK_END);
    if (size <= 0) {
        result.format_error =
            "the card's size cannot be read: " + std::string(size < 0 ? std::strerror(errno) : "it is empty");
        return;
    }
    result.formatted = write_file_system_through_image(card.fd.get(), static_cast<std::uint64_t>(size),
                                                       work_folder, request, label, progress, result);
}

} // namespace

FormatResult FatToolFormatter::Format(const FormatRequest& request,
                                      const std::function<void(int)>& progress) {
    FormatResult result;
    const fs::path mkfs = find_program("mkfs.fat");
    // Kept to the end, through the mount afterwards.
    CardLock lock;
    const std::optional<FatLabel> label = open_format(
        request, request.mounted && request.was_mounted, service_.get(),
        [&](std::string* why) {
            return !mkfs.empty() || fail(why, "mkfs.fat (dosfstools) is not installed");
        },
        lock, result);
    if (!label)
        return result;
    if (progress)
        progress(1);
    const bool block = is_block_device(request.device);
    result.written_serial = WriteThroughHold(mkfs, request, *label, block, lock, progress, result);
    // A card left without a sound file system, or one that had none, is not mounted (again). One
    // that another program or a mount held (this format had its lock) is mounted again as it was.
    if (request.mounted && !result.another_card &&
        (result.formatted || (result.written == CardWrite::nothing && request.was_mounted))) {
        std::optional<fs::path> folder;
        if (service_) {
            // The service learns of the new file system only when it looks again (a device written
            // behind its back keeps the old one for it). A refusal leaves the mount to say what is
            // wrong.
            if (result.written != CardWrite::nothing || result.formatted)
                service_->Rescan(request.device, nullptr);
            folder = service_->MountFolder(request.device, &result.mount_error);
        } else {
            fail(&result.mount_error, "there is no disk service to mount it with");
        }
        close_format(
            folder, request, [&](std::string* why) { return CardSerial(request, why); }, result);
    }
    if (result.ok() && progress)
        progress(100);
    return result;
}

std::optional<std::string> FatToolFormatter::WriteThroughHold(const fs::path& mkfs,
                                                              const FormatRequest& request,
                                                              const FatLabel& label, bool block,
                                                              const CardLock& lock,
                                                              const std::function<void(int)>& progress,
                                                              FormatResult& result) {
    // Held from here to the end of the writing and its flush: a second format or a check is refused
    // before it writes. The hold ends when this returns, before anything mounts the card: the
    // kernel's mount claims the device exclusively too, and would be refused while it is held.
    const CardHold card = hold_card(request.device, lock);
    if (!card.held()) {
        result.in_use = card.in_use;
        result.format_error = card.error;
        return std::nullopt;
    }
    // The card asked about, or nothing: another card put in while it was released is read here,
    // through the hold, before anything is written to it.
    if (request.card) {
        if (std::string other = held_card_change_reason(card.fd.get(), *request.card); !other.empty()) {
            result.another_card = true;
            result.format_error = std::move(other);
            return std::nullopt;
        }
    }
    if (progress)
        progress(2);
    if (block) {
        format_block_device(work_folder_, request, label, card, progress, result);
    } else {
        // dosfstools 4.2 refuses every label beyond ASCII: such a label is written afterwards.
        FormatRequest tool_request = request;
        if (!label.ascii())
            tool_request.label.clear();
        format_image_file(mkfs, tool_request, card, progress, result);
    }
    // The image a block device got carries its label in its code page already.
    result.labelled = !result.formatted || label.ascii() || block ||
                      write_label_bytes(card.fd.get(), label, &result.label_error);
    if (::fsync(card.fd.get()) != 0 && errno != EINVAL && result.formatted) {
        result.formatted = false;
        result.written = CardWrite::partly_written;
        result.format_error = std::string("the card could not be written: ") + std::strerror(errno);
    }
    if (!result.formatted)
        return std::nullopt;
    // What the card now holds, read through the hold before it ends: the mount afterwards is held
    // against it.
    return read_volume_serial(card.fd.get(), nullptr);
}

bool FatToolFormatter::SetLabel(const FormatRequest& request, std::string* error) {
    std::string why;
    const std::optional<FatLabel> label = plan_fat_label(request.label, &why);
    if (!label)
        return fail(error, why);
    if (!label->ascii()) {
        plat::UniqueFd fd(::open(request.device.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.get() < 0)
            return fail(error, "cannot open " + request.device.string() + ": " + std::strerror(errno));
        return write_label_bytes(fd.get(), *label, error);
    }
    const fs::path tool = find_program("fatlabel");
    if (tool.empty())
        return fail(error, "fatlabel (dosfstools) is not installed");
    std::vector<std::string> lines;
    // "--": a label such as "-r" is a label, not an option.
    const int rc = run_program({tool.string(), "--", request.device.string(), label->text}, &lines, error);
    if (rc != 0)
        return fail(error,
                    "fatlabel failed" + (lines.empty() ? std::string() : ": " + tool_error_line(lines)));
    return true;
}

std::optional<CardMount> FatToolFormatter::MountCard(const FormatRequest& request, std::string* error) {
    if (!service_)
        return VolumeFormatter::MountCard(request, error);
    return service_->MountToRead(request.device, error);
}

bool FatToolFormatter::ReleaseCard(const FormatRequest& request, std::string* error) {
    return !service_ || service_->Unmount(request.device, error);
}

std::optional<std::string> FatToolFormatter::ReadLabel(const FormatRequest& request) {
    plat::UniqueFd fd(::open(request.device.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return std::nullopt;
    const std::optional<std::string> bytes = read_fat_label(fd.get(), nullptr);
    if (!bytes)
        return std::nullopt;
    const std::optional<FatLabel> label = plan_fat_label(request.label, nullptr);
    return decode_code_page(*bytes, label ? label->code_page : kLabelCodePages[0]);
}

} // namespace card
