// The installer's trust check: detached signatures against a public key file, checked on the sealed
// copy that would be started.
#include "updater/installer_launch.h"
#include "updater/signature.h"

#include "fifo_watchdog.h"
#include "temp_folder.h"
#include "test_signing_key.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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

// A key another user could have written or put in its place would let them sign installers: such a
// key is no key, and every installer is refused (the update window says the installation file has a
// problem and starts nothing).
struct KeyPlant {
    const char* name;
    // Lays out folder/key.pem; planter is another user's key.
    std::function<void(const std::filesystem::path& folder, TestSigningKey& publisher,
                       TestSigningKey& planter)>
        make;
    SignatureCheck publishers_installer;
    SignatureCheck planters_installer;
};

TEST(SignatureKeyFile, AKeyAnotherUserCouldHaveWrittenOrReplacedIsNoKey) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    constexpr uid_t kOther = 65534;
    namespace fs = std::filesystem;
    using S = SignatureCheck;
    auto give_away = [](const fs::path& p) { ASSERT_EQ(::chown(p.c_str(), kOther, kOther), 0); };
    const KeyPlant rows[] = {
        {"the_publishers_key",
         [](const fs::path& f, TestSigningKey& p, TestSigningKey&) {
             ASSERT_TRUE(p.write_public_key(f / "key.pem"));
         },
         S::Valid, S::Invalid},
        {"planted_by_another_user",
         [&](const fs::path& f, TestSigningKey&, TestSigningKey& planter) {
             ASSERT_TRUE(planter.write_public_key(f / "key.pem"));
             give_away(f / "key.pem");
         },
         S::NoKey, S::NoKey},
        {"a_link_to_another_users_key",
         [&](const fs::path& f, TestSigningKey&, TestSigningKey& planter) {
             ASSERT_TRUE(planter.write_public_key(f / "theirs.pem"));
             give_away(f / "theirs.pem");
             fs::create_symlink(f / "theirs.pem", f / "key.pem");
         },
         S::NoKey, S::NoKey},
        {"a_link_to_the_publishers_key",
         [](const fs::path& f, TestSigningKey& p, TestSigningKey&) {
             ASSERT_TRUE(p.write_public_key(f / "real.pem"));
             fs::create_symlink(f / "real.pem", f / "key.pem");
         },
         S::NoKey, S::NoKey},
        {"writable_by_all",
         [](const fs::path& f, TestSigningKey& p, TestSigningKey&) {
             ASSERT_TRUE(p.write_public_key(f / "key.pem"));
             ::chmod((f / "key.pem").c_str(), 0666);
         },
         S::NoKey, S::NoKey},
        {"in_a_folder_open_to_all",
         [](const fs::path& f, TestSigningKey& p, TestSigningKey&) {
             ASSERT_TRUE(p.write_public_key(f / "key.pem"));
             ::chmod(f.c_str(), 0777);
         },
         S::NoKey, S::NoKey},
        {"in_a_group_writable_folder",
         [](const fs::path& f, TestSigningKey& p, TestSigningKey&) {
             ASSERT_TRUE(p.write_public_key(f / "key.pem"));
             ::chmod(f.c_str(), 0775);
         },
         S::NoKey, S::NoKey},
        {"planted_in_a_sticky_folder_open_to_all",
         [&](const fs::path& f, TestSigningKey&, TestSigningKey& planter) {
             ::chmod(f.c_str(), 01777);
             ASSERT_TRUE(planter.write_public_key(f / "key.pem"));
             give_away(f / "key.pem");
         },
         S::NoKey, S::NoKey},
        {"a_fifo",
         [](const fs::path& f, TestSigningKey&, TestSigningKey&) {
             ASSERT_EQ(::mkfifo((f / "key.pem").c_str(), 0644), 0);
         },
         S::NoKey, S::NoKey},
    };
    for (const KeyPlant& r : rows) {
        TempFolder dir;
        const fs::path folder = dir.path() / "program";
        fs::create_directory(folder);
        ::chmod(folder.c_str(), 0755);
        TestSigningKey publisher("ED25519");
        TestSigningKey planter("ED25519");
        r.make(folder, publisher, planter);
        const std::string installer(5000, 'i');
        write(dir.path() / "setup.run", installer);
        // A read that stalls on the FIFO is let go, so that the fault fails the row instead of hanging.
        FifoWatchdog watchdog(folder / "key.pem");
        const std::string key = read_public_key_file(folder / "key.pem");
        const int fd = open_installer(dir.path() / "setup.run", 1 << 20);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(verify_fd_signature_with_key(fd, publisher.sign(installer), key), r.publishers_installer)
            << r.name;
        EXPECT_EQ(verify_fd_signature_with_key(fd, planter.sign(installer), key), r.planters_installer)
            << r.name;
        ::close(fd);
        EXPECT_FALSE(watchdog.had_to_release()) << r.name;
    }
}

// The current folder for as long as this lives.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

// A key file named without a folder is the one in the current folder, judged as any other.
TEST(Signature, AKeyNamedWithoutAFolderIsReadFromTheCurrentFolder) {
    TempFolder dir;
    TestSigningKey publisher("ED25519");
    ASSERT_TRUE(publisher.write_public_key(dir.path() / "key.pem"));
    const std::string installer(5000, 'i');
    write(dir.path() / "setup.run", installer);
    const std::string by_full_path = read_public_key_file(dir.path() / "key.pem");
    ASSERT_FALSE(by_full_path.empty());
    InFolder here(dir.path());
    std::string why;
    EXPECT_EQ(read_public_key_file("key.pem", &why), by_full_path) << why;
    EXPECT_EQ(verify_file_signature("setup.run", publisher.sign(installer), "key.pem"), SignatureCheck::Valid);
}

} // namespace
