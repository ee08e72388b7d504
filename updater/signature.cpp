/*
 * Checks a downloaded file's signature against a PEM public key, reading the file through an open
 * descriptor rather than by its path. The key text is read through a held folder and capped at 64
 * KiB. verify parses the key and checks the signature and the descriptor. It then either gathers
 * the whole file for Ed25519 and Ed448 keys or streams it into a SHA-256 check. Every check made
 * through the public entry points clears OpenSSL's per-thread error queue afterwards, and
 * signature_check_text turns each result into words for messages.
 */
#include "updater/signature.h"

#include "platform/fd/fd_io.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Passed to read_file as the most bytes a key file may hold.
constexpr std::uintmax_t kMaxKeyFileBytes = 64 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};

// Empty text gives no key without calling OpenSSL; otherwise the result is the first PEM public
// key in the text, or null when none parses.
std::unique_ptr<EVP_PKEY, PkeyFree> parse_public_key(std::string_view pem) {
    if (pem.empty())
        return nullptr;
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio)
        return nullptr;
    return std::unique_ptr<EVP_PKEY, PkeyFree>(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
}

// The order of the checks decides the result: a missing key comes before a missing signature,
// which comes before an unreadable file. So an empty signature with an unusable key reports NoKey.
// A context that cannot be made counts as Invalid.
SignatureCheck verify(int fd, std::string_view signature, std::string_view public_key_text) {
    auto key = parse_public_key(public_key_text);
    if (!key)
        return SignatureCheck::NoKey;
    if (signature.empty())
        return SignatureCheck::NoSignature;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return SignatureCheck::FileUnreadable;
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!ctx)
        return SignatureCheck::Invalid;
    const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
    int type = EVP_PKEY_get_base_id(key.get());
    // These key types take no separate digest, so the file is held in memory whole and verified in
    // one call with a null digest.
    if (type == EVP_PKEY_ED25519 || type == EVP_PKEY_ED448) {
        // These schemes sign the whole message at once.
        std::string data;
        if (!plat::read_from_start(fd, [&](const char* p, std::size_t n) {
                data.append(p, n);
                return true;
            }))
            return SignatureCheck::FileUnreadable;
        if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
            return SignatureCheck::Invalid;
        int ok = EVP_DigestVerify(ctx.get(), sig, signature.size(),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return ok == 1 ? SignatureCheck::Valid : SignatureCheck::Invalid;
    }
    // Any other key type verifies a SHA-256 digest fed chunk by chunk, so the file is never held
    // whole.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return SignatureCheck::Invalid;
    bool digest_ok = true;
    // Returning false stops the read, and digest_ok tells the two failures apart. A read error
    // leaves it true and gives FileUnreadable; a failed update gives Invalid.
    if (!plat::read_from_start(fd, [&](const char* p, std::size_t n) {
            digest_ok = EVP_DigestVerifyUpdate(ctx.get(), p, n) == 1;
            return digest_ok;
        }))
        return digest_ok ? SignatureCheck::FileUnreadable : SignatureCheck::Invalid;
    return EVP_DigestVerifyFinal(ctx.get(), sig, signature.size()) == 1 ? SignatureCheck::Valid
                                                                        : SignatureCheck::Invalid;
}

} // namespace

// A path like "keys/pub.pem" holds the folder "keys" and reads "pub.pem" through it. On failure
// the reason goes to why and the result is empty.
std::string read_public_key_file(const std::filesystem::path& public_key_pem, std::string* why) {
    // A bare file name is in the current folder.
    const std::filesystem::path folder =
        public_key_pem.has_parent_path() ? public_key_pem.parent_path() : std::filesystem::path(".");
    return read_public_key_file(plat::HeldFolder::open(folder, why), public_key_pem.filename().native(), why);
}

std::string read_public_key_file(const plat::HeldFolder& folder, std::string_view name, std::string* why) {
    // A key another user could have written or put in its place would let them sign installers.
    std::optional<std::string> pem = folder.read_file(name, kMaxKeyFileBytes, why);
    // An empty result later parses to no key, so a missing or refused key file ends as NoKey.
    return pem ? std::move(*pem) : std::string();
}

SignatureCheck verify_fd_signature_with_key(int fd, std::string_view signature,
                                            std::string_view public_key_text) {
    SignatureCheck result = verify(fd, signature, public_key_text);
    // A failed check leaves its reasons queued on this thread; they are not ours to keep.
    ERR_clear_error();
    return result;
}

SignatureCheck verify_fd_signature(int fd, std::string_view signature,
                                   const std::filesystem::path& public_key_pem) {
    // The key file is read again on every call, and its reasons are dropped.
    return verify_fd_signature_with_key(fd, signature, read_public_key_file(public_key_pem));
}

const char* signature_check_text(SignatureCheck check) {
    switch (check) {
    case SignatureCheck::Valid:
        return "valid signature";
    case SignatureCheck::Invalid:
        return "the signature does not match";
    case SignatureCheck::NoSignature:
        return "no signature was published";
    case SignatureCheck::NoKey:
        return "the public key is missing or unreadable";
    case SignatureCheck::FileUnreadable:
        return "the file cannot be read";
    }
    // Reached only for a value outside the enum's cases, such as a cast integer.
    return "unknown";
}
