// The password file and the two password sections: stored form, matching, what each command
// writes, and the file's permissions.
#include "password_file.h"
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "setup_test_support.h"
#include "tests/support/as_ordinary_user.h"
#include "tests/support/file_replace_watch.h"
#include "tests/updater/fifo_watchdog.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace setup;

namespace {

TEST(PasswordForm, HashIsSaltedAndMatchesOnlyThePassword) {
    const std::string a = stored_password_form("1234");
    const std::string b = stored_password_form("1234");
    EXPECT_TRUE(is_hashed_password(a));
    EXPECT_NE(a, b) << "a fresh salt per save";
    EXPECT_EQ(a.find("1234"), std::string::npos) << a;
    EXPECT_TRUE(password_matches(a, "1234"));
    EXPECT_TRUE(password_matches(b, "1234"));
    EXPECT_FALSE(password_matches(a, "12345"));
    EXPECT_FALSE(password_matches(a, ""));
    EXPECT_TRUE(password_matches(stored_password_form("Secret"), "Secret"));
    EXPECT_FALSE(password_matches(stored_password_form("Secret"), "secret"));
    EXPECT_EQ(stored_password_form(""), "");
}

TEST(PasswordForm, OtherStoredValuesCompareAsPlainText) {
    const std::string hashed = stored_password_form("ab");
    struct Case {
        std::string stored, typed;
        bool match;
    } cases[] = {
        {"abc123", "abc123", true},  // a plain password of an earlier version
        {"abc123", "ABC123", false}, // case-sensitive
        {"abc123", "abc12", false},  // over the whole text
        {"", "", true},              // viewer password switched off
        {"N/A", "N/A", true},        // no key
        {"N/A", "", false},
        {"$pbkdf2-sha256$0$x$y", "$pbkdf2-sha256$0$x$y", true}, // not a valid hash: plain
        {hashed.substr(0, hashed.size() - 4), "ab", false},     // cut hash is plain text
        {"$pbkdf2-sha256$999999999" + hashed.substr(hashed.find('$', 15)), "ab", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(password_matches(c.stored, c.typed), c.match) << c.stored << " / " << c.typed;
}

class PasswordSections : public testing::Test {
protected:
    setup_test::ScratchCard folder_{"pw"};
    PasswordFile file_{folder_.root() / "Tarsel Bendro_pw.ini"};
    std::string key(const char* name) const {
        return plat::get_private_profile_string(file_.path(), "SYSTEM", name, "<none>");
    }
    static RunPrompt answer(PromptAnswer a, int* calls) {
        return [a, calls] {
            ++*calls;
            return a;
        };
    }
};

TEST_F(PasswordSections, ViewerSaveWritesHashInPrivateFileAndReplacesPlainValue) {
    ASSERT_TRUE(file_.Write("PASSWORDSTR", "old123"));
    PasswordSection s;
    viewer_password_on(s);
    EXPECT_TRUE(s.edits_enabled);
    s.password = s.confirmation = "new456";
    EXPECT_EQ(viewer_password_save(s, file_), PasswordMessage::PasswordSaved);
    EXPECT_EQ(key("PASSWORD"), "ON");
    EXPECT_TRUE(is_hashed_password(key("PASSWORDSTR")));
    EXPECT_TRUE(password_matches(key("PASSWORDSTR"), "new456"));
    EXPECT_FALSE(password_matches(key("PASSWORDSTR"), "old123"));
    const std::string text = folder_.read("Tarsel Bendro_pw.ini");
    EXPECT_EQ(text.find("new456"), std::string::npos);
    EXPECT_TRUE(text.starts_with("[SYSTEM]")) << text;
    struct stat st {};
    ASSERT_EQ(::stat(file_.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A password file named without a folder is the one in the current folder: written and read there.
TEST_F(PasswordSections, AFileNamedWithoutAFolderIsInTheCurrentFolder) {
    const fs::path before = fs::current_path();
    fs::current_path(folder_.root());
    const PasswordFile bare("Tarsel Bendro_pw.ini");
    const bool written = bare.Write({{"PASSWORD", "ON"}, {"PASSWORDSTR", "abc"}});
    const std::string read = bare.Read("PASSWORDSTR");
    fs::current_path(before);
    EXPECT_TRUE(written);
    EXPECT_EQ(read, "abc");
    EXPECT_EQ(key("PASSWORD"), "ON");
}

TEST_F(PasswordSections, ViewerSaveRefusesMismatchOrEmptyAndOffClears) {
    PasswordSection s;
    viewer_password_on(s);
    for (auto [pw, confirm] : {std::pair{"abc", "abd"}, std::pair{"", ""}}) {
        s.password = pw;
        s.confirmation = confirm;
        EXPECT_EQ(viewer_password_save(s, file_), PasswordMessage::PasswordNotMatch) << pw;
    }
    EXPECT_FALSE(fs::exists(file_.path())) << "nothing written";

    s.password = s.confirmation = "abc";
    ASSERT_EQ(viewer_password_save(s, file_), PasswordMessage::PasswordSaved);
    EXPECT_EQ(viewer_password_off(s, file_), PasswordMessage::None);
    EXPECT_EQ(key("PASSWORD"), "OFF");
    EXPECT_EQ(key("PASSWORDSTR"), "");
    EXPECT_EQ(s.on, 0);
    EXPECT_FALSE(s.edits_enabled);
    EXPECT_EQ(s.password, "");

    // Saving with the switch off unlocks; the typed text is still stored hashed only.
    s.password = "xyz";
    EXPECT_EQ(viewer_password_save(s, file_), PasswordMessage::PasswordUnlocked);
    EXPECT_EQ(key("PASSWORD"), "OFF");
    EXPECT_TRUE(password_matches(key("PASSWORDSTR"), "xyz"));
}

// A switch and its password change together: each command that writes both replaces the file once
// (one rename onto it), so that the file never holds the switch off with the old password kept, or
// the switch on with none.
TEST_F(PasswordSections, BothKeysOfACommandAreWrittenInOneReplacement) {
    int calls = 0;
    const RunPrompt accept = answer(PromptAnswer::Accepted, &calls);
    const struct {
        const char* what;
        std::function<PasswordMessage(PasswordSection&)> run;
        const char* state_key;
        const char* state;
    } cases[] = {
        {"viewer password off", [&](PasswordSection& s) { return viewer_password_off(s, file_); }, "PASSWORD",
         "OFF"},
        {"viewer password saved", [&](PasswordSection& s) { return viewer_password_save(s, file_); },
         "PASSWORD", "ON"},
        {"mosaic password off", [&](PasswordSection& s) { return mosaic_password_off(s, file_, accept); },
         "PASSWORD_MOSAIC", "OFF"},
        {"mosaic password saved", [&](PasswordSection& s) { return mosaic_password_save(s, file_, accept); },
         "PASSWORD_MOSAIC", "ON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(plat::write_file_atomically(file_.path(),
                                                "[SYSTEM]\nPASSWORD=ON\nPASSWORDSTR=old\n"
                                                "PASSWORD_MOSAIC=ON\nPASSWORDSTR_MOSAIC=old\n"));
        trevik_test::FileReplaceWatch watch(folder_.root());
        ASSERT_TRUE(watch.ok());
        PasswordSection s;
        s.on = 1;
        s.password = s.confirmation = "new1";
        EXPECT_NE(c.run(s), PasswordMessage::WriteFailed);
        EXPECT_EQ(watch.seen(file_.path().filename().string()).renames_onto, 1);
        EXPECT_EQ(key(c.state_key), c.state);
    }
}

TEST_F(PasswordSections, MosaicCommandsActOnlyWhenThePromptAccepts) {
    struct Case {
        PromptAnswer answer;
        PasswordMessage save, off;
        const char* state_after_save;
    } cases[] = {
        {PromptAnswer::Accepted, PasswordMessage::MosaicSaved, PasswordMessage::MosaicUnlocked, "ON"},
        {PromptAnswer::Refused, PasswordMessage::MosaicNotCorrect, PasswordMessage::MosaicNotCorrect,
         "<none>"},
        {PromptAnswer::Cancelled, PasswordMessage::None, PasswordMessage::None, "<none>"},
    };
    for (const Case& c : cases) {
        fs::remove(file_.path());
        int calls = 0;
        PasswordSection s;
        // Switch off: nothing happens and no prompt.
        s.password = s.confirmation = "m1";
        EXPECT_EQ(mosaic_password_save(s, file_, answer(c.answer, &calls)), PasswordMessage::None);
        mosaic_password_on(s);
        s.password = "m1";
        s.confirmation = "m2";
        EXPECT_EQ(mosaic_password_save(s, file_, answer(c.answer, &calls)),
                  PasswordMessage::MosaicNotCorrect);
        EXPECT_EQ(calls, 0);
        s.confirmation = "m1";
        EXPECT_EQ(mosaic_password_save(s, file_, answer(c.answer, &calls)), c.save);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(key("PASSWORD_MOSAIC"), c.state_after_save);
        if (c.answer == PromptAnswer::Accepted) {
            EXPECT_TRUE(password_matches(key("PASSWORDSTR_MOSAIC"), "m1"));
        }

        // Off with the stored state "ON" (or missing) asks; only acceptance writes.
        EXPECT_EQ(mosaic_password_off(s, file_, answer(c.answer, &calls)), c.off);
        EXPECT_EQ(calls, 2);
        if (c.answer == PromptAnswer::Accepted) {
            EXPECT_EQ(key("PASSWORD_MOSAIC"), "OFF");
            EXPECT_EQ(key("PASSWORDSTR_MOSAIC"), "");
            EXPECT_EQ(s.on, 0);
            EXPECT_FALSE(s.edits_enabled);
        } else {
            EXPECT_EQ(s.on, 1) << "the on radio is selected again";
        }
    }
    // Stored state "OFF": switching off asks nothing.
    int calls = 0;
    PasswordSection s;
    mosaic_password_on(s);
    ASSERT_TRUE(file_.Write("PASSWORD_MOSAIC", "OFF"));
    EXPECT_EQ(mosaic_password_off(s, file_, answer(PromptAnswer::Accepted, &calls)), PasswordMessage::None);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s.on, 0);
}

TEST_F(PasswordSections, UnwritableFileIsReported) {
    PasswordFile missing{folder_.root() / "no_such_folder" / "pw.ini"};
    PasswordSection s;
    viewer_password_on(s);
    s.password = s.confirmation = "abc";
    EXPECT_EQ(viewer_password_save(s, missing), PasswordMessage::WriteFailed);
    // A password that could not be switched off is still shown on, with what was typed.
    EXPECT_EQ(viewer_password_off(s, missing), PasswordMessage::WriteFailed);
    EXPECT_EQ(s.on, 1);
    EXPECT_TRUE(s.edits_enabled);
    EXPECT_EQ(s.password, "abc");
}

// The password file is read through its folder held, and only as the user's own plain file: one
// another user could have written (theirs, writable by others, a link, a FIFO) reads as no file.
TEST_F(PasswordSections, AFileAnotherUserCouldHaveWrittenReadsAsNone) {
    const fs::path path = file_.path();
    const std::string text = "[SYSTEM]\r\nPASSWORD=ON\r\nPASSWORDSTR=planted\r\n";
    auto write = [&](const fs::path& p, mode_t mode) {
        ASSERT_TRUE(plat::write_file_atomically(p, text));
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    struct Row {
        const char* what;
        std::function<void()> plant;
        const char* read;
    };
    std::vector<Row> rows = {
        {"the user's own", [&] { write(path, 0600); }, "ON"},
        {"writable by all", [&] { write(path, 0666); }, "N/A"},
        {"a link",
         [&] {
             write(folder_.root() / "elsewhere.ini", 0600);
             fs::create_symlink(folder_.root() / "elsewhere.ini", path);
         },
         "N/A"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "N/A"},
    };
    if (::geteuid() == 0) {
        std::string problem;
        const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
        const uid_t uid = other->pw_uid;
        const gid_t gid = other->pw_gid;
        rows.push_back({"another user's",
                        [&, uid, gid] {
                            write(path, 0600);
                            ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
                        },
                        "N/A"});
    }
    const plat::HeldFolder held = plat::HeldFolder::open(folder_.root());
    const PasswordFile through_held(held, path.filename().string());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(path);
        r.plant();
        // A read that stalls on the FIFO is let go, so that the fault fails the row instead of hanging.
        FifoWatchdog watchdog(path);
        EXPECT_EQ(file_.Read("PASSWORD"), r.read);
        EXPECT_EQ(through_held.Read("PASSWORD"), r.read);
        EXPECT_FALSE(watchdog.had_to_release());
    }
}

// Every write starts from what a read sees: a file another user could have written (theirs,
// writable by their group or by all, a link, a FIFO) gives none of its keys to the next write,
// which puts a private file of the user's own in its place and leaves a link's target alone.
TEST_F(PasswordSections, AFileAnotherUserCouldHaveWrittenIsNotCarriedIntoTheNextWrite) {
    const fs::path path = file_.path();
    const fs::path elsewhere = folder_.root() / "elsewhere.ini";
    const std::string text = "[SYSTEM]\r\nPASSWORD_MOSAIC=OFF\r\nPASSWORDSTR_MOSAIC=planted\r\nPLANTED=1\r\n";
    auto write = [&](const fs::path& p, mode_t mode) {
        ASSERT_TRUE(plat::write_file_atomically(p, text));
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    struct Row {
        const char* what;
        std::function<void()> plant;
    };
    std::vector<Row> rows = {
        {"writable by all", [&] { write(path, 0666); }},
        {"a link",
         [&] {
             write(elsewhere, 0600);
             fs::create_symlink(elsewhere, path);
         }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
    };
    if (::geteuid() == 0) {
        std::string problem;
        const passwd* other = trevik_test::as_user_detail::test_user("trevik-test-b", problem);
        ASSERT_NE(other, nullptr) << problem;
        const uid_t uid = other->pw_uid;
        const gid_t gid = other->pw_gid;
        rows.push_back({"another user's", [&, uid, gid] {
                            write(path, 0600);
                            ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
                        }});
        rows.push_back({"writable by another user's group", [&, gid] {
                            write(path, 0660);
                            ASSERT_EQ(::chown(path.c_str(), ::geteuid(), gid), 0);
                        }});
    }
    const plat::HeldFolder held = plat::HeldFolder::open(folder_.root());
    const PasswordFile through_held(held, path.filename().string());
    for (const PasswordFile* file : {static_cast<const PasswordFile*>(&file_), &through_held}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(std::string(r.what) +
                         (file == &file_ ? " (by path)" : " (through the held folder)"));
            fs::remove(path);
            fs::remove(elsewhere);
            r.plant();
            FifoWatchdog watchdog(path);
            PasswordSection s;
            viewer_password_on(s);
            s.password = s.confirmation = "abc";
            EXPECT_EQ(viewer_password_save(s, *file), PasswordMessage::PasswordSaved);
            EXPECT_FALSE(watchdog.had_to_release());

            const std::string written = plat::read_whole_file(path).value_or("<unreadable>");
            EXPECT_EQ(written.find("PLANTED"), std::string::npos) << written;
            EXPECT_EQ(written.find("planted"), std::string::npos) << written;
            EXPECT_EQ(key("PASSWORD"), "ON");
            EXPECT_TRUE(password_matches(key("PASSWORDSTR"), "abc"));
            EXPECT_EQ(key("PASSWORD_MOSAIC"), "<none>") << "nothing of the planted file is kept";
            struct stat st {};
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, ::geteuid());
            EXPECT_EQ(st.st_mode & 07777, 0600u);
            if (fs::exists(elsewhere)) {
                EXPECT_EQ(plat::read_whole_file(elsewhere).value_or(""), text)
                    << "the link's target is untouched";
            }
        }
    }
}

// A folder where another user could replace the file takes no password: it would not stay the user's.
TEST_F(PasswordSections, NoWriteIntoAFolderOthersCanReplaceFilesIn) {
    ASSERT_EQ(::chmod(folder_.root().c_str(), 0777), 0);
    PasswordSection s;
    viewer_password_on(s);
    s.password = s.confirmation = "abc";
    EXPECT_EQ(viewer_password_save(s, file_), PasswordMessage::WriteFailed);
    EXPECT_FALSE(fs::exists(file_.path()));
    ASSERT_EQ(::chmod(folder_.root().c_str(), 0755), 0);
}

} // namespace
