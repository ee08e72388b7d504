/*
 * Turns what a check saw into the check page's closing lines and an ok flag. judge_check decides
 * on the first look alone unless that look found faults, then on how the repair went, and hands a
 * repair that ran to judge_repaired, which judges the second look.
 */
#include "check_verdict.h"

#include "fsck_output.h"

namespace card {

namespace {

constexpr const char* kBackupDiffers =
    "The boot sector's backup differs from the boot sector; a repair does not change this, a format does.";
constexpr const char* kUnreadable = "The card could not be read: it may have been removed.";

// The look after a repair that ran.
CheckVerdict judge_repaired(const CheckSeen& seen) {
    CheckVerdict v;
    // False only when no second look was taken; cut files are then left unreported.
    bool looked = true;
    switch (seen.after.state) {
    case FsckLook::State::clean:
        // ok only when the look after the repair is clean; every other outcome there leaves it
        // false.
        v.ok = true;
        v.lines.push_back("Errors were found and repaired.");
        break;
    case FsckLook::State::unreadable:
        v.lines.push_back("Errors were found and the repair ran, but the card could not be read afterwards: "
                          "it may have been removed.");
        break;
    case FsckLook::State::backup_differs:
    case FsckLook::State::faulty:
    case FsckLook::State::incomplete:
        v.lines.push_back(with_reason("Errors remain after the repair", seen.after.why));
        break;
    case FsckLook::State::not_run:
        looked = false;
        // ended means the service quoted only warnings, so this line does not claim the volume was
        // changed; in_check, done and changed do claim it, and only changed adds what the service
        // answered.
        if (seen.repair == RepairRun::ended) {
            v.lines.push_back(
                with_reason("Errors were found and the repair ended, but the card could not be checked again",
                            seen.after.why));
        } else {
            v.lines.push_back(with_reason(
                "Errors were found and the repair changed the volume, but it could not be checked again",
                seen.after.why));
            if (seen.repair == RepairRun::changed)
                v.lines.push_back(with_reason("What the repair reported", seen.repair_why));
        }
        break;
    }
    // What the repair cut, whether or not it mended everything.
    if (looked) {
        if (const std::string cut = cut_files_sentence(seen.cut_files); !cut.empty())
            v.lines.push_back(cut);
    }
    return v;
}

} // namespace

CheckVerdict judge_check(const CheckSeen& seen) {
    CheckVerdict v;
    switch (seen.check.state) {
    // Both are failures to finish, so ok stays false and no repair is judged.
    case FsckLook::State::not_run:
    case FsckLook::State::incomplete:
        v.lines.push_back(with_reason("The check could not be done", seen.check.why));
        return v;
    case FsckLook::State::unreadable:
        v.lines.push_back(kUnreadable);
        return v;
    case FsckLook::State::clean:
        v.ok = true;
        v.lines.push_back("The file system is consistent.");
        return v;
    // Counted as done: only a format changes the backup, so no repair is tried and the check has
    // done its work.
    case FsckLook::State::backup_differs:
        v.ok = true;
        v.lines.push_back(kBackupDiffers);
        return v;
    case FsckLook::State::faulty:
        break;
    }
    switch (seen.repair) {
    case RepairRun::none:
        // With correct_errors off, faults found and left alone are a finished check (ok); with it
        // on, no repair run means the repair could not be done (not ok).
        v.ok = !seen.correct_errors;
        v.lines.push_back(seen.correct_errors ? "Errors were found; the repair could not be done."
                                              : "Errors were found; they were not corrected.");
        return v;
    case RepairRun::failed:
        v.lines.push_back(with_reason("Errors were found; the repair could not be done", seen.repair_why));
        return v;
    case RepairRun::card_lost:
        // As a check that could not read the card says it, whichever route ran the repair.
        v.lines.push_back(kUnreadable);
        return v;
    // Each of these ran a repair, so the verdict rests on the look taken after it.
    case RepairRun::in_check:
    case RepairRun::done:
    case RepairRun::changed:
    case RepairRun::ended:
        break;
    }
    return judge_repaired(seen);
}

} // namespace card
