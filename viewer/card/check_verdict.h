// What a check of the card saw, as either route reports it (fsck.fat run on the card, or the disk
// service's Check and Repair), and the one judgement of it: the closing lines of the check page
// and whether the check did its work.
#pragma once

#include <string>
#include <vector>

namespace card {

// One look fsck.fat took at the card.
struct FsckLook {
    enum class State {
        not_run,        // it could not be run, or the service could not run it
        unreadable,     // it stopped because the card could not be read (removed, failing)
        incomplete,     // it stopped before it had gone through the whole volume
        clean,          // nothing wrong (a complaint about a label of this program's own is nothing)
        backup_differs, // nothing wrong but the boot sector's backup, which a repair does not change
        faulty,         // it named faults
    };
    State state = State::not_run;
    std::string why; // not_run, incomplete: the reason; faulty: the first fault ("" when unnamed)
};

// The repair after a look that found faults.
enum class RepairRun {
    none,      // none was run (the user did not ask to correct errors)
    in_check,  // the look itself corrected what it found (fsck.fat -a on the card)
    done,      // the service answered that it was done
    changed,   // the service answered a failure, but the tool reported that it changed the volume
    ended,     // the service answered a failure quoting warnings alone: what it did is not known
    failed,    // it could not be done
    card_lost, // it stopped because the card could not be read any more (removed while it ran)
};

struct CheckSeen {
    bool correct_errors = true;
    FsckLook check; // the first look
    RepairRun repair = RepairRun::none;
    std::string repair_why; // what the service answered, for changed and failed
    FsckLook after;         // the look after a repair; not_run when it could not be taken
    // The files the repair (or the correcting look) cut short or removed.
    std::vector<std::string> cut_files;
};

struct CheckVerdict {
    bool ok = false; // the check ran to its end (errors found and corrected included)
    std::vector<std::string> lines;
};

CheckVerdict judge_check(const CheckSeen& seen);

} // namespace card
