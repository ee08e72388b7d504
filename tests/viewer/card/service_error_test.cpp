// The disk service's error texts as UDisks2 2.9.4 (Debian 12) gave them, copied from its answers:
// the tool's own error line, whether a failed Repair only changed the volume, and whether a failed
// Format may have written to the card; and what the reason a format ends with tells.
#include "card_format.h"
#include "service_error.h"

#include <gtest/gtest.h>

namespace {

// The generic failure name is shared by answers on both sides of the written question below, so
// for these cases only the text decides the verdict.
constexpr const char* kFailed = "org.freedesktop.UDisks2.Error.Failed";

// Each row holds an answer as the service worded it and the single line that service_error_line is
// expected to return. For a quoted mkfs.vfat answer, that is the last non-blank stderr line, past
// any warning and the blank line before the closing quote. For fsck.fat output, it is the last
// line that is not blank. An answer of one line comes back unchanged.
TEST(ServiceError, TheToolsOwnLineOfEveryShapeTheServiceGave) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        // A label too long for mkfs.fat.
        {"Error creating file system: Command-line `mkfs.vfat -I -n 'ABCDEFGHIJKL' --mbr=n '/dev/loop0'' "
         "exited "
         "with non-zero exit status 1:\nstdout: `mkfs.fat 4.2 (2021-01-31)\n'\nstderr: `mkfs.vfat: Label can "
         "be no "
         "longer than 11 characters\n'",
         "mkfs.vfat: Label can be no longer than 11 characters"},
        // A warning before the error and a blank line before the closing quote.
        {"Error creating file system: Command-line `mkfs.vfat -I -n 'a*b' --mbr=n '/dev/loop0'' exited with "
         "non-zero exit status 1:\nstdout: `mkfs.fat 4.2 (2021-01-31)\n'\nstderr: `mkfs.fat: Warning: "
         "lowercase "
         "labels might not work properly on some systems\nmkfs.vfat: Labels with characters "
         "*?.,;:/\\|+=<>[]\" are "
         "not allowed\n\n'",
         "mkfs.vfat: Labels with characters *?.,;:/\\|+=<>[]\" are not allowed"},
        {"Error creating file system: Command-line `mkfs.vfat -I -n 'caf\xc3\xa9' --mbr=n '/dev/loop0'' "
         "exited "
         "with non-zero exit status 1:\nstdout: `mkfs.fat 4.2 (2021-01-31)\n'\nstderr: `mkfs.fat: Warning: "
         "lowercase labels might not work properly on some systems\nmkfs.vfat: Labels with characters below "
         "0x20 "
         "are not allowed\n\n'",
         "mkfs.vfat: Labels with characters below 0x20 are not allowed"},
        {"Error creating file system: Command-line `mkfs.vfat -I -n "
         "'\xed\x95\x9c\xea\xb8\x80\xec\xb9\xb4\xeb\x93\x9c' "
         "--mbr=n '/dev/loop0'' exited with non-zero exit status 1:\nstdout: `mkfs.fat 4.2 "
         "(2021-01-31)\n'\nstderr: "
         "`Cannot convert input sequence '\\xED' from codeset 'UTF-8' to 'CP850': Invalid or incomplete "
         "multibyte or "
         "wide character\nmkfs.vfat: Error when processing label\n'",
         "mkfs.vfat: Error when processing label"},
        // Single-line answers stay whole.
        {"Error mounting /dev/loop0 at /media/root/TARSEL: Filesystem type vfat not configured in kernel.",
         "Error mounting /dev/loop0 at /media/root/TARSEL: Filesystem type vfat not configured in kernel."},
        {"Device `/dev/loop0' is not mounted", "Device `/dev/loop0' is not mounted"},
        // fsck.fat's whole output after the service's words: its last meaningful line.
        {"Error reparing filesystem on /dev/loop0: Process reported exit code 1: fsck.fat 4.2 "
         "(2021-01-31)\nFATs "
         "differ but appear to be intact.\n  Using first FAT.\n\n*** Filesystem was changed ***\nWriting "
         "changes.\n/dev/loop0: 5 files, 53/76643 clusters\n",
         "/dev/loop0: 5 files, 53/76643 clusters"},
    };
    // Each row is checked on its own, and the full service text is printed on a mismatch so the
    // failing shape can be seen.
    for (const auto& c : cases)
        EXPECT_EQ(card::service_error_line(c.text), c.line) << c.text;
}

// service_error_lines splits a quoted answer into its meaningful lines. Here the input's lines are
// the command line, "stdout: `mkfs.fat 4.2 (2021-01-31)", "'", "stderr: `mkfs.vfat: Label…", ""
// and "'". Only three survive: the command line, then the two tool lines with their "stdout: `"
// and "stderr: `" prefixes removed. The lone quotes and the blank line are dropped.
TEST(ServiceError, EachLineOfAQuotedTextWithoutTheQuoting) {
    const std::vector<std::string> lines =
        card::service_error_lines("Error creating file system: Command-line `mkfs.vfat -I -n 'ABCDEFGHIJKL' "
                                  "--mbr=n '/dev/loop0'' exited "
                                  "with non-zero exit status 1:\nstdout: `mkfs.fat 4.2 "
                                  "(2021-01-31)\n'\nstderr: `mkfs.vfat: Label can be "
                                  "no longer than 11 characters\n\n'");
    EXPECT_EQ(lines,
              (std::vector<std::string>{
                  "Error creating file system: Command-line `mkfs.vfat -I -n 'ABCDEFGHIJKL' --mbr=n "
                  "'/dev/loop0'' exited with non-zero exit status 1:",
                  "mkfs.fat 4.2 (2021-01-31)", "mkfs.vfat: Label can be no longer than 11 characters"}));
}

// repair_reported_changes is true only for the answer carrying fsck.fat's "Filesystem was changed"
// report. Exit code 1 alone is not enough: the write-protected answer also has exit code 1 but
// reports a failed write and no change, so it stays false.
TEST(ServiceError, ARepairThatOnlyChangedTheVolume) {
    EXPECT_TRUE(card::repair_reported_changes(
        "Error reparing filesystem on /dev/loop0: Process reported exit code 1: fsck.fat 4.2 (2021-01-31)\n"
        "Volume label '________' stored in root directory is not valid.\n  Auto-removing label.\n\n*** "
        "Filesystem was changed ***\nWriting changes.\n/dev/loop0: 5 files, 53/76643 clusters\n"));
    // Exit code 4 with no change reported means the volume was not touched.
    EXPECT_FALSE(card::repair_reported_changes(
        "Error reparing filesystem on /dev/loop0: Process reported exit code 4: fsck.fat 4.2 (2021-01-31)\n"
        "Logical sector size is zero.\n"));
    // A refusal before fsck ran cannot have changed anything.
    EXPECT_FALSE(card::repair_reported_changes("Not authorized to perform operation"));
    // A write-protected card: exit code 1 without a change.
    EXPECT_FALSE(
        card::repair_reported_changes("Error reparing filesystem on /dev/loop0: Process reported exit "
                                      "code 1: Writing 281528 bytes at 327680 failed: Operation not "
                                      "permitted"));
}

// The verdict comes from both the error name and the text. Failures after the service's wipe began
// count as written, and so does a missing reply, since the work may have gone on. Authorization
// refusals, an absent service, a busy device and a failed unmount are refusals before the work, so
// they count as not written.
TEST(ServiceError, WhetherAFailedFormatMayHaveWrittenToTheCard) {
    const struct {
        const char* name;
        const char* text;
        bool written;
    } cases[] = {
        // mkfs.fat refused the label after the service's wipe: the card's signatures are gone.
        {kFailed,
         "Error creating file system: Command-line `mkfs.vfat -I -n 'ABCDEFGHIJKL' --mbr=n '/dev/loop0'' "
         "exited "
         "with non-zero exit status 1:\nstdout: `mkfs.fat 4.2 (2021-01-31)\n'\nstderr: `mkfs.vfat: Label can "
         "be "
         "no longer than 11 characters\n'",
         true},
        {kFailed, "Error synchronizing after initial wipe: Timed out waiting for object", true},
        {kFailed, "Error wiping device: Failed to probe the device '/dev/loop0'", true},
        {"org.freedesktop.DBus.Error.NoReply", "Did not receive a reply.", true},
        // Refusals before the work.
        {"org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain", "Not authorized to perform operation",
         false},
        {"org.freedesktop.UDisks2.Error.NotAuthorizedDismissed", "Not authorized to perform operation",
         false},
        {"org.freedesktop.DBus.Error.ServiceUnknown", "The name org.freedesktop.UDisks2 was not provided",
         false},
        {"org.freedesktop.UDisks2.Error.DeviceBusy", "Error formatting /dev/loop0: device is mounted", false},
        {kFailed, "Error unmounting /dev/loop0: target is busy", false},
    };
    // The name and the text are both printed so a failing row can be told apart from others
    // sharing kFailed.
    for (const auto& c : cases)
        EXPECT_EQ(card::service_format_may_have_written(c.name, c.text), c.written)
            << c.name << " " << c.text;
}

} // namespace

namespace {

// The end of a format told in words: what failed first, and whether the card was mounted before.
TEST(FormatResult, TheReasonNamesWhatFailed) {
    // Each row gives the outcome flags and the exact reason text expected. An empty reason means
    // the format counts as fully successful.
    const struct {
        bool formatted, labelled, mounted, was_mounted;
        std::string reason;
    } cases[] = {
        {false, true, true, true, "mkfs.vfat: Label can be no longer than 11 characters"},
        {false, true, false, true,
         "mkfs.vfat: Label can be no longer than 11 characters; the card could not be mounted again: "
         "Filesystem "
         "type vfat not configured in kernel."},
        {true, false, true, true, "the card was formatted, but the label could not be written: refused"},
        {true, true, false, true,
         "the card was formatted, but could not be mounted again: Filesystem type vfat not configured in "
         "kernel."},
        {true, true, false, false,
         "the card was formatted, but could not be mounted: Filesystem type vfat not configured in kernel."},
        {true, false, false, true, "the card was formatted, but the label could not be written: refused"},
        {true, true, true, true, ""},
    };
    // Every row uses the same fixed error texts and only the flags change, so the reason shows
    // which parts are picked and in what order. For example, the row {false, true, false, true}
    // gives the format error, then "; the card could not be mounted again: " and the mount error.
    for (const auto& c : cases) {
        card::FormatResult result;
        result.formatted = c.formatted;
        result.format_error = "mkfs.vfat: Label can be no longer than 11 characters";
        result.labelled = c.labelled;
        // The label error is stored without the "the card was formatted, but " lead, which
        // reason() adds. When formatted is false, the label is not mentioned at all, as the first
        // row shows.
        result.label_error = "the label could not be written: refused";
        // The result keeps a failure flag while the table keeps a success flag, hence the
        // negation.
        result.mount_failed = !c.mounted;
        result.mount_error = "Filesystem type vfat not configured in kernel.";
        // was_mounted selects "could not be mounted again" or "could not be mounted". This only
        // shows when the mount is the failure named; when the label also failed, only the label is
        // reported, as the row {true, false, false, true} shows.
        result.was_mounted = c.was_mounted;
        // ok() must agree with an empty reason, so the all-true row is the only success.
        EXPECT_EQ(result.ok(), c.reason.empty());
        EXPECT_EQ(result.reason(), c.reason);
    }
}

// The service's refusal to check or repair a mounted card, in its own words (UDisks2 2.9.4 names no
// file system type there), becomes a plain reason; any other reason stays as it is.
TEST(ServiceError, ACheckOfAMountedCardIsToldInPlainWords) {
    // The service's refusal for a mounted card has the same plain wording whether the call was a
    // check or a repair, and whatever device is named.
    const std::string plain =
        "the card is mounted (the desktop or another program mounted it meanwhile), and "
        "the disk service checks and repairs a card only while it is not mounted";
    EXPECT_EQ(card::service_check_error_text("Cannot check filesystem filesystem on /dev/loop3 if mounted"),
              plain);
    EXPECT_EQ(card::service_check_error_text("Cannot repair filesystem filesystem on /dev/sdb1 if mounted"),
              plain);
    // Any other text, including an fsck exit code, is passed through word for word.
    EXPECT_EQ(card::service_check_error_text(
                  "Error checking filesystem on /dev/loop3: Process reported exit code 8"),
              "Error checking filesystem on /dev/loop3: Process reported exit code 8");
}

} // namespace
