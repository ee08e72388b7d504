#include "script_call.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using trevik::build_script_arguments;
using trevik::build_script_call;

namespace {

class FixedConnection : public ConnectionCheck {
public:
    explicit FixedConnection(bool connected) : m_connected(connected) {}
    bool IsConnected() const override { return m_connected; }

private:
    bool m_connected;
};

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    char decimal_point;
    std::optional<std::string> expected;
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptArguments : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ScriptArguments, FollowTheTextPositionRule) {
    const ArgumentCase& c = GetParam();
    EXPECT_EQ(build_script_arguments(c.args, c.decimal_point), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ScriptArguments,
    testing::Values(
        ArgumentCase{"none", {}, '.', "[]"}, ArgumentCase{"one_number", {"5"}, '.', "[5]"},
        ArgumentCase{"two_numbers", {"37.5", "127.25"}, '.', "[37.5,127.25]"},
        ArgumentCase{"printf_micro_degrees", {"37.566535", "-126.977969"}, '.', "[37.566535,-126.977969]"},
        ArgumentCase{"reset_position", {"-34.397", "120.844"}, '.', "[-34.397,120.844]"},
        ArgumentCase{
            "text_then_numbers", {"start", "-34.397", "120.844"}, '.', R"(["start",-34.397,120.844])"},
        ArgumentCase{"text_is_never_parsed", {"12", "1", "2"}, '.', R"(["12",1,2])"},
        ArgumentCase{"four_args_second_is_text", {"1", "x", "2", "3"}, '.', R"([1,"x",2,3])"},
        ArgumentCase{"empty_text", {"", "1", "2"}, '.', R"(["",1,2])"},
        ArgumentCase{"blanks_and_plus", {" +37.5 ", "\t127.25\n"}, '.', "[37.5,127.25]"},
        ArgumentCase{"exponent", {"1e-7", "2.5E3"}, '.', "[1e-07,2500]"},
        ArgumentCase{"comma_locale", {"37,500000", "127,250000"}, ',', "[37.5,127.25]"},
        ArgumentCase{"comma_locale_point_literal", {"-34.397", "120.844"}, ',', "[-34.397,120.844]"},
        ArgumentCase{"comma_locale_text_keeps_comma", {"a,b", "1,5", "2"}, ',', R"(["a,b",1.5,2])"},
        ArgumentCase{"point_locale_rejects_comma", {"37,5", "1"}, '.', std::nullopt},
        ArgumentCase{"two_separators", {"1,234.5", "1"}, ',', std::nullopt},
        ArgumentCase{"infinity", {"inf", "1"}, '.', std::nullopt},
        ArgumentCase{"not_a_number", {"1", "nan"}, '.', std::nullopt},
        ArgumentCase{"overflow", {"1e999", "1"}, '.', std::nullopt},
        ArgumentCase{"empty_number", {"", "1"}, '.', std::nullopt},
        ArgumentCase{"word", {"north", "1"}, '.', std::nullopt},
        ArgumentCase{"trailing_garbage", {"37.5);alert(1", "1"}, '.', std::nullopt},
        ArgumentCase{"hex", {"0x10", "1"}, '.', std::nullopt},
        ArgumentCase{"double_sign", {"+-1", "1"}, '.', std::nullopt}),
    [](const testing::TestParamInfo<ArgumentCase>& info) { return std::string(info.param.name); });

struct TextCase {
    const char* name;
    std::string text;
    std::string expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class ScriptText : public testing::TestWithParam<TextCase> {};

TEST_P(ScriptText, IsOneSafeStringLiteral) {
    const TextCase& c = GetParam();
    EXPECT_EQ(build_script_arguments({c.text, "1", "2"}, '.'), "[" + c.expected + ",1,2]");
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ScriptText,
    testing::Values(TextCase{"plain", "12:30:05", R"("12:30:05")"},
                    TextCase{"quotes_and_line_break", "He said \"stop\"\nit's 'late'",
                             R"("He said \"stop\"\nit's 'late'")"},
                    TextCase{"backslash_and_controls", "a\\b\r\t\x01\x7f", R"("a\\b\r\t\u0001\u007f")"},
                    TextCase{"script_end_tag", "</script><b>", R"("</script><b>")"},
                    TextCase{"hangul_kept", "\xEC\x84\x9C\xEC\x9A\xB8", "\"\xEC\x84\x9C\xEC\x9A\xB8\""},
                    TextCase{"line_separators",
                             "a\xE2\x80\xA8"
                             "b\xE2\x80\xA9",
                             R"("a\u2028b\u2029")"},
                    TextCase{"broken_utf8", "a\xC3(\xED\xA0\x80", R"("a\ufffd(\ufffd\ufffd\ufffd")"},
                    TextCase{"overlong_slash", "\xC0\xAF", R"("\ufffd\ufffd")"},
                    TextCase{"truncated_at_end", "x\xE2\x82", R"("x\ufffd\ufffd")"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(ScriptCall, CallsAnAllowedFunctionWithItsArguments) {
    const auto script = build_script_call("setPos", {"37.5", "127.25"}, '.');
    ASSERT_TRUE(script);
    EXPECT_NE(script->find(R"((window["setPos"],[37.5,127.25]))"), std::string::npos) << *script;
}

TEST(ScriptCall, RefusesNamesThePagesDoNotDefine) {
    for (const char* name : {"", "alert", "eval", "setPos;alert(1)", "setpos", "setPos ", "window.setPos"}) {
        EXPECT_FALSE(build_script_call(name, {"1", "2"}, '.')) << name;
    }
    for (const char* name : {"initialize", "setPos", "createMarker", "displayAddress", "removeMarker"}) {
        EXPECT_TRUE(build_script_call(name, {}, '.')) << name;
    }
}

TEST(ScriptCall, AnyBadNumberMakesNoCall) {
    EXPECT_FALSE(build_script_call("setPos", {"37.5", "inf"}, '.'));
    EXPECT_FALSE(build_script_call("createMarker", {"start", "nan", "1"}, '.'));
}

TEST(ScriptCall, NoConnectionMakesNoCall) {
    const FixedConnection offline(false);
    const FixedConnection online(true);
    EXPECT_FALSE(build_script_call(offline, "setPos", {"37.5", "127.25"}, '.'));
    EXPECT_TRUE(build_script_call(online, "setPos", {"37.5", "127.25"}, '.'));
    EXPECT_EQ(build_script_call(online, "setPos", {"1", "2"}, '.'),
              build_script_call("setPos", {"1", "2"}, '.'));
}

TEST(ScriptCall, NumbersReadBackExactly) {
    for (double v : {0.1, -34.397, 120.844, 37.566535, 1e-7, -0.000001, 179.999999}) {
        const std::string text = trevik::json_number(v);
        double back = 0;
        std::from_chars(text.data(), text.data() + text.size(), back);
        EXPECT_EQ(back, v) << text;
        EXPECT_EQ(text.find(','), std::string::npos) << text;
    }
}

// With a real comma locale active, the texts the viewer formats with "%.6f" still arrive as
// numbers, and the script is still written with points.
TEST(ScriptCall, CommaLocaleOfTheRuntime) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            comma = name;
            break;
        }
    }
    // tools/install-packages.sh generates de_DE.UTF-8.
    ASSERT_NE(comma, nullptr) << "no comma-decimal locale is installed (run tools/install-packages.sh)";
    char lat[32];
    char lng[32];
    std::snprintf(lat, sizeof lat, "%.6f", 37.5);
    std::snprintf(lng, sizeof lng, "%.6f", 127.25);
    const std::optional<std::string> list = build_script_arguments({lat, lng});
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(std::string(lat), "37,500000");
    EXPECT_EQ(list, "[37.5,127.25]");
}

TEST(ScriptCall, DecimalPointOfTheCLocaleIsAPoint) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(trevik::current_decimal_point(), '.');
    std::setlocale(LC_NUMERIC, saved.c_str());
}

} // namespace
