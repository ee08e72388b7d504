#include "format_job.h"

#include "card_error.h"

#include "platform/drives/drive_table.h"
#include "platform/folders/user_folders.h"
#include "viewer/model_names.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

// A sentence starts with a capital; a tool's own line starts with its name as it is.
std::string as_sentence(std::string reason) {
    const std::size_t blank = reason.find(' ');
    const std::string first = reason.substr(0, blank);
    bool word = !first.empty();
    for (char c : first)
        word = word && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    if (word && reason[0] >= 'a' && reason[0] <= 'z')
        reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
    return reason;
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
        const int fd = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            fail(error, "cannot create " + copy.string() + ": " + std::strerror(errno));
            return std::nullopt;
        }
        const bool ok =
            ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) && ::fsync(fd) == 0;
        const int saved_errno = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(copy.c_str());
            fail(error, "cannot write " + copy.string() + ": " + std::strerror(saved_errno));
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
    // Read only: nothing on the card changes unless the format goes ahead. A card without a folder
    // (no file system the system mounts) has no settings to keep.
    const std::optional<std::string> saved =
        drive->mounted() ? save_configuration(drive->root) : std::optional<std::string>();
    if (saved && !saved->empty()) {
        std::string why;
        const fs::path folder =
            input.settings_folder.empty() ? default_settings_folder() : input.settings_folder;
        result.settings_copy = keep_settings_copy(folder, input.letter, *saved, &why);
        if (!result.settings_copy) {
            result.message = "The card could not be formatted: its settings (setup.ini) could not be kept "
                             "outside the card first.\n" +
                             as_sentence(why) + "\nNothing on the card was changed.";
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

    FormatRequest request;
    request.label = input.label;
    request.quick = input.quick;
    request.device = drive->device;
    request.mounted = !drive->test_drive;
    request.release = drive->mounted();
    std::string error;
    const bool formatted = formatter.Format(request, progress, &error);
    result.erased = formatted || formatted_despite(error);
    // Also when the card did not come back: it holds the new label all the same.
    if (result.erased)
        result.label_read = formatter.ReadLabel(request);
    if (!result.erased) {
        const std::string written = formatter.WrittenBeforeFailure();
        result.message = "The card could not be formatted.\n" + as_sentence(error) + "\n";
        if (written.empty()) {
            result.message += "Nothing on the card was deleted.";
            drop_copy();
        } else {
            result.message += "Before the failure, " + written +
                              ": the card may no longer be readable. Formatting it again makes it usable.";
            if (result.settings_copy)
                result.message += kept_note(*result.settings_copy);
        }
        return result;
    }

    // A remounted volume may sit at a new folder: look the letter up again.
    const std::optional<plat::Drive> back = plat::drive_table().find(input.letter);
    std::string restore_error = "the card is not mounted";
    bool restored = false;
    if (back && read_volume_facts(back->root, back->file_system).total_bytes &&
        !formatted_but_not_mounted(error)) {
        clear_folder(back->root);
        restored = restore_card(back->root, saved, input.default_setup, &restore_error);
    }
    if (restored)
        drop_copy();
    if (formatted && restored) {
        result.completed = true;
        return result;
    }
    result.message =
        formatted
            ? "The card was formatted, but its folders and settings could not be put back: " + restore_error +
                  "."
            : as_sentence(error);
    if (result.settings_copy)
        result.message += kept_note(*result.settings_copy);
    return result;
}

} // namespace card
