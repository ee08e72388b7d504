#pragma once
// Starting a downloaded installer as a program of its own: no arguments, no shell, detached from
// the update checker so that it outlives it.
//
// The bytes checked are the bytes that run: the installer is copied once into a sealed memory file
// (nobody, the user's own processes included, can change, grow or shrink it afterwards), its
// signature is checked on that copy and that copy is what starts. What happens to the downloaded
// file meanwhile (renamed, replaced, rewritten in place) does not reach what runs.

#include <filesystem>

// Copies the installer into a sealed memory file and returns its descriptor (the caller owns it); -1
// when it cannot be had: a link, not a plain file (a FIFO, a device, a folder: refused at once,
// never waited on), larger than max_bytes, or a copy that cannot be made or sealed. The file is
// opened once, never through a link, and read from its start.
int open_installer(const std::filesystem::path& installer, long long max_bytes);

// Runs exactly the open file fd (a copy made by open_installer) with no arguments, in the folder of
// installer, whose name it is given as its program name. False when it cannot be started (not a
// program, no rights).
bool start_installer(int fd, const std::filesystem::path& installer);
