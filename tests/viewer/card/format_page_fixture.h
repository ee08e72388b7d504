// The format page and the programs beside it run through the real disk service as root (the direct
// route) or as the tests' ordinary user (the service's route), each with a home of its own in the
// fixture's folder; the card looked at as the recorder finds it, and where it is mounted.
#pragma once

#include "card_state.h"
#include "real_udisks_fixture.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pwd.h>

namespace card_test {

// Two recorders' settings, told apart by their version and time zone.
inline constexpr const char* kSettingsA = "[SYSTEM]\r\nVERSION=1020304\r\nTIMEZONE=GMT+01:00\r\n";
inline constexpr const char* kSettingsB = "[SYSTEM]\r\nVERSION=5060708\r\nTIMEZONE=GMT+09:00\r\n";

bool contains(const std::string& text, const std::string& part);

// Where the device's file system is mounted now, from the mount table (a FUSE mount by its source);
// "" when nowhere.
std::string mounted_at(const std::filesystem::path& device);

// "not mounted" or "mounted at FOLDER", for the table of results.
std::string shown_mount(const std::string& point);

// Whether the disk service mounts FAT cards here: through a mount helper (mount(8) runs
// /sbin/mount.vfat for -t vfat), as the fixture installs one.
bool fat_cards_mount();

// The card's volume serial as blkid reads it from the device or image; "" when it could not.
std::string volume_serial(const std::filesystem::path& device_or_image);

// Gives a FAT32 card image the volume serial (in the boot sector and its backup, sector 6): images
// made within the same second may get the same one from their tools.
void set_fat_serial(const std::filesystem::path& image, std::uint32_t serial);

// What the page showed: its message boxes, each on one line.
struct PageRun {
    int exit_code = -1;
    std::vector<std::string> boxes;
    std::string output;
};

class FormatPageTest : public RealUDisksTest {
protected:
    // The tools the rows use, the ordinary user, and the page, udisks_call and the program's
    // language file beside the homes.
    void SetUp() override;

    // Copies the file into the fixture's folder as name, readable and runnable by every user: the
    // build folder may be closed to other users.
    void PutBesideHomes(const std::filesystem::path& from, const std::string& name);

    // The image attached as the card in the reader, known to the service; nullptr with a test failure.
    std::unique_ptr<LoopDevice> Attach(const std::filesystem::path& image);

    // The ordinary user granted the service's actions while a row runs as them; nothing for root.
    std::unique_ptr<GrantOrdinaryUser> GrantFor(bool as_user);
    // Runs rows as root (the direct route), then as the ordinary user granted the service's actions
    // (the service's route), with "as root (direct)" or "as an ordinary user (service)"; stops at a
    // fatal failure.
    void AsRootAndAsUser(const std::function<void(bool as_user, const std::string& who)>& rows);

    // The card as the recorder finds it: an NTFS card's label and settings file read with blkid and
    // ntfscat, a FAT card's boot sector and files read straight from the device (or image).
    CardState State(const std::filesystem::path& device);
    // An NTFS card's setup/setup.ini as ntfscat reads it; nullopt when it could not.
    std::optional<std::string> NtfsSettings(const std::filesystem::path& device);

    std::filesystem::path Home(bool as_user);

    // A program beside the homes, run as root or as the ordinary user (or as other_user, when given),
    // with a home of its own.
    int Run(bool as_user, const std::vector<std::string>& program_args, std::vector<std::string>* lines,
            const std::vector<std::string>& extra_env = {}, const std::string& other_user = {});

    // The card mounted as the desktop mounts it for its user: through the service, by that user.
    std::string DesktopMount(bool as_user, const std::filesystem::path& device,
                             const std::string& other_user = {});

    // The format page on the card, driven as the user drives it. With meanwhile, the question waits
    // in a gate folder (see format_page_call) while meanwhile runs: called once the question is open.
    // extra_env: "NAME=value" entries for the page's program.
    PageRun FormatPage(bool as_user, const std::filesystem::path& device,
                       const std::function<void()>& meanwhile = nullptr,
                       const std::vector<std::string>& flags = {},
                       const std::vector<std::string>& extra_env = {});

    // A FAT32 card image labelled TARSEL, made under name in the fixture's folder, with a recording
    // and setup/setup.ini holding settings.
    std::filesystem::path FatCardImage(const std::string& name, const std::string& settings);

    // The other card's image written over the reader's device and the service told, as a card swapped
    // in the reader is; waits until the service sees its serial.
    void SwapIn(const std::filesystem::path& image, const std::filesystem::path& device,
                const std::string& serial);

    // The copies of card settings in the user's data folder.
    std::vector<std::filesystem::path> KeptCopies(bool as_user);
    void ClearKeptCopies(bool as_user);

    // The card mounted through the service by the tests' second ordinary user (trevik-test-b), in
    // their folder that other users may not enter: where, "" with a test failure; *other is their
    // name.
    std::string MountAsOtherUser(const std::filesystem::path& device, std::string* other);

    // Where the card was left mounted ("" when nowhere), the card then released, as it is looked at
    // after a row (ntfscat reads no mounted card).
    std::string TakeOut(const std::filesystem::path& device);

    // Releases whatever is left mounted of the card, so that the next row starts as it should.
    void Unmount(const std::filesystem::path& device);
};

} // namespace card_test
