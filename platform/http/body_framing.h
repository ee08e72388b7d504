#pragma once
// What the headers of an answer say about its body, judged from every one of them: whether the
// bytes come as they are, how long the body is, and whether its end can be told from a connection
// that broke. The body's bytes are kept only where nothing in the headers leaves that in doubt.
//
// The protocol alone never marks the end: libcurl 7.88 (Debian 12) ends an HTTP/2 stream that the
// server reset with NO_ERROR as if the stream had ended, and tells the caller nothing that sets the
// two apart. An HTTP/2 answer without a length is judged as an HTTP/1.x one without a length.

#include <string>
#include <vector>

namespace plat {

// The headers that frame a body, each with every value the answer sent, in order.
struct AnswerHeaders {
    std::vector<std::string> content_encoding;
    std::vector<std::string> transfer_encoding;
    std::vector<std::string> content_length;
    // Header lines that HTTP forbids, as sent: a blank between the name and its colon
    // ("Content-Encoding : gzip"), or a value folded onto a line of its own (given with the line it
    // continues). The library does not take them as headers, a proxy that mends them does: when one
    // names a header that frames the body, the answer reads two ways.
    std::vector<std::string> malformed{};
    // The library's reason when it refused a line of the headers and ended the transfer there (a
    // Content-Length without a number, empty too: "Invalid Content-Length: value"); the lines it
    // refused never reach the lists above.
    std::string refused{};
};

struct BodyFraming {
    enum class Verdict {
        Plain,         // the body is the bytes themselves, of one length or none given
        Encoded,       // a content or transfer coding other than identity and chunked, or a coding
                       // header written as HTTP forbids
        LengthUnclear, // lengths that differ, one that is not a plain number (an empty one too), a
                       // length beside chunked, or a length header written as HTTP forbids
    };
    Verdict verdict = Verdict::Plain;
    // Encoded: the codings as sent ("identity, gzip"); LengthUnclear: the lengths as sent; for a header
    // written as HTTP forbids, its line ("Content-Encoding : gzip").
    std::string detail;
    // The length the answer gives, or -1 when it gives none (or none that can be trusted).
    long long length = -1;
    bool chunked = false;
    // Where the body ends is known: by its length or by chunked coding. Otherwise the body runs until
    // the connection or the stream closes, and a cut cannot be told from the end.
    bool end_is_known = false;
};

BodyFraming judge_body_framing(const AnswerHeaders& headers);

} // namespace plat
