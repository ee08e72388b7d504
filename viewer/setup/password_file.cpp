/*
 * Stores and checks the viewer and mosaic passwords in the SYSTEM section of a profile-style file.
 * A password is kept as "$pbkdf2-sha256$", the iteration count, then base64 salt and hash
 * separated by "$". password_matches checks that form and compares any other stored text as plain
 * text. PasswordFile reads and writes through a held folder: either the one it was given or one
 * opened on the file's parent at each call. Writes replace the file with owner-only permissions.
 * The switch functions at the end change a PasswordSection only after the file write succeeded.
 */
#include "password_file.h"

#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "platform/text/base64.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace setup {

namespace {

// The folder a file at path is in: the current one for a bare file name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

constexpr std::string_view kScheme = "$pbkdf2-sha256$";
// Every new hash uses this count; stored hashes keep the count they were made with, within 1 to
// kMaxIterations.
constexpr int kIterations = 600000;
// A stored count above this is not ours: refusing it keeps a doctored file from hanging the prompt.
constexpr int kMaxIterations = 10000000;
constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// Far more than two switches and two hashes.
constexpr std::uint64_t kMaxPasswordFileBytes = 64 * 1024;

std::string base64(const unsigned char* data, int size) {
    return plat::base64(
        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)));
}

// Decodes standard base64 of exactly expected_size bytes.
bool unbase64(std::string_view text, int expected_size, std::vector<unsigned char>& out) {
    // Only whole four-character groups are accepted: 16 bytes encode as 24 characters ending in
    // "==", and 32 bytes as 44 characters ending in "=".
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::vector<unsigned char> buffer(text.size() / 4 * 3);
    // EVP_DecodeBlock counts padding as output bytes, so 24 characters give 18 bytes. Subtracting
    // the 2 padding characters gives the 16 expected.
    const int n = EVP_DecodeBlock(buffer.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (n < 0)
        return false;
    std::size_t padding = 0;
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i)
        ++padding;
    if (static_cast<std::size_t>(n) < padding || n - static_cast<int>(padding) != expected_size)
        return false;
    // The buffer is trimmed to the real byte count, which drops the zero bytes decoded from the
    // padding.
    buffer.resize(static_cast<std::size_t>(expected_size));
    out = std::move(buffer);
    return true;
}

bool derive(std::string_view password, const unsigned char* salt, int salt_size, int iterations,
            unsigned char* hash) {
    // PKCS5_PBKDF2_HMAC returns 1 on success; the hash is always kHashBytes long.
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, salt_size, iterations,
                             EVP_sha256(), kHashBytes, hash) == 1;
}

struct ParsedHash {
    int iterations = 0;
    std::vector<unsigned char> salt;
    std::vector<unsigned char> hash;
};

bool parse(std::string_view stored, ParsedHash& out) {
    if (!stored.starts_with(kScheme))
        return false;
    // "$pbkdf2-sha256$600000$S$H" splits into count "600000", salt text S before the next "$" and
    // hash text H after it.
    std::string_view rest = stored.substr(kScheme.size());
    const auto p1 = rest.find('$');
    if (p1 == std::string_view::npos)
        return false;
    const std::string_view count = rest.substr(0, p1);
    rest = rest.substr(p1 + 1);
    const auto p2 = rest.find('$');
    if (p2 == std::string_view::npos)
        return false;
    int iterations = 0;
    // The count must fill its whole field and stay in range, so "600000x", an empty field, "0" and
    // anything above ten million all fail.
    const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), iterations);
    if (ec != std::errc() || end != count.data() + count.size() || iterations < 1 ||
        iterations > kMaxIterations)
        return false;
    out.iterations = iterations;
    return unbase64(rest.substr(0, p2), kSaltBytes, out.salt) &&
           unbase64(rest.substr(p2 + 1), kHashBytes, out.hash);
}

} // namespace

std::filesystem::path password_file_path() {
    return get_exe_folder() / kPasswordFileName;
}

PasswordFile program_password_file() {
    return PasswordFile(program_folder(), kPasswordFileName);
}

std::string stored_password_form(std::string_view password) {
    // An empty password is stored as empty text, which is how a password is cleared.
    if (password.empty())
        return {};
    unsigned char salt[kSaltBytes];
    unsigned char hash[kHashBytes];
    // The salt is fresh for each call, so the same password stored twice gives different text.
    if (RAND_bytes(salt, kSaltBytes) != 1)
        throw std::runtime_error("no random salt for the password");
    if (!derive(password, salt, kSaltBytes, kIterations, hash))
        throw std::runtime_error("the password could not be hashed");
    return std::string(kScheme) + std::to_string(kIterations) + "$" + base64(salt, kSaltBytes) + "$" +
           base64(hash, kHashBytes);
}

bool is_hashed_password(std::string_view stored) {
    ParsedHash parsed;
    return parse(stored, parsed);
}

bool password_matches(std::string_view stored, std::string_view typed) {
    ParsedHash parsed;
    // Text not in the hashed form is compared plainly, so an empty stored value matches only an
    // empty typed one.
    if (!parse(stored, parsed))
        return stored == typed;
    unsigned char hash[kHashBytes];
    if (!derive(typed, parsed.salt.data(), kSaltBytes, parsed.iterations, hash))
        return false;
    // CRYPTO_memcmp takes the same time whichever byte differs.
    return CRYPTO_memcmp(hash, parsed.hash.data(), kHashBytes) == 0;
}

std::string PasswordFile::Read(std::string_view key, std::string_view default_value) const {
    // Like every reader of the viewer: an empty default reads "N/A".
    std::optional<std::string> text;
    // Without a given folder, the file's parent is opened anew at each read.
    if (folder_ != nullptr) {
        text = folder_->read_file(path_.filename().native(), kMaxPasswordFileBytes);
    } else {
        const plat::HeldFolder folder = plat::HeldFolder::open(folder_of(path_));
        text = folder.read_file(path_.filename().native(), kMaxPasswordFileBytes);
    }
    // A missing or refused file reads as empty text, so the key gets the default.
    return plat::profile_string_from_text(text ? std::string_view(*text) : std::string_view(), "SYSTEM", key,
                                          default_value.empty() ? "N/A" : default_value);
}

bool PasswordFile::Write(std::string_view key, std::string_view value) const {
    return Write({{key, value}});
}

bool PasswordFile::Write(std::initializer_list<std::pair<std::string_view, std::string_view>> keys) const {
    std::optional<plat::HeldFolder> own;
    // own holds the folder this call opened, and it stays alive until the write below has
    // finished.
    if (folder_ == nullptr)
        own.emplace(plat::HeldFolder::open(folder_of(path_)));
    const plat::HeldFolder& folder = folder_ != nullptr ? *folder_ : *own;
    // A file written where another user could replace it would not stay the user's.
    if (!folder || !folder.keeps_its_files())
        return false;
    const std::string name = path_.filename().native();
    // The write starts from what a read sees: a file that fails its judgement (a link, another
    // user's, writable by others) gives nothing, so none of its keys reach the new file.
    const std::string old = folder.read_file(name, kMaxPasswordFileBytes).value_or(std::string());
    std::vector<plat::ProfileWrite> writes;
    for (const auto& [key, value] : keys)
        writes.push_back({"SYSTEM", std::string(key), std::string(value)});
    std::size_t rejected = 0;
    // Keys the profile writer rejects are counted; the accepted ones are still written, but the
    // call then returns false.
    const std::string updated = plat::profile_text_with_values(old, writes, &rejected);
    // Readable by the user alone, whatever stood at the name before.
    return plat::write_file_atomically_at(folder.fd(), name, updated, S_IRUSR | S_IWUSR) && rejected == 0;
}

void PasswordSection::SetSwitch(int value) {
    // Switching clears both typed fields, and only an "on" switch enables editing.
    on = value;
    edits_enabled = value != 0;
    password.clear();
    confirmation.clear();
}

PasswordMessage viewer_password_off(PasswordSection& section, const PasswordFile& file) {
    // The switch shows what the file holds: a password that could not be cleared is still on.
    if (!file.Write({{"PASSWORD", "OFF"}, {"PASSWORDSTR", ""}}))
        return PasswordMessage::WriteFailed;
    section.SetSwitch(0);
    return PasswordMessage::None;
}

void viewer_password_on(PasswordSection& section) {
    section.SetSwitch(1);
}

PasswordMessage viewer_password_save(PasswordSection& section, const PasswordFile& file) {
    // With the switch off, saving still writes PASSWORDSTR from the typed text; empty typed text
    // stores an empty value.
    if (section.on == 0) {
        if (!file.Write({{"PASSWORD", "OFF"}, {"PASSWORDSTR", stored_password_form(section.password)}}))
            return PasswordMessage::WriteFailed;
        return PasswordMessage::PasswordUnlocked;
    }
    // An empty password or a confirmation that differs is refused before anything is written.
    if (section.password.empty() || section.password != section.confirmation)
        return PasswordMessage::PasswordNotMatch;
    // The hash first: a failure to hash must not leave the switch on with the old password.
    const std::string stored = stored_password_form(section.password);
    if (!file.Write({{"PASSWORD", "ON"}, {"PASSWORDSTR", stored}}))
        return PasswordMessage::WriteFailed;
    return PasswordMessage::PasswordSaved;
}

PasswordMessage mosaic_password_off(PasswordSection& section, const PasswordFile& file,
                                    const RunPrompt& prompt) {
    // A missing key reads "ON" through the default, so "N/A" only comes from a file that holds
    // that text.
    std::string state = file.Read("PASSWORD_MOSAIC", "ON");
    if (state == "N/A")
        state = "ON";
    // Nothing to unlock: the switch is simply set off, without a prompt or a write.
    if (state != "ON" || section.on == 0) {
        section.SetSwitch(0);
        return PasswordMessage::None;
    }
    switch (prompt()) {
    case PromptAnswer::Cancelled:
        // The switch goes back on, but the typed fields are kept.
        section.on = 1;
        return PasswordMessage::None;
    case PromptAnswer::Refused:
        section.on = 1;
        return PasswordMessage::MosaicNotCorrect;
    case PromptAnswer::Accepted:
        break;
    }
    // Both mosaic keys are written in one file replacement, so the switch state and the stored
    // value change together.
    const bool written = file.Write({{"PASSWORD_MOSAIC", "OFF"}, {"PASSWORDSTR_MOSAIC", ""}});
    if (!written) {
        section.on = 1;
        return PasswordMessage::WriteFailed;
    }
    section.SetSwitch(0);
    return PasswordMessage::MosaicUnlocked;
}

void mosaic_password_on(PasswordSection& section) {
    section.SetSwitch(1);
}

PasswordMessage mosaic_password_save(PasswordSection& section, const PasswordFile& file,
                                     const RunPrompt& prompt) {
    // A save with the mosaic switch off writes nothing.
    if (section.on == 0)
        return PasswordMessage::None;
    if (section.password.empty() || section.password != section.confirmation)
        return PasswordMessage::MosaicNotCorrect;
    switch (prompt()) {
    case PromptAnswer::Cancelled:
        return PasswordMessage::None;
    case PromptAnswer::Refused:
        return PasswordMessage::MosaicNotCorrect;
    case PromptAnswer::Accepted:
        break;
    }
    // The confirmation equals the password here, so either one gives the same stored form.
    const std::string stored = stored_password_form(section.confirmation);
    if (!file.Write({{"PASSWORD_MOSAIC", "ON"}, {"PASSWORDSTR_MOSAIC", stored}}))
        return PasswordMessage::WriteFailed;
    return PasswordMessage::MosaicSaved;
}

} // namespace setup
