// Writer of the recorder's hour log "log.txt": sentences "$" type "," fields "*" checksum, where
// the checksum is the exclusive or of every character between "$" and "*" in two hex digits.
#pragma once

#include "card_time.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cardgen {

enum class Checksum {
    Correct,
    Wrong,   // a checksum that does not match the sentence
    Missing, // nothing after the "*"
};

// Exclusive or of the characters of a sentence body (the text between "$" and "*").
std::uint8_t log_checksum(std::string_view body);

// "$" + body + "*" + checksum, without a line end.
std::string log_sentence(std::string_view body, Checksum checksum = Checksum::Correct);

// Bodies of the recorder's sentences. Coordinates are in signed degrees (negative south and west)
// and are written ddmm.mmmm / dddmm.mmmm with their hemisphere letters; speed as logged.
std::string sensor_body(bool parking, const CardTime& t, double x_g, double y_g, double z_g);
std::string gps_body(const CardTime& t, double latitude, double longitude, double speed,
                     bool valid_fix = true, int satellites = 8);
std::string event_body(const CardTime& t, std::string_view code); // "DE", "PE" or "PM"
std::string status_date_body(const CardTime& t);                  // "S,D,<timestamp>"
std::string status_voltage_body(const CardTime& t, double volts); // "S,V,<timestamp>,<volts>"
std::string status_text_body(char letter, std::string_view field, std::string_view text);

// Collects sentences into the text of one log file, one sentence a line.
class LogWriter {
public:
    explicit LogWriter(std::string line_end = "\r\n") : line_end_(std::move(line_end)) {}
    void add(std::string_view body, Checksum checksum = Checksum::Correct);
    // Adds text as it stands (garbage between sentences, a cut-off sentence, ...).
    void add_raw(std::string_view text) { text_ += text; }
    const std::string& text() const { return text_; }
    std::size_t sentence_count() const { return count_; }

private:
    std::string line_end_;
    std::string text_;
    std::size_t count_ = 0;
};

} // namespace cardgen
