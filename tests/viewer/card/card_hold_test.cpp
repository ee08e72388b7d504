// Two formats, or a format and a check, of one card at once: the card is held for the first from
// before it writes to the end, and the second is refused without writing anything. Image files standing for
// cards, formatted by dosfstools: the second format starts while the first holds the card.
#include "card_check.h"
#include "card_format.h"
#include "card_hold.h"
#include "child_process.h"
#include "fat_image_support.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// fsck.fat -n's exit code on the image.
int fsck_n(const fs::path& image, std::string* text) {
    std::vector<std::string> lines;
    const int rc =
        card::run_program({card::find_program("fsck.fat").string(), "-n", image.string()}, &lines, nullptr);
    text->clear();
    for (const std::string& l : lines)
        *text += l + "\n";
    return rc;
}

std::string head_bytes(const fs::path& image) {
    std::ifstream in(image, std::ios::binary);
    std::string bytes(1 << 20, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

} // namespace

TEST(CardHold, ASecondHoldOfOneCardIsRefusedUntilTheFirstGoes) {
    card_test::TempFolder folder;
    const fs::path image = folder.path / "card.img";
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, 1 << 20);
    std::optional<card::CardHold> first = card::hold_card(image);
    ASSERT_TRUE(first->held()) << first->error;
    const card::CardHold second = card::hold_card(image);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.in_use);
    EXPECT_NE(second.error.find("the card is in use"), std::string::npos) << second.error;
    first.reset();
    const card::CardHold third = card::hold_card(image);
    EXPECT_TRUE(third.held()) << third.error;
    const card::CardHold missing = card::hold_card(folder.path / "none.img");
    EXPECT_FALSE(missing.held());
    EXPECT_FALSE(missing.in_use);
}

// Quick and full, labels in ASCII and beyond it: the second format starts while the first holds
// the card, is refused, says that nothing was written, and the card ends with the first's file
// system, which fsck.fat finds clean. The second runs at a fixed point of the first (the card held),
// so each case runs once.
TEST(CardHold, TwoFormatsOfOneImageAtOnceOneWinsTheOtherIsRefused) {
    for (const char* tool : {"mkfs.fat", "fsck.fat"})
        if (card::find_program(tool).empty())
            GTEST_SKIP() << tool << " missing";
    struct Case {
        const char* label;
        bool quick;
    };
    card_test::TempFolder folder;
    int n = 0;
    for (const Case& c :
         {Case{"FIRST", true}, Case{"FIRST", false}, Case{"caf\u00e9", true}, Case{"caf\u00e9", false}}) {
        SCOPED_TRACE(std::string(c.label) + (c.quick ? ", quick" : ", full"));
        card::FormatRequest first;
        first.device = folder.path / ("card" + std::to_string(n++) + ".img");
        std::ofstream(first.device, std::ios::binary).close();
        fs::resize_file(first.device, 300ull << 20);
        first.label = c.label;
        first.quick = c.quick;
        card::FormatRequest second = first;
        second.label = "SECOND";

        std::promise<void> held;
        std::promise<void> second_done;
        std::shared_future<void> go = second_done.get_future().share();
        bool told = false;
        auto progress = [&](int p) {
            // From 2 on the card is held: the second format runs now, whole.
            if (p >= 2 && !told) {
                told = true;
                held.set_value();
                go.wait();
            }
        };
        std::future<card::FormatResult> winner =
            std::async(std::launch::async, [&] { return card::FatToolFormatter().Format(first, progress); });
        held.get_future().wait();
        const std::string before = head_bytes(first.device);
        const card::FormatResult refused = card::FatToolFormatter().Format(second, nullptr);
        const std::string after_refusal = head_bytes(first.device);
        second_done.set_value();
        const card::FormatResult won = winner.get();

        EXPECT_TRUE(won.ok()) << won.reason();
        EXPECT_FALSE(refused.formatted);
        EXPECT_TRUE(refused.in_use);
        EXPECT_EQ(refused.written, card::CardWrite::nothing);
        EXPECT_EQ(refused.reason(), card::card_in_use_reason());
        EXPECT_EQ(after_refusal, before);
        std::string text;
        EXPECT_EQ(fsck_n(first.device, &text), first.label == "FIRST" ? 0 : 1) << text;
        EXPECT_EQ(card::FatToolFormatter().ReadLabel(first), first.label);
    }
}

// A check holds the card as a format does: a check (correcting errors, so it would write) while a
// format holds the card is refused with the in-use words and changes nothing, and a format while a
// check holds the card is refused the same way; each holder ends as it would alone.
TEST(CardHold, ACheckAndAFormatOfOneImageAtOnceTheSecondIsRefused) {
    for (const char* tool : {"mkfs.fat", "fsck.fat"})
        if (card::find_program(tool).empty())
            GTEST_SKIP() << tool << " missing";
    card_test::TempFolder folder;
    for (const bool format_first : {true, false}) {
        SCOPED_TRACE(format_first ? "a check while a format holds the card"
                                  : "a format while a check holds the card");
        card::FormatRequest format;
        format.device = folder.path / (format_first ? "formatted.img" : "checked.img");
        std::ofstream(format.device, std::ios::binary).close();
        fs::resize_file(format.device, 300ull << 20);
        format.label = "TARSEL";
        if (!format_first) {
            ASSERT_TRUE(card::FatToolFormatter().Format(format, nullptr).ok());
        }
        card::CheckRequest check;
        check.device = format.device;
        check.file_system = "FAT32";
        check.correct_errors = true;

        std::promise<void> held;
        std::promise<void> second_done;
        std::shared_future<void> go = second_done.get_future().share();
        bool told = false;
        // A format holds the card from 2 on, a check from 0 on.
        const int held_from = format_first ? 2 : 0;
        auto progress = [&](int p) {
            if (p >= held_from && !told) {
                told = true;
                held.set_value();
                go.wait();
            }
        };
        std::vector<std::string> check_lines;
        auto say = [&](const std::string& l) { check_lines.push_back(l); };
        std::future<bool> holder = std::async(std::launch::async, [&] {
            return format_first ? card::FatToolFormatter().Format(format, progress).ok()
                                : card::FatToolChecker().Check(check, progress, say);
        });
        held.get_future().wait();
        const std::string before = head_bytes(format.device);
        std::string refusal;
        if (format_first) {
            EXPECT_FALSE(card::FatToolChecker().Check(check, nullptr, say));
            refusal = check_lines.empty() ? std::string() : check_lines.back();
            EXPECT_EQ(check_lines.size(), 1u);
        } else {
            const card::FormatResult refused = card::FatToolFormatter().Format(format, nullptr);
            EXPECT_TRUE(refused.in_use);
            EXPECT_EQ(refused.written, card::CardWrite::nothing);
            refusal = refused.reason();
        }
        EXPECT_EQ(head_bytes(format.device), before);
        second_done.set_value();
        EXPECT_TRUE(holder.get());
        EXPECT_NE(refusal.find(card::card_in_use_reason()), std::string::npos) << refusal;
        if (format_first) {
            EXPECT_EQ(refusal, "The check could not be done: " + card::card_in_use_reason() + ".");
        } else {
            ASSERT_FALSE(check_lines.empty());
            EXPECT_EQ(check_lines.back(), "The file system is consistent.");
        }
        std::string text;
        EXPECT_EQ(fsck_n(format.device, &text), 0) << text;
        EXPECT_EQ(card::FatToolFormatter().ReadLabel(format), "TARSEL");
    }
}
