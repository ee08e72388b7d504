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
};

struct BodyFraming {
    enum class Verdict {
        Plain,         // the body is the bytes themselves, of one length or none given
        Encoded,       // a content or transfer coding other than identity and chunked
        LengthUnclear, // lengths that differ, one that is not a plain number, or a length beside chunked
    };
    Verdict verdict = Verdict::Plain;
    // Encoded: the codings as sent ("identity, gzip"); LengthUnclear: the lengths as sent.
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
