#pragma once
// A download's file in the folder it is meant for, held by its descriptor. The bytes go to a
// plat::NewFile (a temporary beside the name); the file appears under its name only when its commit
// renames it there, and a download that fails or stops removes the temporary, so the folder (a
// recorder card, the download folder) is left as it was.
//
// Everything happens relative to the held folder: when the folder is moved or its card mounted
// again meanwhile, the temporary is still removed from where it really is, and nothing is renamed
// into a folder that no longer stands under its name.

#include "platform/folders/held_folder.h"
#include "platform/ini/atomic_file.h"

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The folder's path still leads to the folder held.
bool still_in_place(const plat::HeldFolder& folder);

// The names in the folder, without "." and "..", listed through the held descriptor; none when the
// folder cannot be listed to its end.
std::optional<std::vector<std::string>> entry_names(const plat::HeldFolder& folder);

// Opens the download's temporary for the name in the folder, after removing the temporaries of any
// name that killed downloads (or other writers of this user's) left there. False when it cannot be
// made.
bool open_download(plat::NewFile& file, const plat::HeldFolder& folder, std::string_view name);

// Commits the download: flushes its bytes to the medium, renames the file to its name, replacing a
// file of that name, then flushes the folder. A stop (when given) counts until the rename: one asked
// before the commit ends it before the flush (which takes seconds on a slow card, for a file that
// would then be removed), and one asked during the flush is looked at once it is over. A stopped or
// failed commit removes the temporary, so the folder keeps what it held. Once renamed, the file is
// in place whatever is asked after. Failed also when the folder no longer stands under its path.
plat::NewFile::Committed commit_download(plat::NewFile& file, const plat::HeldFolder& folder,
                                         const std::atomic<bool>* stop = nullptr);
