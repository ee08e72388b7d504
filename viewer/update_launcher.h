#pragma once
// Starting the update checker Ombrel: its command line and the launcher that starts it from the
// viewer's own folder without a shell and without waiting for it.

#include "platform/drives/drive.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/held_folder.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Starts a program of a held folder with one argument. Tests put a fake in its place.
class UpdateLauncher {
public:
    virtual ~UpdateLauncher() = default;
    // False when the program could not be started, with the reason (naming the file) in why.
    virtual bool Start(const plat::HeldFolder& folder, const std::string& name, const std::string& argument,
                       std::string* why) = 0;
};

// Starts the program as a process of its own (detached: the viewer neither waits for it nor leaves
// it behind as a zombie): the file open_program judged, through start_program. The argument reaches
// it as one argv entry, never through a shell.
class ProcessUpdateLauncher : public UpdateLauncher {
public:
    bool Start(const plat::HeldFolder& folder, const std::string& name, const std::string& argument,
               std::string* why) override;
};

// The largest program open_program takes.
inline constexpr std::uint64_t kMaxProgramBytes = 256ull << 20;

// The program name in folder, opened through the held descriptor and judged as every file read from
// there (HeldFolder::open_file: a plain file, not a link, of this user or root, closed to others'
// writes, in a folder where no other user can replace it). Empty, with the reason in why, otherwise.
plat::UniqueFd open_program(const plat::HeldFolder& folder, std::string_view name, std::string* why);

// Starts the very file open as program (execveat through its descriptor, never found again by
// name), detached, with argv {name, argument}. False, with the reason in why, when no process could
// be made or the file could not be run (not executable, not a program).
bool start_program(const plat::UniqueFd& program, const std::string& name, const std::string& argument,
                   std::string* why);

// "v=" and the four version numbers' digits, a line feed, and "dr=" with the letter of each drive
// found and a line feed (the version numbers come from get_file_version's two words).
std::string update_checker_arguments(std::uint32_t version_ms, std::uint32_t version_ls,
                                     const std::vector<plat::Drive>& found);
