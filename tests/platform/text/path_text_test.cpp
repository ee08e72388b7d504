// Path bytes as exact UTF-16 (for a BSTR or a QString that must give the same bytes back) and as
// text to show.
#include "platform/text/path_text.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

struct TextCase {
    const char* name;
    std::string bytes;
    std::u16string exact; // bytes_to_utf16
    std::u16string shown; // display_utf16
    bool utf8;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

// Well-formed UTF-16 as wide characters (one per letter).
std::wstring wide_of(const std::u16string& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size())
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

class PathBytes : public testing::TestWithParam<TextCase> {};

TEST_P(PathBytes, ExactAndShownTexts) {
    const TextCase& c = GetParam();
    EXPECT_EQ(plat::is_utf8(c.bytes), c.utf8);
    EXPECT_EQ(plat::bytes_to_utf16(c.bytes), c.exact);
    EXPECT_EQ(plat::display_utf16(c.bytes), c.shown);
    // The same display text in every width.
    EXPECT_EQ(plat::bytes_to_utf16(plat::display_utf8(c.bytes)), c.shown);
    EXPECT_EQ(plat::display_wide(c.bytes), wide_of(c.shown));
    // The exact text gives the very bytes back, through a path too.
    EXPECT_EQ(plat::utf16_to_bytes(c.exact), c.bytes);
    const std::filesystem::path path(c.bytes);
    EXPECT_EQ(plat::path_to_utf16(path), c.exact);
    EXPECT_EQ(plat::path_from_utf16(plat::path_to_utf16(path)).native(), c.bytes);
    // UTF-8 letters show as themselves.
    if (c.utf8) {
        EXPECT_EQ(plat::display_utf8(c.bytes), c.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PathBytes,
    testing::Values(
        TextCase{"empty", "", u"", u"", true},
        TextCase{"ascii", "/opt/My Apps/Tarsel", u"/opt/My Apps/Tarsel", u"/opt/My Apps/Tarsel", true},
        TextCase{"utf8_e_acute", "/opt/Tarsel Bendro \xC3\xA9", u"/opt/Tarsel Bendro \u00E9",
                 u"/opt/Tarsel Bendro \u00E9", true},
        TextCase{"hangul", "/home/u/\xEB\x8B\xA4\xEC\x9A\xB4\xEB\xA1\x9C\xEB\x93\x9C/Tarsel",
                 u"/home/u/\uB2E4\uC6B4\uB85C\uB4DC/Tarsel", u"/home/u/\uB2E4\uC6B4\uB85C\uB4DC/Tarsel",
                 true},
        TextCase{"emoji_four_bytes", "a\xF0\x9F\x93\xB7z", u"a\U0001F4F7z", u"a\U0001F4F7z", true},
        TextCase{"latin1_e_acute", "/opt/Tarsel Bendro \xE9", u"/opt/Tarsel Bendro \xDCE9",
                 u"/opt/Tarsel Bendro \uFFFD", false},
        TextCase{"latin1_between_letters", "caf\xE9-\xC3\xA9", u"caf\xDCE9-\u00E9", u"caf\uFFFD-\u00E9",
                 false},
        TextCase{"truncated_two_byte", "x\xC3", u"x\xDCC3", u"x\uFFFD", false},
        TextCase{"truncated_three_byte", "\xEB\x8B/", u"\xDCEB\xDC8B/", u"\uFFFD\uFFFD/", false},
        TextCase{"truncated_emoji", "\xF0\x9F\x93", u"\xDCF0\xDC9F\xDC93", u"\uFFFD\uFFFD\uFFFD", false},
        TextCase{"overlong_slash", "\xC0\xAF", u"\xDCC0\xDCAF", u"\uFFFD\uFFFD", false},
        TextCase{"overlong_three_byte", "\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF", u"\uFFFD\uFFFD\uFFFD", false},
        TextCase{"encoded_surrogate", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9", u"\uFFFD\uFFFD\uFFFD", false},
        TextCase{"beyond_unicode", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80",
                 u"\uFFFD\uFFFD\uFFFD\uFFFD", false},
        TextCase{"stray_continuation", "\x80z", u"\xDC80z", u"\uFFFDz", false}),
    [](const testing::TestParamInfo<TextCase>& i) { return std::string(i.param.name); });

// UTF-16 that did not come from bytes (typed, or from another program) still gives bytes: a lone
// surrogate that carries no byte becomes U+FFFD's bytes, never a throw or a cut.
TEST(PathBytesFromUtf16, LoneSurrogatesThatCarryNoByte) {
    EXPECT_EQ(plat::utf16_to_bytes(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(plat::utf16_to_bytes(u"a\xDC41z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(plat::utf16_to_bytes(u"\xD83D"), "\xEF\xBF\xBD");
    EXPECT_EQ(plat::utf16_to_bytes(u"\U0001F4F7"), "\xF0\x9F\x93\xB7");
}

// Text that is no path never yields bytes beyond UTF-8: a lone surrogate, even one that carries a
// path's byte, is U+FFFD.
TEST(TextFromUtf16, AlwaysUtf8) {
    EXPECT_EQ(plat::utf16_to_utf8_text(u"a\xD800z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(plat::utf16_to_utf8_text(u"a\xDCE9z"), "a\xEF\xBF\xBDz");
    EXPECT_EQ(plat::utf16_to_utf8_text(u"Stra\u00DFe \U0001F697"), "Stra\xC3\x9F"
                                                                   "e \xF0\x9F\x9A\x97");
    EXPECT_TRUE(plat::is_utf8(plat::utf16_to_utf8_text(plat::bytes_to_utf16("caf\xE9"))));
}

// A wide name becomes its UTF-8 bytes; a value that is no letter becomes U+FFFD, never a throw.
TEST(PathBytesFromWide, LettersAsUtf8) {
    EXPECT_EQ(plat::path_from_wide(L"blackbox").native(), "blackbox");
    EXPECT_EQ(plat::path_from_wide(L"").native(), "");
    EXPECT_EQ(plat::path_from_wide(L"\u00E9\uB2E4\U0001F4F7").native(),
              "\xC3\xA9\xEB\x8B\xA4\xF0\x9F\x93\xB7");
    EXPECT_EQ(
        plat::path_from_wide(std::wstring{L'a', static_cast<wchar_t>(0xDC80), static_cast<wchar_t>(0x110000)})
            .native(),
        "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every byte alone and every pair of bytes come back exactly.
TEST(PathBytesFromUtf16, EveryByteAndPairRoundTrips) {
    for (int a = 1; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            std::string bytes{static_cast<char>(a)};
            if (b != 0)
                bytes += static_cast<char>(b);
            ASSERT_EQ(plat::utf16_to_bytes(plat::bytes_to_utf16(bytes)), bytes) << a << " " << b;
        }
    }
}

} // namespace
