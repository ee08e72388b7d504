/*
 * Makes a throwaway key pair with OpenSSL, signs bytes with it and writes its public half as PEM.
 * Impl owns the key and frees it when the object goes; its digest flag picks whether signing
 * hashes with SHA-256 first (EC) or hands OpenSSL no digest.
 */
#include "test_signing_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <stdexcept>

struct TestSigningKey::Impl {
    EVP_PKEY* key = nullptr;
    bool digest = false;
    ~Impl() { EVP_PKEY_free(key); }
};

TestSigningKey::TestSigningKey(const char* type) : impl_(std::make_unique<Impl>()) {
    if (std::string_view(type) == "EC") {
        impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
        impl_->digest = true;
    } else {
        // Any other type name goes to OpenSSL as given; a failure throws below.
        impl_->key = EVP_PKEY_Q_keygen(nullptr, nullptr, type);
    }
    if (!impl_->key)
        throw std::runtime_error("key generation failed");
}

TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::sign(std::string_view data) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string sig;
    std::size_t len = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    // The first EVP_DigestSign, with no buffer, only sets len to the largest size. The second
    // writes the signature and may lower len, so sig is resized again.
    if (EVP_DigestSignInit(ctx, nullptr, impl_->digest ? EVP_sha256() : nullptr, nullptr, impl_->key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &len, bytes, data.size()) == 1) {
        sig.resize(len);
        if (EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, bytes, data.size()) == 1)
            sig.resize(len);
        else
            sig.clear();
    }
    EVP_MD_CTX_free(ctx);
    // An empty sig marks any failure, so a returned signature is never empty.
    if (sig.empty())
        throw std::runtime_error("signing failed");
    return sig;
}

bool TestSigningKey::write_public_key(const std::filesystem::path& path) const {
    BIO* bio = BIO_new(BIO_s_mem());
    bool ok = PEM_write_bio_PUBKEY(bio, impl_->key) == 1;
    char* data = nullptr;
    // data points into the BIO's own memory, so it is written out before BIO_free.
    long len = BIO_get_mem_data(bio, &data);
    if (ok) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(data, len);
        ok = static_cast<bool>(out);
    }
    BIO_free(bio);
    return ok;
}
