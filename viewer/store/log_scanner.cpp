/*
 * Implements the LogScanner cursor over an in-memory hour log. Each read advances pos_ but never
 * past limit_, and a failed expectation either returns false or throws scan_error, depending on
 * the throw mask. The checksum search caches the latest "*" and its exclusive or in star_,
 * sum_from_ and star_sum_, so consecutive calls reuse work. Numbers take an exact fast path for
 * plain decimals and fall back to std::from_chars. The saved-position stack, seek_to and set_limit
 * let a sentence handler confine its reads to one sentence and then resume after it.
 */
#include "log_scanner.h"

#include <algorithm>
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
    // The message reads, for example, "expected ,A, at line: 3 column: 7.".
    message_ += " at line: " + std::to_string(line_) + " column: " + std::to_string(column_) + ".";
}

} // namespace nsutilex

LogScanner::LogScanner(std::string_view text, std::uint32_t throw_mask)
    : text_(text), throw_mask_(throw_mask), limit_(text.size()) {}

// Returns false so that callers can write "return fail(...)"; with bit 0 of the mask set it throws
// instead and never returns.
bool LogScanner::fail(const wchar_t* expected) const {
    if ((throw_mask_ & throw_on_failure) != 0) {
        throw nsutilex::scan_error(expected, line_, column_);
    }
    return false;
}

bool LogScanner::expect_fix_mark() {
    if (pos_ + 3 > limit_ || text_.compare(pos_, 3, ",A,") != 0) {
        // A mismatch still moves the cursor up to three characters, clamped to the limit, so a bad
        // fix mark is passed over just as a good one is.
        pos_ = std::min(pos_ + 3, limit_);
        return fail(L",A,");
    }
    pos_ += 3;
    return true;
}

// Always returns true: at the end of the readable part without a comma, text keeps whatever
// characters were read.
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

namespace {

// Exclusive or of the bytes [begin, end), eight at a time: the words fold afterwards.
std::uint8_t xor_bytes(const char* begin, const char* end) {
    std::uint64_t words = 0;
    const char* p = begin;
    for (; end - p >= 8; p += 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, sizeof w);
        words ^= w;
    }
    // Exclusive or works byte by byte, so folding the 64-bit word down to 8 bits yields the
    // exclusive or of all its bytes, whatever the byte order. For 11 bytes, one word is folded
    // here and the loop below adds the last 3 bytes.
    words ^= words >> 32;
    words ^= words >> 16;
    words ^= words >> 8;
    auto x = static_cast<std::uint8_t>(words);
    for (; p != end; ++p) {
        x ^= static_cast<std::uint8_t>(*p);
    }
    return x;
}

} // namespace

bool LogScanner::xor_to_star(std::uint8_t& sum) {
    const char* data = text_.data();
    // The cache holds the exclusive or of [sum_from_, star_). When the cursor has only moved
    // forward within it, removing [sum_from_, pos_) leaves [pos_, star_). For example, a cache of
    // bytes 10..39 with the cursor at 25 drops bytes 10..24.
    if (star_ != std::string_view::npos && star_ >= pos_ && star_ < limit_ && sum_from_ <= pos_) {
        star_sum_ ^= xor_bytes(data + sum_from_, data + pos_);
    } else {
        const auto* star = static_cast<const char*>(std::memchr(data + pos_, '*', limit_ - pos_));
        if (star == nullptr) {
            star_ = std::string_view::npos;
            pos_ = limit_;
            return fail(L"*");
        }
        star_ = static_cast<std::size_t>(star - data);
        star_sum_ = xor_bytes(data + pos_, star);
    }
    sum_from_ = pos_;
    sum = star_sum_;
    // The cursor lands just after "*", where read_hex expects the checksum digits.
    pos_ = star_ + 1;
    return true;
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
        // Both cases are accepted: "3F" and "3f" both give 63.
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
    // std::from_chars rejects a leading "+", so it is stripped here. "+-5" is refused explicitly
    // because from_chars would otherwise accept "-5".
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

namespace {

// Plain decimals ("-0.980", "3733.1234", "12") as the recorder writes them, converted exactly: a
// mantissa of at most 2^53 divided by a power of ten of at most 10^22 is correctly rounded, the
// same value a full conversion gives. Anything else (exponents, long digit runs) is left to it.
bool read_plain_decimal(const char*& first, const char* last, double& value) {
    static constexpr double powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = first;
    const bool negative = p != last && *p == '-';
    p += negative ? 1 : 0;
    std::uint64_t mantissa = 0;
    int digits = 0;
    int fraction = -1;
    for (; p != last; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            // At most 15 digits keeps the mantissa below 10^15 < 2^53, so it converts to double
            // exactly.
            if (++digits > 15) {
                return false;
            }
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
            // fraction counts digits after the point; -1 means no point was seen. "3733.1234"
            // gives mantissa 37331234 and fraction 4, that is 37331234 / 1e4.
            fraction += fraction >= 0 ? 1 : 0;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            break;
        }
    }
    // A lone "." or "-" has no digits, and an exponent needs the full conversion.
    if (digits == 0 || (p != last && (*p == 'e' || *p == 'E'))) {
        return false;
    }
    const double v = static_cast<double>(mantissa) / powers[fraction > 0 ? fraction : 0];
    value = negative ? -v : v;
    first = p;
    return true;
}

} // namespace

bool LogScanner::skip_number() {
    skip_blanks();
    const char* first = text_.data() + pos_;
    const char* last = text_.data() + limit_;
    // The usual plain decimal is only checked; anything else gets the full conversion's verdict.
    const char* p = first;
    if (p != last && (*p == '-' || *p == '+')) {
        ++p;
    }
    const char* digits = p;
    bool point = false;
    for (; p != last; ++p) {
        if (*p == '.' && !point) {
            point = true;
        } else if (*p < '0' || *p > '9') {
            break;
        }
    }
    const auto length = p - digits;
    // Plain means at least one digit besides the point and at most 16 characters without the sign,
    // with no exponent. It is skipped without converting; anything else is decided by read_number.
    const bool plain = length > (point ? 1 : 0) && length <= 16 && (p == last || (*p != 'e' && *p != 'E'));
    if (plain) {
        pos_ = static_cast<std::size_t>(p - text_.data());
        return true;
    }
    double ignored = 0;
    return read_number(ignored);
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
    if (read_plain_decimal(first, last, value)) {
        pos_ = static_cast<std::size_t>(first - text_.data());
        return true;
    }
    double v = 0;
    const auto [end, ec] = std::from_chars(first, last, v, std::chars_format::general);
    // from_chars accepts "inf" and "nan", which are refused here.
    if (ec != std::errc() || !std::isfinite(v)) {
        return fail(L"number");
    }
    pos_ = static_cast<std::size_t>(end - text_.data());
    value = v;
    return true;
}

bool LogScanner::skip_to_dollar() {
    const std::size_t found = text_.find('$', pos_);
    // find searches the whole text, so a "$" beyond the narrowed limit counts as none.
    if (found == std::string_view::npos || found >= limit_) {
        pos_ = limit_;
        return false;
    }
    pos_ = found + 1;
    return true;
}

std::size_t LogScanner::next_dollar(std::size_t from) const {
    const std::size_t found = text_.find('$', std::min(from, limit_));
    return found == std::string_view::npos ? limit_ : std::min(found, limit_);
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
    // Clamps the limit to the text and pulls the cursor back inside the new readable part.
    limit_ = std::min(limit, text_.size());
    pos_ = std::min(pos_, limit_);
}

} // namespace trevik
