#include "log_scanner.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace trevik {

namespace nsutilex {

scan_error::scan_error(std::wstring expected, std::int32_t line, std::int32_t column)
    : expected_(std::move(expected)), line_(line), column_(column) {
    message_ = "expected ";
    for (const wchar_t c : expected_) {
        // The expected texts are ASCII; anything else shows as "?".
        message_ += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    message_ += " at line: " + std::to_string(line_) + " column: " + std::to_string(column_) + ".";
}

} // namespace nsutilex

LogScanner::LogScanner(std::string_view text, std::uint32_t throw_mask)
    : text_(text), throw_mask_(throw_mask), limit_(text.size()) {}

bool LogScanner::fail(const wchar_t* expected) const {
    if ((throw_mask_ & throw_on_failure) != 0) {
        throw nsutilex::scan_error(expected, line_, column_);
    }
    return false;
}

void LogScanner::skip_blanks() {
    while (pos_ < limit_ && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
        ++pos_;
    }
}

bool LogScanner::read_char(char& c) {
    if (pos_ >= limit_) {
        return fail(L"character");
    }
    c = text_[pos_++];
    return true;
}

bool LogScanner::skip_if(char c) {
    if (pos_ < limit_ && text_[pos_] == c) {
        ++pos_;
        return true;
    }
    return false;
}

bool LogScanner::expect_comma() {
    char c = 0;
    if (pos_ >= limit_ || (c = text_[pos_++]) != ',') {
        return fail(L",");
    }
    return true;
}

bool LogScanner::expect_fix_mark() {
    if (pos_ + 3 > limit_ || text_.compare(pos_, 3, ",A,") != 0) {
        pos_ = std::min(pos_ + 3, limit_);
        return fail(L",A,");
    }
    pos_ += 3;
    return true;
}

bool LogScanner::read_to_comma(std::string& text) {
    while (pos_ < limit_) {
        const char c = text_[pos_++];
        if (c == ',') {
            break;
        }
        text += c;
    }
    return true;
}

bool LogScanner::xor_to_star(std::uint8_t& sum) {
    std::uint8_t x = 0;
    while (pos_ < limit_) {
        const char c = text_[pos_];
        if (c == '*') {
            ++pos_;
            sum = x;
            return true;
        }
        if (c == '$') {
            return fail(L"*");
        }
        x ^= static_cast<std::uint8_t>(c);
        ++pos_;
    }
    return fail(L"*");
}

bool LogScanner::read_hex(std::uint32_t& value) {
    std::uint32_t v = 0;
    std::size_t digits = 0;
    while (pos_ < limit_) {
        const char c = text_[pos_];
        int d = -1;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        }
        if (d < 0) {
            break;
        }
        v = (v << 4) | static_cast<std::uint32_t>(d);
        ++digits;
        ++pos_;
    }
    if (digits == 0) {
        return fail(L"hexadecimal number");
    }
    value = v;
    return true;
}

bool LogScanner::read_integer(std::int64_t& value) {
    skip_blanks();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + limit_;
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') {
            return fail(L"integer");
        }
    }
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc()) {
        return fail(L"integer");
    }
    pos_ = static_cast<std::size_t>(end - text_.data());
    value = v;
    return true;
}

bool LogScanner::read_number(double& value) {
    skip_blanks();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + limit_;
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') {
            return fail(L"number");
        }
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(v)) {
        return fail(L"number");
    }
    pos_ = static_cast<std::size_t>(end - text_.data());
    value = v;
    return true;
}

bool LogScanner::skip_to_dollar() {
    const std::size_t found = text_.find('$', pos_);
    if (found == std::string_view::npos || found >= limit_) {
        pos_ = limit_;
        return false;
    }
    pos_ = found + 1;
    return true;
}

void LogScanner::push_position() {
    saved_.push_back(pos_);
}

bool LogScanner::pop_position(std::size_t& position) {
    if (saved_.empty()) {
        return false;
    }
    position = saved_.back();
    saved_.pop_back();
    return true;
}

void LogScanner::seek_to(std::size_t position) {
    pos_ = std::min(position, limit_);
}

void LogScanner::set_limit(std::size_t limit) {
    limit_ = std::min(limit, text_.size());
    pos_ = std::min(pos_, limit_);
}

} // namespace trevik
