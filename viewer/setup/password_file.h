#pragma once
// The password file "Tarsel Bendro_pw.ini" beside the program: the viewer and mosaic password
// switches and their passwords, section SYSTEM. Passwords are stored only as salted, slow one-way
// hashes; a plain value written by an earlier version is still accepted and is replaced at the next
// save. Also the logic of the user page's two password sections, without their controls.

#include "platform/folders/held_folder.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace setup {

// get_exe_folder() / "Tarsel Bendro_pw.ini".
std::filesystem::path password_file_path();

// The stored form of a password: empty for an empty password, otherwise
// "$pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>" with a fresh random salt. Throws
// std::runtime_error when no random salt can be had (nothing must then be stored).
std::string stored_password_form(std::string_view password);

// Whether the stored value is in the hash form above.
bool is_hashed_password(std::string_view stored);

// A hash-form value matches through the hash; any other value (a plain password of an earlier
// version, the empty text, "N/A") matches the typed text character for character.
bool password_matches(std::string_view stored, std::string_view typed);

// The password file: each key read and written one at a time. Writes replace the file atomically
// and keep it readable by the user only.
class PasswordFile {
public:
    // The file at path; each read holds its folder for the read and judges the file.
    explicit PasswordFile(std::filesystem::path path) : path_(std::move(path)) {}
    // The file name in a held folder (which must outlive this object), read through it and judged.
    PasswordFile(const plat::HeldFolder& folder, const std::string& name)
        : path_(folder.path() / name), folder_(&folder) {}

    const std::filesystem::path& path() const { return path_; }
    // Section SYSTEM; a missing key gives the default ("N/A" for an empty default), and so does a
    // file that fails its judgement (HeldFolder::open_file): a link, not a plain file, another
    // user's or writable by others.
    std::string Read(std::string_view key, std::string_view default_value = {}) const;
    // Returns false when the file could not be written.
    bool Write(std::string_view key, std::string_view value) const;
    // Every key in one replacement of the file: a switch and its password never disagree on disk.
    bool Write(std::initializer_list<std::pair<std::string_view, std::string_view>> keys) const;

private:
    std::filesystem::path path_;
    const plat::HeldFolder* folder_ = nullptr;
};

// The password file of the program folder, read through the held folder.
PasswordFile program_password_file();

// One password section of the user page: its switch (0 off, 1 on), whether its two edits are
// enabled, and their texts.
struct PasswordSection {
    int on = 0;
    bool edits_enabled = false;
    std::string password;
    std::string confirmation;

    // Switch off or on: the edits are emptied, enabled only when on.
    void SetSwitch(int value);
};

// What the mosaic-password prompt answered.
enum class PromptAnswer { Cancelled, Refused, Accepted };
using RunPrompt = std::function<PromptAnswer()>;

// The message a section command shows (none, or one of the language texts).
enum class PasswordMessage {
    None,
    PasswordUnlocked, // IDS_NOTIFY_NOT_USE_PASSWORD
    PasswordSaved,    // IDS_NOTIFY_PASSWORD_SAVE_COMPLETED
    PasswordNotMatch, // IDS_ERROR_NOT_MATCH_PASSWORD "\n" IDS_ERROR_NOT_MATCH_PASSWORD2
    MosaicUnlocked,   // IDS_NOTIFY_NOT_USE_MOSAIC_PASSWORD_WQ
    MosaicSaved,      // IDS_NOTIFY_MOSAIC_PASSWORD_SAVE_COMPLETED
    MosaicNotCorrect, // IDS_ERROR_NOT_MATCH_MOSAIC_PASSWORD
    WriteFailed,      // the password file could not be written
};

// Viewer password section.
PasswordMessage viewer_password_off(PasswordSection& section, const PasswordFile& file);
void viewer_password_on(PasswordSection& section);
PasswordMessage viewer_password_save(PasswordSection& section, const PasswordFile& file);

// Mosaic password section; changing it asks for the viewer password through the prompt. When the
// prompt does not accept, the section's switch stays (or is put back) on.
PasswordMessage mosaic_password_off(PasswordSection& section, const PasswordFile& file,
                                    const RunPrompt& prompt);
void mosaic_password_on(PasswordSection& section);
PasswordMessage mosaic_password_save(PasswordSection& section, const PasswordFile& file,
                                     const RunPrompt& prompt);

} // namespace setup
