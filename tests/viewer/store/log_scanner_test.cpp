/*
 * Tests LogScanner, a cursor over log text. It covers expectation checks that return false, or
 * throw scan_error when the scanner is built with throw_on_failure, and field reads up to a comma.
 * It also covers a limit that makes the end of one sentence read as the end of text, XOR sums up
 * to a star followed by hex reads, dollar search, a position stack, and number and integer reads.
 * Each test builds its own scanner on a literal, so position, limit and stack state don't carry
 * from one case to the next.
 */
#include "log_scanner.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>

namespace trevik {
namespace {

TEST(LogScanner, ExpectationsReturnFalseWithoutThrowMask) {
    // A failed expectation returns false without throwing, and the scanner can still be used for
    // the next call; once at the end of the text, expect_comma also returns false.
    LogScanner scanner(",x,A,,B,");
    EXPECT_TRUE(scanner.expect_comma());
    EXPECT_FALSE(scanner.expect_comma()); // reads the "x"
    EXPECT_TRUE(scanner.expect_fix_mark());
    EXPECT_FALSE(scanner.expect_fix_mark()); // ",B,"
    EXPECT_TRUE(scanner.at_end());
    EXPECT_FALSE(scanner.expect_comma());
}

TEST(LogScanner, ThrowMaskRaisesScanError) {
    LogScanner scanner("x", LogScanner::throw_on_failure);
    try {
        scanner.expect_comma();
        FAIL() << "no exception";
    } catch (const nsutilex::scan_error& e) {
        EXPECT_EQ(e.expected(), L",");
        EXPECT_STREQ(e.what(), "expected , at line: 0 column: 0.");
    }
}

TEST(LogScanner, ValueErrorMessage) {
    // The message gives the found and expected values, and appends the reason only when one is
    // passed.
    const nserror::value_error<char> with_reason('X', '?', "unknown parking event type");
    EXPECT_STREQ(with_reason.what(), "unexpected value X expected ? reason: unknown parking event type.");
    const nserror::value_error<char> without('a', 'b');
    EXPECT_STREQ(without.what(), "unexpected value a expected b.");
}

TEST(LogScanner, ReadToCommaStopsAtCommaOrEnd) {
    // read_to_comma consumes the comma it stops at; the last field has no comma and still reads
    // successfully up to the end of the text.
    LogScanner scanner("1.0.3,R20");
    std::string field;
    EXPECT_TRUE(scanner.read_to_comma(field));
    EXPECT_EQ(field, "1.0.3");
    field.clear();
    EXPECT_TRUE(scanner.read_to_comma(field));
    EXPECT_EQ(field, "R20");
    EXPECT_TRUE(scanner.at_end());
}

TEST(LogScanner, LimitKeepsReadsInsideOneSentence) {
    const std::string text = "S,F,R20*1C\r\n$D,1";
    LogScanner scanner(text);
    // find('*') is 7 here, so after seek_to(4) the read of "R20" stops at the limit and at_end is
    // true; reset_limit then exposes the rest of the text.
    scanner.set_limit(text.find('*'));
    std::string field;
    scanner.seek_to(4);
    scanner.read_to_comma(field);
    EXPECT_EQ(field, "R20");
    EXPECT_TRUE(scanner.at_end());
    scanner.reset_limit();
    EXPECT_FALSE(scanner.at_end());
}

TEST(LogScanner, XorToStarAndHex) {
    // The sum covers 'D', ',' and '1' and leaves the position after the star, so read_hex reads
    // "4a" as 0x4a; the next read_hex fails on the space.
    LogScanner scanner("D,1*4a rest");
    std::uint8_t sum = 0;
    ASSERT_TRUE(scanner.xor_to_star(sum));
    EXPECT_EQ(sum, 'D' ^ ',' ^ '1');
    std::uint32_t hex = 0;
    ASSERT_TRUE(scanner.read_hex(hex));
    EXPECT_EQ(hex, 0x4au);
    EXPECT_FALSE(scanner.read_hex(hex)); // " rest"
}

// A reference XOR of every byte, used to check the scanner's sums.
std::uint8_t xor_of(std::string_view text) {
    std::uint8_t x = 0;
    for (const char c : text) {
        x ^= static_cast<std::uint8_t>(c);
    }
    return x;
}

TEST(LogScanner, XorToStarRunsOnToTheNextStar) {
    // The sum runs across the line break and the next '$', so xor_to_star doesn't stop at a
    // sentence boundary.
    const std::string text = "D,1,2\r\n$G,3*00";
    LogScanner scanner(text);
    std::uint8_t sum = 0;
    ASSERT_TRUE(scanner.xor_to_star(sum));
    EXPECT_EQ(sum, xor_of("D,1,2\r\n$G,3"));
    EXPECT_EQ(scanner.position(), text.find('*') + 1);
}

TEST(LogScanner, XorToStarOfEverySentenceOfARunWithoutStars) {
    // Each start of a run of cut sentences sums up to the same "*", forwards and backwards.
    const std::string text = "$D,1,22,333\n$G,4444,5\n$S,66*0a\n$E,7*0b";
    // Starts 1 and 13 both sum up to the star at 27, and start 32 sums up to the star at 35; for
    // example, start 13 covers "G,4444,5\n$S,66". Each start seeks a fresh scanner.
    for (const std::size_t from : {1u, 13u, 24u, 2u, 13u, 1u, 32u}) {
        LogScanner scanner(text);
        scanner.seek_to(from);
        std::uint8_t sum = 0;
        ASSERT_TRUE(scanner.xor_to_star(sum)) << from;
        const std::size_t star = text.find('*', from);
        EXPECT_EQ(sum, xor_of(std::string_view(text).substr(from, star - from))) << from;
        EXPECT_EQ(scanner.position(), star + 1) << from;
    }
    LogScanner scanner(text);
    // Reusing one scanner for every seek, forwards and backwards, checks that a sum doesn't depend
    // on the seeks made before it.
    for (const std::size_t from : {1u, 13u, 24u, 2u, 13u, 1u, 32u, 33u}) {
        scanner.seek_to(from);
        std::uint8_t sum = 0;
        ASSERT_TRUE(scanner.xor_to_star(sum)) << from;
        const std::size_t star = text.find('*', from);
        EXPECT_EQ(sum, xor_of(std::string_view(text).substr(from, star - from))) << from;
        EXPECT_EQ(scanner.position(), star + 1) << from;
    }
    // Past the last star there is none to find, so the call fails and leaves the scanner at the
    // end.
    scanner.seek_to(text.rfind('*') + 1);
    std::uint8_t sum = 0;
    EXPECT_FALSE(scanner.xor_to_star(sum)); // no "*" after the last one
    EXPECT_TRUE(scanner.at_end());
}

TEST(LogScanner, NextDollar) {
    const std::string text = "ab$cd$";
    LogScanner scanner(text);
    // The '$' signs sit at 2 and 5; a search that finds none returns the text size, 6.
    EXPECT_EQ(scanner.next_dollar(0), 2u);
    EXPECT_EQ(scanner.next_dollar(3), 5u);
    EXPECT_EQ(scanner.next_dollar(6), 6u);
    scanner.seek_to(0);
    // With the limit at 4 the search from 3 stops at the limit instead of reaching the '$' at 5.
    scanner.set_limit(4);
    EXPECT_EQ(scanner.next_dollar(3), 4u); // the end of the readable part
}

TEST(LogScanner, PositionStack) {
    // One push allows exactly one pop, which returns the saved position; seek_to past the end
    // stops at the text size, 6.
    LogScanner scanner("abcdef");
    scanner.seek_to(2);
    scanner.push_position();
    scanner.seek_to(5);
    std::size_t saved = 0;
    ASSERT_TRUE(scanner.pop_position(saved));
    EXPECT_EQ(saved, 2u);
    EXPECT_FALSE(scanner.pop_position(saved));
    scanner.seek_to(100);
    EXPECT_EQ(scanner.position(), 6u);
}

struct NumberCase {
    const char* text;
    bool ok;
    double value;
};

class LogScannerNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LogScannerNumber, ReadsInCLocale) {
    const NumberCase c = GetParam();
    LogScanner scanner(c.text);
    // v starts at a marker value and is checked only when the read succeeds.
    double v = -12345;
    EXPECT_EQ(scanner.read_number(v), c.ok) << c.text;
    if (c.ok) {
        EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
}

// A leading space, a sign, an exponent and a leading dot are accepted; an empty text, a comma, a
// double sign, nan, inf and an out-of-range exponent are rejected.
INSTANTIATE_TEST_SUITE_P(Numbers, LogScannerNumber,
                         ::testing::Values(NumberCase{"-0.980,", true, -0.98}, NumberCase{"+1.5", true, 1.5},
                                           NumberCase{"2e3", true, 2000}, NumberCase{".5", true, 0.5},
                                           NumberCase{" 7", true, 7}, NumberCase{"12", true, 12},
                                           NumberCase{"", false, 0}, NumberCase{",1", false, 0},
                                           NumberCase{"+-1", false, 0}, NumberCase{"nan", false, 0},
                                           NumberCase{"inf", false, 0}, NumberCase{"1e999", false, 0}));

TEST(LogScanner, IntegerReadsTimestamp) {
    // The 12-digit timestamp needs 64 bits; 23 nines exceed int64_t, so that read fails.
    LogScanner scanner("140315093012,");
    std::int64_t v = 0;
    ASSERT_TRUE(scanner.read_integer(v));
    EXPECT_EQ(v, 140315093012);
    EXPECT_TRUE(scanner.expect_comma());
    LogScanner overflow("99999999999999999999999");
    EXPECT_FALSE(overflow.read_integer(v));
}

} // namespace
} // namespace trevik

namespace trevik {
namespace {

// Plain decimals take a shortcut; its values must be the very ones of the full conversion.
TEST(LogScanner, DecimalsConvertExactly) {
    // Random decimals have up to 5 integer digits and 1 to 8 fraction digits; memcmp compares the
    // bits, so even -0 against 0 would count as a mismatch with from_chars.
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) {
        std::string text = (rng() % 2 != 0) ? "-" : "";
        text += std::to_string(rng() % 100000);
        if (rng() % 4 != 0) {
            text += "." + std::to_string(rng() % 100000000).substr(0, 1 + rng() % 8);
        }
        double expected = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        // The trailing comma checks that read_number stops right before it.
        const std::string field = text + ",";
        LogScanner scanner(field);
        double v = 0;
        ASSERT_TRUE(scanner.read_number(v)) << text;
        ASSERT_EQ(std::memcmp(&v, &expected, sizeof v), 0) << text;
        ASSERT_TRUE(scanner.expect_comma()) << text;
    }
}

TEST(LogScanner, SkipNumberFailsWhereReadNumberFails) {
    // Besides matching results, skip_number has to end at the same position as read_number,
    // including for failures such as "1.2.3" and a 20-digit integer part.
    for (const char* text : {"-0.980,", "12,", ".5,", "2e3,", "+1.5,", "", ",", ".", "-", "+-1", "nan",
                             "1.2.3", "12345678901234567890.5,"}) {
        LogScanner a(text);
        LogScanner b(text);
        double v = 0;
        EXPECT_EQ(a.skip_number(), b.read_number(v)) << text;
        EXPECT_EQ(a.position(), b.position()) << text;
    }
}

} // namespace
} // namespace trevik
