#pragma once
// Starting a downloaded installer as a program of its own: no arguments, no shell, detached from
// the update checker so that it outlives it.

#include <filesystem>

// Opens the installer for checking and starting: never through a link, a plain file only; -1 when it
// cannot be had. The caller owns the descriptor.
int open_installer(const std::filesystem::path& installer);

// Makes the open file executable for its owner and runs exactly that open file (not whatever its name
// leads to by now), in its folder. False when it cannot be started (not a program, no rights).
bool start_installer(int fd, const std::filesystem::path& installer);

// The same for a file given by name, opened once with open_installer.
bool start_installer(const std::filesystem::path& installer);
