// The installer's trust check: detached signatures against a public key file, checked on the sealed
// copy that would be started.
#include "updater/installer_launch.h"
#include "updater/signature.h"

#include "temp_folder.h"
#include "test_signing_key.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

namespace {

void write(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The check as the update window makes it: on the sealed copy of the downloaded file.
SignatureCheck verify_file_signature(const std::filesystem::path& file, std::string_view signature,
                                     const std::filesystem::path& key) {
    const int fd = open_installer(file, 1 << 20);
    const SignatureCheck check = verify_fd_signature(fd, signature, key);
    if (fd >= 0)
        ::close(fd);
    return check;
}

class Signature : public ::testing::TestWithParam<const char*> {};

TEST_P(Signature, GoodAndBad) {
    TempFolder dir;
    TestSigningKey publisher(GetParam());
    TestSigningKey stranger(GetParam());
    const auto key = dir.path() / "key.pem";
    const auto file = dir.path() / "setup.run";
    ASSERT_TRUE(publisher.write_public_key(key));
    std::string installer(200000, 'x');
    installer[777] = 'y';
    write(file, installer);
    const std::string good = publisher.sign(installer);

    EXPECT_EQ(verify_file_signature(file, good, key), SignatureCheck::Valid);

    // The key read while its file was there checks after the file is gone (its folder renamed).
    const std::string held = read_public_key_file(key);
    std::filesystem::rename(key, dir.path() / "moved.pem");
    const int fd = open_installer(file, 1 << 20);
    EXPECT_EQ(verify_fd_signature_with_key(fd, good, held), SignatureCheck::Valid);
    EXPECT_EQ(verify_fd_signature_with_key(fd, good, read_public_key_file(key)), SignatureCheck::NoKey);
    ::close(fd);
    std::filesystem::rename(dir.path() / "moved.pem", key);

    std::string flipped = good;
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
    EXPECT_EQ(verify_file_signature(file, flipped, key), SignatureCheck::Invalid);
    EXPECT_EQ(verify_file_signature(file, stranger.sign(installer), key), SignatureCheck::Invalid);
    EXPECT_EQ(verify_file_signature(file, good.substr(0, good.size() - 1), key), SignatureCheck::Invalid);
    EXPECT_EQ(verify_file_signature(file, "", key), SignatureCheck::NoSignature);
    EXPECT_EQ(verify_file_signature(file, good, dir.path() / "no-key.pem"), SignatureCheck::NoKey);
    write(dir.path() / "garbage.pem", "-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n");
    EXPECT_EQ(verify_file_signature(file, good, dir.path() / "garbage.pem"), SignatureCheck::NoKey);
    EXPECT_EQ(verify_file_signature(dir.path() / "missing.run", good, key), SignatureCheck::FileUnreadable);

    // One changed byte in the file after signing.
    installer[100] = 'z';
    write(file, installer);
    EXPECT_EQ(verify_file_signature(file, good, key), SignatureCheck::Invalid);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, Signature, ::testing::Values("ED25519", "EC"));

} // namespace
