/*
 * Builds the text of an hour log one sentence at a time. The *_body functions format the fields of
 * each sentence kind. log_sentence wraps a body in "$" and "*" and appends its checksum, which can
 * be correct, deliberately wrong or left out. LogWriter::add joins finished sentences with the
 * chosen line end and counts them. add_raw inserts text without counting it.
 */
#include "log_writer.h"

#include <cmath>
#include <cstdio>

namespace cardgen {

namespace {

// Formats one number with a printf pattern into a short buffer; 64 bytes is enough for the
// one-decimal values passed here.
std::string format(const char* fmt, double a) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, a);
    return buf;
}

// ddmm.mmmm (degrees_digits 2) or dddmm.mmmm (3) of the absolute value.
std::string ddmm(double degrees, int degrees_digits) {
    // Example: 37.5665 splits into 37 degrees and 33.99 minutes, which prints as "3733.9900". The
    // sign is dropped here because the caller writes the hemisphere letter instead.
    double a = std::fabs(degrees);
    int d = static_cast<int>(a);
    double minutes = (a - d) * 60.0;
    // Rounding to four decimals may carry into the next degree.
    if (std::lround(minutes * 10000.0) >= 600000) {
        ++d;
        minutes = 0.0;
    }
    char buf[64];
    // The width of 7 zero-pads the minutes to two integer digits, so 5.5 minutes prints as
    // "05.5000".
    std::snprintf(buf, sizeof buf, "%0*d%07.4f", degrees_digits, d, minutes);
    return buf;
}

} // namespace

std::uint8_t log_checksum(std::string_view body) {
    std::uint8_t sum = 0;
    for (const char c : body) {
        sum ^= static_cast<std::uint8_t>(c);
    }
    return sum;
}

std::string log_sentence(std::string_view body, Checksum checksum) {
    std::string s = "$";
    s += body;
    s += '*';
    if (checksum != Checksum::Missing) {
        std::uint8_t sum = log_checksum(body);
        if (checksum == Checksum::Wrong) {
            // XOR with the nonzero constant 0x5a always changes the value, so the written checksum
            // never matches the body.
            sum ^= 0x5a;
        }
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02X", sum);
        s += buf;
    }
    return s;
}

std::string sensor_body(bool parking, const CardTime& t, double x_g, double y_g, double z_g) {
    // The three numbers ahead of X, Y and Z are raw sensor counts nothing on the PC side uses.
    char buf[160];
    // The counts are the g values scaled by 256 and rounded, so 1.0 g is logged as 256 and then
    // again as "1.000".
    std::snprintf(buf, sizeof buf, "%c,%s,%ld,%ld,%ld,%.3f,%.3f,%.3f", parking ? 'P' : 'D',
                  t.log_stamp().c_str(), std::lround(x_g * 256), std::lround(y_g * 256),
                  std::lround(z_g * 256), x_g, y_g, z_g);
    return buf;
}

std::string gps_body(const CardTime& t, double latitude, double longitude, double speed, bool valid_fix,
                     int satellites) {
    // The fix letter is A for a valid fix and V otherwise, placed after the satellite count.
    std::string s = "G," + t.log_stamp() + "," + std::to_string(satellites) + (valid_fix ? ",A," : ",V,");
    s += ddmm(latitude, 2) + (latitude < 0 ? ",S," : ",N,");
    s += ddmm(longitude, 3) + (longitude < 0 ? ",W," : ",E,");
    s += format("%.1f", speed);
    return s;
}

std::string event_body(const CardTime& t, std::string_view code) {
    return "E," + t.log_stamp() + "," + std::string(code);
}

std::string status_date_body(const CardTime& t) {
    return "S,D," + t.log_stamp();
}

std::string status_voltage_body(const CardTime& t, double volts) {
    return "S,V," + t.log_stamp() + "," + format("%.1f", volts);
}

std::string status_text_body(char letter, std::string_view field, std::string_view text) {
    return std::string("S,") + letter + "," + std::string(field) + "," + std::string(text);
}

void LogWriter::add(std::string_view body, Checksum checksum) {
    text_ += log_sentence(body, checksum);
    // Only sentences added here are counted; text added through add_raw carries no line end and
    // does not change the count.
    text_ += line_end_;
    ++count_;
}

} // namespace cardgen
