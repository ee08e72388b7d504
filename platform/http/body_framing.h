#pragma once
// What the headers of an answer say about its body, judged from every one of them: whether the
// bytes come as they are, how long the body is, and whether its end can be told from a connection
// that broke. The body's bytes are kept only where nothing in the headers leaves that in doubt.

#include <string>
#include <vector>

namespace plat {

// The headers that frame a body, each with every value the answer sent, in order.
struct AnswerHeaders {
    // 2 and on only where the connection really speaks a protocol that frames its own end (HTTP/2, 3),
    // whatever the status line says; 1 otherwise.
    int http_major = 1;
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
    // Where the body ends is known: by its length, by chunked coding, or by the protocol's own frames.
    // Otherwise the body runs until the connection closes, and a cut cannot be told from the end.
    bool end_is_known = false;
};

BodyFraming judge_body_framing(const AnswerHeaders& headers);

} // namespace plat
