// VolumeService: releases a mounted volume and mounts it again for the user, as the desktop's disk
// service does; the format and the check hold the card unmounted while a tool works on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace card {

class VolumeService {
public:
    virtual ~VolumeService() = default;
    virtual bool Unmount(const std::filesystem::path& device, std::string* error) = 0;
    virtual bool Mount(const std::filesystem::path& device, std::string* error) = 0;
    // Mounts the volume (or finds where it already is) and says on which folder (empty when that is
    // not known); nullopt with the reason.
    virtual std::optional<std::filesystem::path> MountFolder(const std::filesystem::path& device,
                                                             std::string* error) = 0;
};

} // namespace card
