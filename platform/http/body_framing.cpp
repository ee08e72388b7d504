#include "platform/http/body_framing.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace plat {
namespace {

// The longest length taken as a number: far beyond any download, short of overflow.
constexpr std::size_t kMaxLengthDigits = 18;

// Blanks and line ends around a value: the library hands an empty header's value as "\r".
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The elements of a comma-separated header list, of every instance of the header, without the
// empty ones a list may hold (an empty header names no coding at all).
std::vector<std::string> list_elements(const std::vector<std::string>& values, bool lower_case) {
    std::vector<std::string> out;
    for (const std::string& value : values) {
        std::string_view rest = value;
        for (;;) {
            std::size_t comma = rest.find(',');
            std::string_view element = trimmed(rest.substr(0, comma));
            if (!element.empty()) {
                std::string e(element);
                if (lower_case)
                    std::transform(e.begin(), e.end(), e.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                out.push_back(std::move(e));
            }
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return out;
}

std::string joined(const std::vector<std::string>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i)
        out += (i == 0 ? "" : ", ") + std::string(trimmed(values[i]));
    return out;
}

bool names_content_length(std::string_view reason) {
    constexpr std::string_view kName = "content-length";
    return std::search(reason.begin(), reason.end(), kName.begin(), kName.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != reason.end();
}

// Whether any header of the list gives an empty element: a Content-Length that is empty, or a list
// with a gap, names no length, whatever else is sent beside it.
bool any_empty_element(const std::vector<std::string>& values) {
    for (const std::string& value : values) {
        std::string_view rest = value;
        for (;;) {
            const std::size_t comma = rest.find(',');
            if (trimmed(rest.substr(0, comma)).empty())
                return true;
            if (comma == std::string_view::npos)
                break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

// The header a malformed line names, as a reader that mends it takes it: the text before its colon
// without blanks, in lower case.
std::string mended_name(std::string_view line) {
    std::string name(trimmed(line.substr(0, line.find(':'))));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

bool plain_number(const std::string& s) {
    return !s.empty() && s.size() <= kMaxLengthDigits &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

BodyFraming judge_body_framing(const AnswerHeaders& headers) {
    BodyFraming f;
    // A header that frames the body, written so that one reader takes it and another does not: the
    // bytes, or where they end, are in doubt however the rest reads.
    for (const std::string& line : headers.malformed) {
        const std::string name = mended_name(line);
        if (name == "content-encoding" || name == "transfer-encoding") {
            f.verdict = BodyFraming::Verdict::Encoded;
        } else if (name == "content-length") {
            f.verdict = BodyFraming::Verdict::LengthUnclear;
        } else {
            continue;
        }
        f.detail = std::string(trimmed(line));
        return f;
    }
    // A length the library could not take as one: the answer gives no single length, whatever the
    // lengths it took say.
    if (names_content_length(headers.refused)) {
        f.verdict = BodyFraming::Verdict::LengthUnclear;
        f.detail = joined(headers.content_length);
        f.detail += (f.detail.empty() ? "" : "; ") + headers.refused;
        return f;
    }
    for (const std::string& coding : list_elements(headers.content_encoding, true)) {
        if (coding != "identity") {
            f.verdict = BodyFraming::Verdict::Encoded;
            f.detail = joined(headers.content_encoding);
            return f;
        }
    }
    // Chunked once, as the last coding, is framing only; any other coding changes the bytes.
    const std::vector<std::string> transfer = list_elements(headers.transfer_encoding, true);
    if (!transfer.empty()) {
        if (transfer.size() != 1 || transfer.front() != "chunked") {
            f.verdict = BodyFraming::Verdict::Encoded;
            f.detail = joined(headers.transfer_encoding);
            return f;
        }
        f.chunked = true;
    }
    const std::vector<std::string> lengths = list_elements(headers.content_length, false);
    if (!lengths.empty()) {
        // A length beside chunked coding is the mark of an answer two readers read differently.
        const bool numbers = std::all_of(lengths.begin(), lengths.end(), plain_number) &&
                             !any_empty_element(headers.content_length);
        const bool same = numbers && std::all_of(lengths.begin(), lengths.end(), [&](const std::string& l) {
                              return std::stoll(l) == std::stoll(lengths.front());
                          });
        if (!same || f.chunked) {
            f.verdict = BodyFraming::Verdict::LengthUnclear;
            f.detail = joined(headers.content_length);
            return f;
        }
        f.length = std::stoll(lengths.front());
    } else if (!headers.content_length.empty()) {
        // Only blanks and commas: a length header that gives no length.
        f.verdict = BodyFraming::Verdict::LengthUnclear;
        f.detail = joined(headers.content_length);
        return f;
    }
    f.end_is_known = f.length >= 0 || f.chunked;
    return f;
}

} // namespace plat
