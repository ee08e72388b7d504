// VolumeService: releases a mounted volume and mounts it again for the user, as the desktop's disk
// service does; the format and the check hold the card unmounted while a tool works on it.
#pragma once

#include <filesystem>
#include <string>

namespace card {

class VolumeService {
public:
    virtual ~VolumeService() = default;
    virtual bool Unmount(const std::filesystem::path& device, std::string* error) = 0;
    virtual bool Mount(const std::filesystem::path& device, std::string* error) = 0;
};

} // namespace card
