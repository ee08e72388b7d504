// The mosaic-password prompt offscreen: what it accepts and refuses, its six-character limit, and
// the user page's mosaic commands running it.
#include "password.h"
#include "password_file.h"
#include "platform/ini/private_profile.h"
#include "setup_page.h"
#include "setup_test_support.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace fs = std::filesystem;

namespace {

// Runs `act` on the prompt as soon as it is shown modally.
void on_prompt(std::function<void(CPassword&)> act) {
    // A zero-delay single shot runs only once the event loop turns, which is after exec() below
    // has shown the prompt modally; acting at once would find no visible prompt.
    QTimer::singleShot(0, [act] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Acts on the first visible prompt among the top-level widgets, so a hidden prompt
            // left from an earlier case is skipped.
            if (auto* prompt = qobject_cast<CPassword*>(w); prompt && prompt->isVisible()) {
                act(*prompt);
                return;
            }
        }
        ADD_FAILURE() << "no prompt shown";
    });
}

// Typing through key clicks puts the edit's length limit into effect. The button named "1" is the
// one that ends exec() with Accepted.
void type_and_ok(CPassword& prompt, const QString& text) {
    QTest::keyClicks(prompt.PasswordEdit(), text);
    prompt.findChild<QPushButton*>(QStringLiteral("1"))->click();
}

// Each test gets a scratch folder holding a password file; only the file's PASSWORDSTR key is what
// the prompt checks.
class PasswordPrompt : public testing::Test {
protected:
    setup_test::ScratchCard folder_{"prompt"};
    setup::PasswordFile file_{folder_.root() / "Tarsel Bendro_pw.ini"};
};

// A "hash:" value is replaced by the salted stored form of the rest. Because the edit keeps only
// six characters, typing "1234567" matches a stored "123456", and a stored seven-character
// password can never be typed.
TEST_F(PasswordPrompt, AcceptsOnlyTheStoredViewerPassword) {
    struct Case {
        const char* stored; // nullptr: no key
        QString typed;
        int flag;
    } cases[] = {
        {"hash:123456", "1234567", 1}, // the edit keeps six characters
        {"hash:123456", "12345", 0},
        {"hash:1234567", "1234567", 0}, // longer than six is always refused
        {"Abc", "abc", 0},              // plain value of an earlier version, case-sensitive
        {"Abc", "Abc", 1},
        {"", "", 1},      // viewer password switched off
        {nullptr, "", 0}, // no key reads "N/A"
        {nullptr, "N/A", 1},
    };
    for (const Case& c : cases) {
        // Each case starts without a file, so a nullptr case has no key, and the prompt compares
        // against "N/A".
        fs::remove(file_.path());
        if (c.stored != nullptr) {
            std::string stored = c.stored;
            if (stored.starts_with("hash:"))
                stored = setup::stored_password_form(stored.substr(5));
            ASSERT_TRUE(file_.Write("PASSWORDSTR", stored));
        }
        CPassword prompt(file_);
        on_prompt([&](CPassword& p) { type_and_ok(p, c.typed); });
        // OK closes with Accepted whether or not the text matched; the match shows only in
        // Result().
        EXPECT_EQ(prompt.exec(), QDialog::Accepted) << c.typed.toStdString();
        EXPECT_EQ(prompt.Result(), c.flag)
            << (c.stored ? c.stored : "(none)") << " / " << c.typed.toStdString();
        EXPECT_LE(prompt.PasswordEdit()->text().size(), 6);
    }
}

// Escape and the button named "2" both close with Rejected and flag 0. Through Ask(), Escape gives
// Cancelled, while OK with an empty text against an empty stored value gives Accepted.
TEST_F(PasswordPrompt, EscapeAndCancelEndWithFlagZero) {
    ASSERT_TRUE(file_.Write("PASSWORDSTR", ""));
    for (bool escape : {true, false}) {
        CPassword prompt(file_);
        on_prompt([escape](CPassword& p) {
            if (escape)
                QTest::keyClick(p.PasswordEdit(), Qt::Key_Escape);
            else
                p.findChild<QPushButton*>(QStringLiteral("2"))->click();
        });
        EXPECT_EQ(prompt.exec(), QDialog::Rejected);
        EXPECT_EQ(prompt.Result(), 0);
        on_prompt([escape](CPassword& p) {
            if (escape)
                QTest::keyClick(p.PasswordEdit(), Qt::Key_Escape);
            else
                type_and_ok(p, "");
        });
        EXPECT_EQ(CPassword::Ask(file_, nullptr),
                  escape ? setup::PromptAnswer::Cancelled : setup::PromptAnswer::Accepted);
    }
}

TEST_F(PasswordPrompt, PageSavesMosaicPasswordAfterThePrompt) {
    const fs::path log = folder_.root() / "boxes.log";
    ::setenv("TREVIK_TEST_LOG", log.c_str(), 1);
    // The prompt checks the viewer password, which is stored here only in hashed form.
    ASSERT_TRUE(file_.Write("PASSWORDSTR", setup::stored_password_form("2468")));
    CSetupPage page({});
    page.SetPasswordFile(file_.path());
    // The mosaic section is switched on before its password and confirmation are filled in.
    page.OnMosaicPasswordOn();
    page.MosaicPasswordSection().password = "m0saic";
    page.MosaicPasswordSection().confirmation = "m0saic";

    // A wrong viewer password refuses the save, so PASSWORD_MOSAIC stays absent and reads "N/A".
    on_prompt([](CPassword& p) { type_and_ok(p, "1357"); });
    page.OnSaveMosaicPassword();
    EXPECT_EQ(file_.Read("PASSWORD_MOSAIC"), "N/A") << "refused: nothing written";

    on_prompt([](CPassword& p) { type_and_ok(p, "2468"); });
    page.OnSaveMosaicPassword();
    EXPECT_EQ(file_.Read("PASSWORD_MOSAIC"), "ON");
    EXPECT_TRUE(setup::password_matches(file_.Read("PASSWORDSTR_MOSAIC"), "m0saic"));
    const std::string boxes = plat::read_whole_file(log).value_or("");
    ::unsetenv("TREVIK_TEST_LOG");
    EXPECT_NE(boxes.find("Mosaic Password is not correct."), std::string::npos) << boxes;
    EXPECT_NE(boxes.find("Mosaic password is saved."), std::string::npos) << boxes;
}

} // namespace
