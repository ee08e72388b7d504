#pragma once
// Starting the update checker Ombrel: its command line and the launcher that starts it beside the
// viewer without a shell and without waiting for it.

#include "platform/drives/drive.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Starts a program with one argument. Tests put a fake in its place.
class UpdateLauncher {
public:
    virtual ~UpdateLauncher() = default;
    // False when the program could not be started.
    virtual bool Start(const std::filesystem::path& program, const std::string& argument) = 0;
};

// Starts the program as a process of its own (detached: the viewer neither waits for it nor leaves
// it behind as a zombie). The argument reaches it as one argv entry, never through a shell.
class ProcessUpdateLauncher : public UpdateLauncher {
public:
    bool Start(const std::filesystem::path& program, const std::string& argument) override;
};

// "v=" and the four version numbers' digits, a line feed, and "dr=" with the letter of each drive
// found and a line feed (the version numbers come from get_file_version's two words).
std::string update_checker_arguments(std::uint32_t version_ms, std::uint32_t version_ls,
                                     const std::vector<plat::Drive>& found);

// The update checker beside the viewer's own executable.
std::filesystem::path update_checker_path();
