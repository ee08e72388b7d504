// VolumeService: releases a mounted volume and mounts it again for the user, as the desktop's disk
// service does; the format and the check hold the card unmounted while a tool works on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace card {

// A card's file system mounted for this program to read, and by whom: a mount someone else made
// (the desktop, another program) is theirs, and this program never releases it.
struct CardMount {
    std::filesystem::path folder;
    bool mounted_here = false; // this call mounted it
};

class VolumeService {
public:
    virtual ~VolumeService() = default;
    virtual bool Unmount(const std::filesystem::path& device, std::string* error) = 0;
    virtual bool Mount(const std::filesystem::path& device, std::string* error) = 0;
    // Mounts the volume (or finds where it already is) and says on which folder (empty when that is
    // not known); nullopt with the reason.
    virtual std::optional<std::filesystem::path> MountFolder(const std::filesystem::path& device,
                                                             std::string* error) = 0;
    // The same for reading the card before a format: where it is mounted and whether this call
    // mounted it; nullopt with the reason.
    virtual std::optional<CardMount> MountToRead(const std::filesystem::path& device, std::string* error) = 0;
    // Has the service look at the device again, after it was written behind its back (a new file
    // system it would not otherwise know); a service that always looks answers true.
    virtual bool Rescan(const std::filesystem::path&, std::string*) { return true; }
};

} // namespace card
