// Sentence scanner of the hour log "log.txt": a cursor over the log's bytes with the few reads the
// sentence handlers need, and the two exceptions they raise.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace trevik {

namespace nsutilex {

// A scan that did not find what it expected.
class scan_error : public std::exception {
public:
    scan_error(std::wstring expected, std::int32_t line, std::int32_t column);
    const char* what() const noexcept override { return message_.c_str(); }
    const std::wstring& expected() const { return expected_; }
    std::int32_t line() const { return line_; }
    std::int32_t column() const { return column_; }

private:
    std::wstring expected_;
    std::int32_t line_;
    std::int32_t column_;
    std::string message_;
};

} // namespace nsutilex

namespace nserror {

// A value that was read but is not one of those allowed.
template <class T> class value_error : public std::exception {
public:
    value_error(T unexpected, T expected, const char* reason = nullptr)
        : unexpected_(unexpected), expected_(expected), reason_(reason) {
        message_ = "unexpected value " + text_of(unexpected) + " expected " + text_of(expected);
        if (reason != nullptr) {
            message_ += " reason: ";
            message_ += reason;
        }
        message_ += ".";
    }
    const char* what() const noexcept override { return message_.c_str(); }
    T unexpected() const { return unexpected_; }
    T expected() const { return expected_; }
    const char* reason() const { return reason_; }

private:
    static std::string text_of(T value) {
        if constexpr (std::is_same_v<T, char>) {
            return std::string(1, value);
        } else {
            return std::to_string(value);
        }
    }

    T unexpected_;
    T expected_;
    const char* reason_;
    std::string message_;
};

} // namespace nserror

// Reads the sentences of an hour log held in memory. The readable part can be narrowed to one
// sentence (set_limit), so that no read of a damaged sentence runs on into the next one.
class LogScanner {
public:
    // Bit 0 of the throw mask: a failed expectation raises nsutilex::scan_error instead of
    // returning false.
    static constexpr std::uint32_t throw_on_failure = 1;

    explicit LogScanner(std::string_view text, std::uint32_t throw_mask = 0);

    // Reads one character; true when it is ",".
    bool expect_comma() {
        if (pos_ >= limit_ || text_[pos_++] != ',') {
            return fail(L",");
        }
        return true;
    }
    // Reads three characters; true when they are ",A," (a valid GPS fix).
    bool expect_fix_mark();
    // Appends characters to text up to "," or the end of the readable part; the comma is consumed.
    bool read_to_comma(std::string& text);
    // Exclusive or of the characters up to the next "*", which is consumed; the search runs on past
    // a "$" (a sentence cut off before its "*" ends at the next sentence's "*"). Fails at the end of
    // the readable part, leaving the cursor there.
    bool xor_to_star(std::uint8_t& sum);
    // Reads the hexadecimal digits right after the cursor (at least one).
    bool read_hex(std::uint32_t& value);
    // Reads one character.
    bool read_char(char& c) {
        if (pos_ >= limit_) {
            return fail(L"character");
        }
        c = text_[pos_++];
        return true;
    }
    // Consumes c when it is the next character; never fails.
    bool skip_if(char c) {
        if (pos_ < limit_ && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Reads a decimal integer (optional sign), as the twelve-digit timestamps are written.
    bool read_integer(std::int64_t& value);
    // Reads a finite decimal number with optional sign, fraction and exponent, in the C locale.
    bool read_number(double& value);
    // Reads a number whose value is not needed (fails where read_number fails).
    bool skip_number();

    // Moves past the next "$"; false (cursor at the end) when there is none.
    bool skip_to_dollar();
    // Position of the next "$" at or after from, or the end of the readable part.
    std::size_t next_dollar(std::size_t from) const;

    void push_position();
    // Takes back the latest saved position; false when none is saved.
    bool pop_position(std::size_t& position);
    // Moves the cursor; a position past the readable part is taken as its end.
    void seek_to(std::size_t position);
    std::size_t position() const { return pos_; }

    // Narrows the readable part to [cursor, limit); reset_limit() widens it to the whole text.
    void set_limit(std::size_t limit);
    void reset_limit() { limit_ = text_.size(); }
    bool at_end() const { return pos_ >= limit_; }

    std::int32_t line() const { return line_; }
    std::int32_t column() const { return column_; }
    std::uint32_t throw_mask() const { return throw_mask_; }
    void set_throw_mask(std::uint32_t mask) { throw_mask_ = mask; }

private:
    bool fail(const wchar_t* expected) const;
    void skip_blanks() {
        while (pos_ < limit_ && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t start_ = 0;
    std::vector<std::size_t> saved_;
    std::int32_t line_ = 0;
    std::int32_t column_ = 0;
    std::uint32_t throw_mask_ = 0;
    std::size_t pos_ = 0;
    std::size_t limit_ = 0;
    // The latest "*" found and the exclusive or of [sum_from_, star_): the sentences of a run cut
    // off before their "*" all search for the same "*", and each search goes on from the last one
    // instead of reading the bytes again.
    std::size_t star_ = std::string_view::npos;
    std::size_t sum_from_ = 0;
    std::uint8_t star_sum_ = 0;
};

} // namespace trevik
