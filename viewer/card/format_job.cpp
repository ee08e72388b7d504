#include "format_job.h"

#include "card_error.h"
#include "drive_requests.h"

#include "platform/drives/drive_table.h"
#include "platform/fd/fd_io.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/user_folders.h"
#include "viewer/model_names.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

// What a failed format had done to the card, as the user reads it.
std::string written_note(CardWrite written) {
    switch (written) {
    case CardWrite::nothing:
        return "Nothing on the card was deleted.";
    case CardWrite::signatures_wiped:
        return "Before the failure, the disk service had already wiped the card's file-system signatures: "
               "the "
               "card may no longer be readable. Formatting it again makes it usable.";
    case CardWrite::partly_written:
        return "Before the failure, part of the new file system had been written to the card: the card may "
               "no "
               "longer be readable. Formatting it again makes it usable.";
    }
    return {};
}

std::string kept_note(const fs::path& copy) {
    return "\nThe card's settings (setup.ini) were kept in " + copy.string() + ".";
}

} // namespace

fs::path default_settings_folder() {
    const std::optional<fs::path> data = plat::data_home();
    return data ? *data / kModelName / "card settings" : fs::path();
}

std::optional<fs::path> keep_settings_copy(const fs::path& folder, char letter, const std::string& bytes,
                                           std::string* error) {
    if (folder.empty()) {
        fail(error, "there is no data folder of the user's own to keep them in");
        return std::nullopt;
    }
    std::string why;
    if (!plat::make_private_folder(folder, &why)) {
        fail(error, why);
        return std::nullopt;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    for (int n = 0; n < 100; ++n) {
        const fs::path copy = folder / ("setup-" + std::string(1, letter) + "-" + stamp +
                                        (n ? "-" + std::to_string(n) : std::string()) + ".ini");
        plat::UniqueFd fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd && errno == EEXIST)
            continue;
        if (!fd) {
            fail(error, "cannot create " + copy.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        const bool written = plat::write_all(fd.get(), bytes) && ::fsync(fd.get()) == 0;
        const int write_errno = errno;
        const bool closed = fd.close_checked();
        if (!written || !closed) {
            const int reason = written ? errno : write_errno;
            ::unlink(copy.c_str());
            fail(error, "cannot write " + copy.string() + ": " + std::strerror(reason));
            return std::nullopt;
        }
        return copy;
    }
    fail(error, "cannot create a new file in " + folder.string());
    return std::nullopt;
}

FormatJobResult run_format_job(const FormatJobInput& input, VolumeFormatter& formatter,
                               const std::function<void(int)>& progress) {
    FormatJobResult result;
    const std::optional<plat::Drive> drive = plat::drive_table().find(input.letter);
    if (!drive) {
        result.message =
            "The card could not be formatted.\nThe card is no longer there.\nNothing on the card "
            "was deleted.";
        return result;
    }
    const SettingsSource source = input.source ? *input.source : find_settings_source(*drive, formatter);
    const bool lost = !source.cannot_read.empty();
    // A card mounted here only to be read is left as the user had it: unmounted. A release that
    // fails is told.
    auto release = [&] {
        std::string why;
        if (!release_settings_source(*drive, source, formatter, &why))
            result.message += "\n" + release_failed_text(why);
    };
    // The user answered about one card: another one put into the reader meanwhile shows the same
    // device, folder and label, and is not formatted on that answer. What is mounted now is not what
    // was mounted to be read: nothing is released.
    auto another_card = [&] { return another_card_reason(*drive, source, formatter); };
    if (const std::string other = another_card(); !other.empty()) {
        result.message = "The card could not be formatted: " + other + ".\nNothing on the card was changed.";
        return result;
    }
    if (lost && !input.settings_loss_agreed) {
        result.message = "The card could not be formatted.\n" + settings_not_kept(source, false) +
                         "\nNothing on the card was changed.";
        release();
        return result;
    }
    // Read only: nothing on the card changes unless the format goes ahead. A folder that no longer
    // shows the card is no card without settings.
    // A card whose settings could not be reached when the user was asked (another user's mount,
    // one that would not mount) goes on with the default settings, as the user was told and agreed.
    const SavedSettings saved = lost ? SavedSettings() : read_card_settings(source);
    if (saved.unreadable()) {
        // Formatting now would lose the recorder's settings for good.
        result.message =
            "The card could not be formatted: its settings (setup/setup.ini) could not be read (" +
            saved.error + ").\nNothing on the card was changed.";
        release();
        return result;
    }
    if (saved.bytes && !saved.bytes->empty()) {
        std::string why;
        const fs::path folder =
            input.settings_folder.empty() ? default_settings_folder() : input.settings_folder;
        result.settings_copy = keep_settings_copy(folder, input.letter, *saved.bytes, &why);
        if (!result.settings_copy) {
            result.message = "The card could not be formatted: its settings (setup.ini) could not be kept "
                             "outside the card first.\n" +
                             as_sentence(why) + "\nNothing on the card was changed.";
            release();
            return result;
        }
    }
    auto drop_copy = [&] {
        if (result.settings_copy) {
            std::error_code ec;
            fs::remove(*result.settings_copy, ec);
            result.settings_copy.reset();
        }
    };

    // Once more, the last moment before the card is written: the settings kept are this card's.
    if (const std::string other = another_card(); !other.empty()) {
        drop_copy();
        result.message = "The card could not be formatted: " + other + ".\nNothing on the card was changed.";
        return result;
    }

    FormatRequest request = format_request_for(*drive);
    request.label = input.label;
    request.quick = input.quick;
    // A card mounted to read its settings, by anyone, is released like a mounted one; a card
    // without a folder is only mounted afterwards.
    request.was_mounted = drive->mounted() || source.mounted;
    // Compared again through the format's hold, before its first write; the new file system carries
    // a mark of this card, for a format that finds it later.
    if (!drive->device.empty()) {
        request.card = source.card;
        request.volume_serial = new_volume_serial(source.card);
    }
    const FormatResult formatted = formatter.Format(request, progress);
    result.erased = formatted.formatted || formatted.written != CardWrite::nothing;
    if (formatted.another_card) {
        drop_copy();
        result.message = "The card could not be formatted: " + formatted.format_error +
                         ".\nNothing on the card was changed.";
        return result;
    }
    if (!formatted.formatted) {
        result.message = "The card could not be formatted.\n" + as_sentence(formatted.reason()) + "\n" +
                         written_note(formatted.written);
        if (formatted.written == CardWrite::nothing) {
            drop_copy();
            release();
        } else if (result.settings_copy)
            result.message += kept_note(*result.settings_copy);
        return result;
    }
    // Also when the card did not come back: it holds the new label all the same.
    result.label_read = formatter.ReadLabel(request);

    // A remounted volume may sit at a new folder: look the letter up again, else take the folder the
    // service mounted it on (a card the drive table lists without one).
    const std::optional<plat::Drive> back = plat::drive_table().find(input.letter);
    const fs::path root = back && !back->root.empty() ? back->root : formatted.mounted_at;
    // Only the card the format wrote is cleared and given the settings: one put in after the hold
    // ended is left as it is.
    if (!formatted.mounted_other.empty()) {
        result.message = "The card was formatted, but its folders and settings were not put back: " +
                         formatted.mounted_other + ". Nothing on the card in the reader was changed.";
        if (result.settings_copy)
            result.message += kept_note(*result.settings_copy);
        if (lost)
            result.message += "\n" + settings_not_kept(source, false);
        return result;
    }
    std::string restore_error = "the card is not mounted";
    bool restored = false;
    if (!formatted.mount_failed && !root.empty() && read_volume_facts(root, drive->file_system).total_bytes) {
        clear_folder(root);
        // Flushed to the card and read back from it before the copy on the computer is dropped.
        restored = restore_card(root, saved.bytes, input.default_setup, &restore_error);
    }
    if (restored)
        drop_copy();
    if (formatted.ok() && restored) {
        result.completed = true;
        if (lost)
            result.message = "Format completed.\n" + settings_not_kept(source, false) +
                             "\nThe card now has the default settings.";
        return result;
    }
    result.message =
        formatted.ok()
            ? "The card was formatted, but its folders and settings could not be put back: " + restore_error +
                  "."
            : as_sentence(formatted.reason());
    if (result.settings_copy)
        result.message += kept_note(*result.settings_copy);
    if (lost)
        result.message += "\n" + settings_not_kept(source, false);
    return result;
}

} // namespace card
