// What an answer's headers say about its body, judged from every header: the bytes as they are,
// one length, and an end that a broken connection cannot fake.
#include "platform/http/body_framing.h"

#include <gtest/gtest.h>

namespace {

using plat::AnswerHeaders;
using plat::BodyFraming;
using Verdict = plat::BodyFraming::Verdict;
using List = std::vector<std::string>;

// Each row pairs one set of answer headers with what judge_body_framing must make of it; the rows
// cover codings, repeated or listed lengths, empty values, header lines the library refused and
// header lines written with a blank before the colon or folded onto the next line.
TEST(BodyFraming, EveryHeaderCounts) {
    // Each row names its own header combination, so a failing expectation prints which row failed
    // through the streamed what.
    struct Case {
        const char* what;
        // Braced in the order the rows use: Content-Encoding values, Transfer-Encoding values,
        // Content-Length values, raw header lines, then the library's refusal text; for example
        // {{}, {"chunked"}, {"3000"}} is chunked beside a length of 3000.
        AnswerHeaders headers;
        // Plain means the bytes arrive as sent with a usable framing, Encoded means some coding
        // other than chunked alone stands in the way, and LengthUnclear means the lengths give no
        // single value.
        Verdict verdict;
        // Expected length, or -1 when no single length is given: {"7", "7"} and {"7, 7"} both give
        // 7, chunked with no length gives -1, and {"0"} gives a real 0.
        long long length;
        // True when a length or chunked marks where the body stops; the row with neither expects
        // false, because then only the connection closing would end the body.
        bool end_is_known;
        // The offending values joined by ", " in the order they came, with a carriage return
        // trimmed: {"5000", "\r"} gives "5000, ", and a library refusal follows after "; ", as in
        // "5000; Invalid Content-Length: value"; every Plain row expects it empty.
        std::string detail;
    } cases[] = {
        {"a length", {{}, {}, {"5000"}}, Verdict::Plain, 5000, true, ""},
        {"chunked", {{}, {"chunked"}, {}}, Verdict::Plain, -1, true, ""},
        {"Chunked in capitals", {{}, {"Chunked"}, {}}, Verdict::Plain, -1, true, ""},
        {"neither a length nor chunked", {{}, {}, {}}, Verdict::Plain, -1, false, ""},
        {"identity", {{"identity"}, {}, {"7"}}, Verdict::Plain, 7, true, ""},
        {"IDENTITY twice", {{"IDENTITY", "identity"}, {}, {"7"}}, Verdict::Plain, 7, true, ""},
        {"the same length twice", {{}, {}, {"7", "7"}}, Verdict::Plain, 7, true, ""},
        {"the same length listed", {{}, {}, {"7, 7"}}, Verdict::Plain, 7, true, ""},
        {"a zero length", {{}, {}, {"0"}}, Verdict::Plain, 0, true, ""},
        {"blanks around the length", {{}, {}, {" 12 "}}, Verdict::Plain, 12, true, ""},
        // An empty value (handed over as its line's carriage return) names no coding.
        {"an empty Content-Encoding", {{"\r"}, {}, {"7"}}, Verdict::Plain, 7, true, ""},
        {"an empty Transfer-Encoding", {{}, {"\r"}, {"7"}}, Verdict::Plain, 7, true, ""},
        {"empty codings, no length", {{" \r\n"}, {"\t\r"}, {}}, Verdict::Plain, -1, false, ""},
        {"identity and an empty coding", {{"identity", "\r"}, {}, {"7"}}, Verdict::Plain, 7, true, ""},
        {"a carriage return around gzip", {{"gzip\r"}, {}, {"7"}}, Verdict::Encoded, -1, false, "gzip"},
        // Codings that change the bytes, wherever they stand.
        {"gzip", {{"gzip"}, {}, {"7"}}, Verdict::Encoded, -1, false, "gzip"},
        {"GZip", {{"GZip"}, {}, {"7"}}, Verdict::Encoded, -1, false, "GZip"},
        {"identity, then gzip",
         {{"identity", "gzip"}, {}, {"7"}},
         Verdict::Encoded,
         -1,
         false,
         "identity, gzip"},
        {"a list", {{"identity, gzip"}, {}, {"7"}}, Verdict::Encoded, -1, false, "identity, gzip"},
        {"br", {{"br"}, {}, {}}, Verdict::Encoded, -1, false, "br"},
        {"transfer gzip", {{}, {"gzip"}, {}}, Verdict::Encoded, -1, false, "gzip"},
        {"transfer gzip, chunked", {{}, {"gzip, chunked"}, {}}, Verdict::Encoded, -1, false, "gzip, chunked"},
        {"transfer gzip and chunked apart",
         {{}, {"gzip", "chunked"}, {}},
         Verdict::Encoded,
         -1,
         false,
         "gzip, chunked"},
        {"chunked twice", {{}, {"chunked, chunked"}, {}}, Verdict::Encoded, -1, false, "chunked, chunked"},
        {"transfer identity", {{}, {"identity"}, {}}, Verdict::Encoded, -1, false, "identity"},
        // Lengths that leave the body's length in doubt.
        {"two lengths that differ",
         {{}, {}, {"5000", "3000"}},
         Verdict::LengthUnclear,
         -1,
         false,
         "5000, 3000"},
        {"a list that differs", {{}, {}, {"5000, 3000"}}, Verdict::LengthUnclear, -1, false, "5000, 3000"},
        {"12abc", {{}, {}, {"12abc"}}, Verdict::LengthUnclear, -1, false, "12abc"},
        {"a sign", {{}, {}, {"+12"}}, Verdict::LengthUnclear, -1, false, "+12"},
        {"a negative length", {{}, {}, {"-1"}}, Verdict::LengthUnclear, -1, false, "-1"},
        {"an empty length", {{}, {}, {""}}, Verdict::LengthUnclear, -1, false, ""},
        {"past any number",
         {{}, {}, {std::string(30, '9')}},
         Verdict::LengthUnclear,
         -1,
         false,
         std::string(30, '9')},
        {"a length beside chunked", {{}, {"chunked"}, {"3000"}}, Verdict::LengthUnclear, -1, false, "3000"},
        // An empty length beside a plain one gives no single length either.
        {"a length, then an empty one",
         {{}, {}, {"5000", "\r"}},
         Verdict::LengthUnclear,
         -1,
         false,
         "5000, "},
        {"an empty length, then a length",
         {{}, {}, {"", "5000"}},
         Verdict::LengthUnclear,
         -1,
         false,
         ", 5000"},
        {"a list with a gap", {{}, {}, {"5000,,5000"}}, Verdict::LengthUnclear, -1, false, "5000,,5000"},
        // A length the library refused (it hands over the others).
        {"a length, then one the library refused",
         {{}, {}, {"5000"}, {}, "Invalid Content-Length: value"},
         Verdict::LengthUnclear,
         -1,
         false,
         "5000; Invalid Content-Length: value"},
        {"another line the library refused",
         {{}, {}, {"7"}, {}, "Header without colon"},
         Verdict::Plain,
         7,
         true,
         ""},
        // Header lines HTTP forbids (a blank before the colon, a folded value) that name a header
        // framing the body: one reader takes them, another does not.
        {"a blank before the coding's colon",
         {{}, {}, {"7"}, {"Content-Encoding : gzip\r"}},
         Verdict::Encoded,
         -1,
         false,
         "Content-Encoding : gzip"},
        {"a tab before the transfer coding's colon",
         {{}, {}, {}, {"transfer-encoding\t: chunked"}},
         Verdict::Encoded,
         -1,
         false,
         "transfer-encoding\t: chunked"},
        {"a blank before the length's colon",
         {{}, {}, {}, {"Content-Length : 5000"}},
         Verdict::LengthUnclear,
         -1,
         false,
         "Content-Length : 5000"},
        {"a coding folded onto the next line",
         {{"identity"}, {}, {"7"}, {"Content-Encoding: identity gzip"}},
         Verdict::Encoded,
         -1,
         false,
         "Content-Encoding: identity gzip"},
        {"identity with a blank before its colon",
         {{}, {}, {"7"}, {"Content-Encoding : identity"}},
         Verdict::Encoded,
         -1,
         false,
         "Content-Encoding : identity"},
        // Another header written so frames nothing: the body is judged as the rest says.
        {"another header with a blank before its colon",
         {{}, {}, {"7"}, {"X-Cache : hit"}},
         Verdict::Plain,
         7,
         true,
         ""},
    };
    // Every row is judged on its own, so one row's result cannot carry into the next.
    for (const Case& c : cases) {
        BodyFraming f = plat::judge_body_framing(c.headers);
        EXPECT_EQ(f.verdict, c.verdict) << c.what;
        // Detail is compared on every row, so a Plain verdict that still reports a value fails
        // here.
        EXPECT_EQ(f.detail, c.detail) << c.what;
        // Length and end_is_known are compared only for Plain rows, the only ones whose framing is
        // used as it stands.
        if (c.verdict == Verdict::Plain) {
            EXPECT_EQ(f.length, c.length) << c.what;
            EXPECT_EQ(f.end_is_known, c.end_is_known) << c.what;
        } else {
            // For Encoded and LengthUnclear rows the end must never count as known, whatever
            // length the headers claim; the length itself is not compared for them.
            EXPECT_FALSE(f.end_is_known) << c.what;
        }
    }
}

} // namespace
