/*
 * Builds a FAT32 file system away from the card and then copies it on. make_tool_file opens an
 * unnamed file, or failing that a prefixed named one. make_fat_image sizes that file to the card,
 * has mkfs.fat format it through a path, writes a non-ASCII label itself and records where the
 * structures end through fat32_metadata_end. write_fat_image copies the image up to that end onto
 * the device, zeros the rest through zero_range on a full format, and writes the real boot sector
 * last. FatImage owns the descriptor and any name, and unlinks the name when destroyed.
 */
#include "fat_image.h"

#include "card_error.h"
#include "card_format.h"
#include "child_process.h"
#include "volume_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

// The descriptor closes before a still-named file is unlinked. An unnamed image has an empty path
// and vanishes with its descriptor.
FatImage::~FatImage() {
    fd_.reset();
    if (!path_.empty())
        ::unlink(path_.c_str());
}

// The moved-from image is left with an empty path, so its destructor unlinks nothing.
FatImage::FatImage(FatImage&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})), metadata_end_(other.metadata_end_) {}

std::optional<std::uint64_t> fat32_metadata_end(int fd, std::uint64_t size, std::string* error) {
    unsigned char boot[512];
    if (!read_at(fd, 0, boot, sizeof boot, error))
        return std::nullopt;
    // The boot sector holds bytes per sector at offset 11, sectors per cluster at 13, reserved
    // sectors at 14, the FAT count at 16 and sectors per FAT at 36. With 512-byte sectors, 64 per
    // cluster, 32 reserved and 2 FATs of 7,600 sectors, first_data is 15,232 and end is (15,232 +
    // 64) × 512 = 7,831,552 bytes.
    const std::uint64_t sector = le16(&boot[11]);
    const std::uint64_t per_cluster = boot[13];
    const std::uint64_t first_data = le16(&boot[14]) + std::uint64_t(boot[16]) * le32(&boot[36]);
    const std::uint64_t end = std::min<std::uint64_t>(size, (first_data + per_cluster) * sector);
    // end <= sector also refuses a volume whose structures would not reach past the boot sector.
    if (boot[510] != 0x55 || boot[511] != 0xAA || sector == 0 || end <= sector) {
        fail(error, "there is no FAT32 file system on it");
        return std::nullopt;
    }
    return end;
}

std::uint32_t partition_start_sectors(const fs::path& device) {
    struct stat st {};
    // Anything but a block device gives 0.
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode))
        return 0;
    // sysfs names the device by major:minor, and its start file holds the partition's first
    // sector. A whole disk has no such file, so the read fails and 0 is returned.
    const fs::path start = fs::path("/sys/dev/block") /
                           (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) /
                           "start";
    std::ifstream in(start);
    unsigned long long sectors = 0;
    // A value beyond 32 bits also gives 0, because the FAT field for hidden sectors is 32 bits
    // wide.
    if (!(in >> sectors) || sectors > 0xFFFFFFFFull)
        return 0;
    return static_cast<std::uint32_t>(sectors);
}

namespace {

constexpr const char* kImagePrefix = "card-";
constexpr const char* kImageSuffix = ".img";

// Images of formats that were killed before they ended: nothing else writes this folder.
void remove_stale_images(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The size check, name.size() > 9, needs at least one character between "card-" (5
        // characters) and ".img" (4 characters).
        if (name.rfind(kImagePrefix, 0) == 0 && name.size() > 9 &&
            name.compare(name.size() - 4, 4, kImageSuffix) == 0 && it->is_regular_file(ec))
            fs::remove(it->path(), ec);
    }
}

std::string folder_problem(const fs::path& folder, int err) {
    if (err == ENOSPC || err == EDQUOT || err == EFBIG)
        return "no room for the new file system in " + folder.string() + ": " + std::strerror(err);
    return "the new file system cannot be made in " + folder.string() + ": " + std::strerror(err);
}

} // namespace

ToolFile make_tool_file(const fs::path& folder) {
    remove_stale_images(folder);
    ToolFile file;
    // O_TMPFILE makes a file with no name in the folder. The /proc path lets mkfs.fat open it all
    // the same.
    file.fd.reset(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    file.tool_path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(file.fd.get());
    // Only these errno values mean the folder cannot hold unnamed files. Any other failure is
    // returned as it is, with no descriptor.
    if (file.fd.get() < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A folder whose file system has no unnamed files.
        std::string name = (folder / (std::string(kImagePrefix) + "XXXXXX" + kImageSuffix)).string();
        // mkostemps fills in the XXXXXX and keeps the 4-character suffix ".img".
        file.fd.reset(::mkostemps(name.data(), 4, O_CLOEXEC));
        if (file.fd.get() >= 0)
            file.name = file.tool_path = name;
    }
    return file;
}

std::optional<FatImage> make_fat_image(const fs::path& folder, std::uint64_t size, const FatLabel& label,
                                       unsigned cluster_bytes, std::uint32_t hidden_sectors,
                                       std::string* error, std::optional<std::uint32_t> volume_serial) {
    const fs::path mkfs = find_program("mkfs.fat");
    if (mkfs.empty()) {
        fail(error, "mkfs.fat (dosfstools) is not installed");
        return std::nullopt;
    }
    FatImage image;
    ToolFile file = make_tool_file(folder);
    image.fd_ = std::move(file.fd);
    image.path_ = file.name;
    const fs::path tool_path = file.tool_path;
    // folder_problem turns errno into the reason, for example a full disk or a missing folder.
    if (!image.fd_) {
        fail(error, folder_problem(folder, errno));
        return std::nullopt;
    }
    // Extending the empty file to the card's size writes no data, so the image stays sparse.
    if (::ftruncate(image.fd_.get(), static_cast<off_t>(size)) != 0) {
        fail(error, folder_problem(folder, errno));
        return std::nullopt;
    }
    FormatRequest request;
    request.device = tool_path;
    request.cluster_bytes = cluster_bytes;
    request.hidden_sectors = hidden_sectors;
    request.volume_serial = volume_serial;
    // mkfs.fat (dosfstools 4.2) takes labels in ASCII only: one beyond it is written afterwards.
    request.label = label.ascii() ? label.text : std::string();
    std::vector<std::string> lines;
    std::string why;
    // mkfs.fat writes through tool_path. A negative rc means it did not start; any other non-zero
    // value is its exit code.
    const int rc = run_program(mkfs_arguments(mkfs, request), &lines, &why);
    // Nothing needs a name any more: the image lives on through its descriptor only.
    if (!image.path_.empty())
        ::unlink(image.path_.c_str());
    image.path_.clear();
    if (rc != 0) {
        const std::string line = tool_error_line(lines);
        fail(error, rc < 0
                        ? "mkfs.fat could not be started: " + why
                        : (line.empty() ? "mkfs.fat failed (exit code " + std::to_string(rc) + ")" : line));
        return std::nullopt;
    }
    // A label beyond ASCII is written into the image only after mkfs.fat is done.
    if (!label.ascii() && !write_fat_label(image.fd_.get(), label.bytes, error))
        return std::nullopt;
    // The image is read again both to confirm FAT32 and to learn where its structures end. A null
    // error is passed because the message here is a fixed one.
    const std::optional<std::uint64_t> end = fat32_metadata_end(image.fd_.get(), size, nullptr);
    if (!end) {
        fail(error, "mkfs.fat made no FAT32 file system");
        return std::nullopt;
    }
    image.metadata_end_ = *end;
    return image;
}

bool zero_range(int fd, std::uint64_t offset, std::uint64_t size, std::string* error) {
    if (size == 0)
        return true;
    struct stat st {};
    // A block device tries BLKZEROOUT and a file tries punching a hole. If that call fails, zeros
    // are written 1 MiB at a time.
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        std::uint64_t range[2] = {offset, size};
        if (::ioctl(fd, BLKZEROOUT, range) == 0)
            return true;
    } else if (::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                           static_cast<off_t>(size)) == 0) {
        return true;
    }
    std::vector<unsigned char> zeros(1 << 20);
    while (size > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros.size()));
        if (!write_at(fd, offset, zeros.data(), n, error))
            return false;
        offset += n;
        size -= n;
    }
    return true;
}

bool write_fat_image(const FatImage& image, int device, bool full, const std::function<void(int)>& progress,
                     bool* touched, std::string* error) {
    auto say = [&](int p) {
        if (progress)
            progress(p);
    };
    // Both sizes come from seeking to the end, which works for the device and for the image file
    // alike.
    const off_t device_size = ::lseek(device, 0, SEEK_END);
    const off_t image_size = ::lseek(image.fd(), 0, SEEK_END);
    if (device_size < 0 || image_size < 0 || device_size < image_size)
        return fail(error, "the card is smaller than the file system made for it");
    unsigned char boot[512];
    if (!read_at(image.fd(), 0, boot, sizeof boot, error))
        return false;
    // A device that refuses the very first write has not been changed.
    const unsigned char blank[512] = {};
    std::string why;
    if (!write_at(device, 0, blank, sizeof blank, &why))
        return fail(error, "the card could not be written: " + why);
    *touched = true;
    // The structures, zeros included: the old FATs must not survive under the new boot sector.
    std::vector<unsigned char> block(1 << 20);
    // The image is copied from byte 512 to metadata_end in 1 MiB blocks. Its boot sector, already
    // held in boot, waits until the end.
    for (std::uint64_t at = sizeof boot; at < image.metadata_end();) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(image.metadata_end() - at, block.size()));
        if (!read_at(image.fd(), at, block.data(), n, error))
            return false;
        if (!write_at(device, at, block.data(), n, &why))
            return fail(error, "the card could not be written: " + why);
        at += n;
    }
    say(5);
    if (full) {
        // In steps, so that the bar moves while a large card is blanked.
        const std::uint64_t start = image.metadata_end();
        const std::uint64_t total = static_cast<std::uint64_t>(device_size) - start;
        // Each step is a ninetieth of the rest, but at least 64 MiB. For example, 9,000 MiB after
        // the structures gives 100 MiB steps, and the bar moves from 5 to 95 in 90 calls.
        const std::uint64_t step = std::max<std::uint64_t>(total / 90, 64ull << 20);
        for (std::uint64_t done = 0; done < total;) {
            const std::uint64_t n = std::min(step, total - done);
            if (!zero_range(device, start + done, n, &why))
                return fail(error, "the card could not be written: " + why);
            done += n;
            say(5 + static_cast<int>(done * 90 / total));
        }
    }
    // EINVAL from fsync is accepted, as a descriptor that does not support syncing returns it.
    if (::fsync(device) != 0 && errno != EINVAL)
        return fail(error, std::string("the card could not be written: ") + std::strerror(errno));
    // The real boot sector replaces the blank one only after everything else is on the device and
    // synced. A second sync settles it before 96 is reported.
    if (!write_at(device, 0, boot, sizeof boot, &why) || (::fsync(device) != 0 && errno != EINVAL))
        return fail(error, "the card could not be written: " + (why.empty() ? std::strerror(errno) : why));
    say(96);
    return true;
}

} // namespace card
