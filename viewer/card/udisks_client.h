// UDisksClient: the desktop's disk service (UDisks2) over D-Bus. A normal user cannot write a
// card's block device; the service unmounts, formats, checks and mounts it for them, and polkit
// decides whether they are asked to authenticate. A refusal is a failure like any other.
#pragma once

#include "volume_service.h"

#include <QString>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace card {

class UDisksClient : public VolumeService {
public:
    // bus_address: a D-Bus address; empty for the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
    explicit UDisksClient(QString bus_address = {});

    // VolumeService. Unmounting a volume that is not mounted, and mounting one that is, succeed.
    bool Unmount(const std::filesystem::path& device, std::string* error) override;
    bool Mount(const std::filesystem::path& device, std::string* error) override;

    // Block.Format "vfat", with the label when one is given. tick is called about every 100 ms
    // while the service works.
    bool Format(const std::filesystem::path& device, const std::string& label,
                const std::function<void()>& tick, std::string* error);
    // Block.OpenDevice: a descriptor of the device, opened by the service ("r" or "rw"); -1 with
    // the reason when refused. The caller closes it.
    int OpenDevice(const std::filesystem::path& device, const char* mode, std::string* error);
    // Filesystem.Check and Filesystem.Repair: whether the file system is consistent (repaired);
    // nullopt with the reason when the service could not do it.
    std::optional<bool> Check(const std::filesystem::path& device, std::string* error);
    std::optional<bool> Repair(const std::filesystem::path& device, std::string* error);

private:
    // A Filesystem method answering with a boolean.
    std::optional<bool> CallForAnswer(const std::filesystem::path& device, const char* method,
                                      std::string* error);

    QString bus_address_;
};

// The reason a D-Bus error from the service gives, in plain words; polkit's refusals say so.
std::string udisks_error_text(const QString& name, const QString& message);

} // namespace card
