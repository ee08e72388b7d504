// Two formats of one card at once: the card is held for the first from before it writes to the end,
// and the second is refused without writing anything. Image files standing for cards, formatted by
// dosfstools: the second format starts while the first holds the card.
#include "card_format.h"
#include "card_hold.h"
#include "child_process.h"
#include "fat_image_support.h"

#include <gtest/gtest.h>

#include <future>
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
    card::CardHold first = card::hold_card(image);
    ASSERT_TRUE(first.held()) << first.error;
    const card::CardHold second = card::hold_card(image);
    EXPECT_FALSE(second.held());
    EXPECT_TRUE(second.in_use);
    EXPECT_NE(second.error.find("the card is in use"), std::string::npos) << second.error;
    first.fd.reset();
    const card::CardHold third = card::hold_card(image);
    EXPECT_TRUE(third.held()) << third.error;
    const card::CardHold missing = card::hold_card(folder.path / "none.img");
    EXPECT_FALSE(missing.held());
    EXPECT_FALSE(missing.in_use);
}

// Ten runs, quick and full, labels in ASCII and beyond it: the second format starts while the first
// holds the card, is refused, says that nothing was written, and the card ends with the first's
// file system, which fsck.fat finds clean.
TEST(CardHold, TwoFormatsOfOneImageAtOnceOneWinsTheOtherIsRefused) {
    for (const char* tool : {"mkfs.fat", "fsck.fat"})
        if (card::find_program(tool).empty())
            GTEST_SKIP() << tool << " missing";
    card_test::TempFolder folder;
    for (int run = 0; run < 10; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        card::FormatRequest first;
        first.device = folder.path / ("card" + std::to_string(run) + ".img");
        std::ofstream(first.device, std::ios::binary).close();
        fs::resize_file(first.device, 300ull << 20);
        first.label = run % 2 ? "FIRST" : "caf\u00e9";
        first.quick = run % 3 != 0;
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
