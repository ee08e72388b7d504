// UDisksClient: the desktop's disk service (UDisks2) over D-Bus. A normal user cannot write a
// card's block device; the service unmounts, formats, checks and mounts it for them, and polkit
// decides whether they are asked to authenticate. A refusal is a failure like any other.
#pragma once

#include "volume_service.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace card {

// The reason a call gives when the card's device is gone (the card was pulled out).
std::string card_gone_reason(const std::filesystem::path& device);
// The reason a call gives when the service knows no file system on the device (wiped, raw, or a
// card that had one and was pulled out: the service drops it with the card).
std::string no_file_system_reason();

class UDisksClient : public VolumeService {
public:
    // bus_address: a D-Bus address; empty for the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
    explicit UDisksClient(QString bus_address = {});

    // VolumeService. Unmounting a volume that is not mounted, or a device that holds no file system
    // (the service knows no Filesystem interface on it), succeeds: nothing holds the card. Mounting
    // one that is mounted succeeds.
    bool Unmount(const std::filesystem::path& device, std::string* error) override;
    bool Mount(const std::filesystem::path& device, std::string* error) override;
    // Filesystem.Mount: the folder the service mounted the volume on, or the one it already is on
    // (empty when the service does not say).
    std::optional<std::filesystem::path> MountFolder(const std::filesystem::path& device,
                                                     std::string* error) override;
    // Filesystem.Mount as well; a volume already mounted (the service answers AlreadyMounted) is
    // someone else's: not mounted here.
    std::optional<CardMount> MountToRead(const std::filesystem::path& device, std::string* error) override;

    // The service's version ("2.9.4"); nullopt with the reason when it cannot be read.
    std::optional<std::string> Version(std::string* error);
    // The device's size in bytes (Block.Size); nullopt with the reason.
    std::optional<std::uint64_t> Size(const std::filesystem::path& device, std::string* error);

    struct FormatOptions {
        std::string label;                  // none when empty
        std::vector<std::string> mkfs_args; // "mkfs-args", which the service takes from 2.10 on
        bool erase = false;                 // "erase" "zero": every byte of the device written
    };
    // Block.Format "vfat". tick is called about every 100 ms while the service works. On failure
    // error_name (when given) receives the D-Bus error's name.
    bool Format(const std::filesystem::path& device, const FormatOptions& options,
                const std::function<void()>& tick, std::string* error, std::string* error_name = nullptr);
    // Block.OpenDevice: a descriptor of the device, opened by the service ("r" or "rw") with the
    // extra open flags (O_EXCL: for this caller alone); -1 with the reason when refused. ask_user
    // false: polkit asks the user nothing, it only answers (a grant the user gave a moment ago
    // holds). The caller closes it.
    // error_name (when given) receives the D-Bus error's name of a refusal.
    int OpenDevice(const std::filesystem::path& device, const char* mode, std::string* error, int flags = 0,
                   bool ask_user = true, std::string* error_name = nullptr);
    // Block.IdUUID: the identity the service read from the device's file system (for FAT its volume
    // serial, "1A2B-3C4D"); "" when it knows none; nullopt with the reason.
    std::optional<std::string> IdUUID(const std::filesystem::path& device, std::string* error);
    // What the service tells of the card in the device and of the drive it is in, without the device
    // being opened: the drive's Id, Serial, WWN and Model (for a card in a slot of its own, the
    // card's), the Block's Size, and the file system it probed (IdType, IdVersion, IdLabel, IdUUID),
    // as one text that starts with kServiceFactsMark; nullopt with the reason.
    std::optional<std::string> MediumFacts(const std::filesystem::path& device, std::string* error);
    // Block.IdLabel: the volume label the service read from the device's file system ("" for none);
    // nullopt with the reason.
    std::optional<std::string> IdLabel(const std::filesystem::path& device, std::string* error);
    // Block.Rescan: the service probes the device again. A file system written through a device it
    // opened stays unknown to it until then.
    bool Rescan(const std::filesystem::path& device, std::string* error) override;
    // Filesystem.Check and Filesystem.Repair: whether the file system is consistent (repaired);
    // nullopt with the reason when the service could not do it.
    std::optional<bool> Check(const std::filesystem::path& device, std::string* error);
    std::optional<bool> Repair(const std::filesystem::path& device, std::string* error);

private:
    // The first of the volume's mount points (Filesystem.MountPoints); nullopt with the reason.
    std::optional<std::filesystem::path> MountPoint(const std::filesystem::path& device, std::string* error);
    // A Filesystem method answering with a boolean.
    std::optional<bool> CallForAnswer(const std::filesystem::path& device, const char* method,
                                      std::string* error);

    QString bus_address_;
};

// The reason a D-Bus error from the service gives, in plain words; polkit's refusals say so.
std::string udisks_error_text(const QString& name, const QString& message);

// Whether a D-Bus error's name is polkit's refusal (NotAuthorized, NotAuthorizedCanObtain,
// NotAuthorizedDismissed).
bool is_authorisation_refusal(std::string_view error_name);

} // namespace card
