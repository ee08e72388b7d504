#pragma once
// The trust check of a downloaded installer: a detached signature over the file's bytes, verified
// against the publisher's public key (a PEM file that is a setting of the installation, never built
// into the program). Ed25519 and Ed448 keys sign the bytes themselves; RSA and EC keys sign their
// SHA-256 digest (what "openssl dgst -sha256 -sign" writes).

#include "platform/folders/held_folder.h"

#include <filesystem>
#include <string>
#include <string_view>

enum class SignatureCheck {
    Valid,
    Invalid,       // the signature does not match the file and the key
    NoSignature,   // none was published
    NoKey,         // the public key file is missing or unreadable
    FileUnreadable // the downloaded file cannot be read
};

// A short English reason, for diagnostics.
const char* signature_check_text(SignatureCheck check);

// The check on a file already open (the sealed copy of installer_launch.h): the bytes checked are
// the bytes of that open file, read from its start, whatever its name leads to meanwhile.
SignatureCheck verify_fd_signature(int fd, std::string_view signature,
                                   const std::filesystem::path& public_key_pem);

// The public key file's text, read once at start: the folder that holds it may be renamed or
// removed while the program runs. Read through its folder held by its descriptor and judged as
// HeldFolder::open_file judges (not a link, a plain file, root's or the user's, no group or other
// write, in a folder where no other user could replace it). Empty when the file is missing,
// unreadable, too large or fails that judgement: no key, and every installer is refused. why
// (optional) gets the reason.
std::string read_public_key_file(const plat::HeldFolder& folder, std::string_view name,
                                 std::string* why = nullptr);
// The same for the file at path, its folder held for the read.
std::string read_public_key_file(const std::filesystem::path& public_key_pem, std::string* why = nullptr);
// The same check against a key file's text held in memory (empty: no key).
SignatureCheck verify_fd_signature_with_key(int fd, std::string_view signature,
                                            std::string_view public_key_text);
