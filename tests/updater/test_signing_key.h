#pragma once
// Signing keys made at test time, standing in for the publisher's.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

class TestSigningKey {
public:
    // "ED25519" or "EC" (P-256, signing the SHA-256 digest).
    explicit TestSigningKey(const char* type = "ED25519");
    ~TestSigningKey();
    TestSigningKey(const TestSigningKey&) = delete;
    TestSigningKey& operator=(const TestSigningKey&) = delete;

    // The detached signature of the bytes.
    std::string sign(std::string_view data) const;
    // Writes the public key as PEM; returns success.
    bool write_public_key(const std::filesystem::path& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
