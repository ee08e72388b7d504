/*
 * Tests plat::HttpStream against servers on the loopback interface. The cases cover bodies read in
 * pieces of many sizes, status pages and redirects, addresses that must not open, and bodies cut,
 * stalled or trickling, each with the failure kind it should report. They also check the headers
 * sent, framing verdicts over http and https, HTTP/2 answer endings from nghttpd and the Python
 * server, certificate checks and refused redirects. Each case opens a stream with quick_options,
 * or with Https::trusting when it must trust the test authority, reads it with read_all and
 * compares the result with what the server was set to send.
 */
#include "platform/http/http_stream.h"

#include "http2_ending_server.h"
#include "http2_server.h"
#include "local_http_server.h"
#include "resetting_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using test_http::LocalHttpServer;
using test_http::Route;

// The stall bound is short only where a case stalls on purpose; elsewhere it is generous, as a
// loaded machine may leave the loopback server unscheduled for a while.
plat::HttpOptions quick_options(std::chrono::milliseconds stall = std::chrono::milliseconds(10000)) {
    // Every test uses these user agent and connect bound values; RequestCarriesAgentAndNoCache
    // looks for the agent in the request.
    plat::HttpOptions o;
    o.user_agent = "Update search";
    o.connect_timeout = std::chrono::milliseconds(10000);
    o.stall_timeout = stall;
    return o;
}

// Reads the whole body in pieces of the given size; -1 appended as "<error>".
std::string read_all(plat::HttpStream& s, std::size_t piece) {
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        std::ptrdiff_t n = s.read(buf.data(), piece);
        if (n < 0)
            return out + "<error>";
        if (n == 0)
            return out;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
}

// The letter is (7i + i/251) mod 26: i=0 gives 'a', i=1 gives 'h', and i=251 gives 'q' where 7i
// alone would give 'p'. The i/251 term breaks the period of 26, so a piece read twice or out of
// place does not match by chance.
std::string pattern(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

TEST(HttpStream, BodyArrivesWholeInPiecesOfEverySize) {
    LocalHttpServer server;
    std::string body = pattern(700 * 1024 + 13); // beyond the pause threshold
    server.set_body("/f.bin", body);
    // The sizes run from one byte, the worst case, up to 1 MiB, which is larger than the whole
    // body.
    for (std::size_t piece : {1u, 512u, 1500u, 4096u, 1u << 20}) {
        plat::HttpStream s;
        ASSERT_TRUE(s.open(server.url("/f.bin"), quick_options())) << piece;
        EXPECT_EQ(s.status(), 200);
        std::string got = read_all(s, piece);
        EXPECT_EQ(got.size(), body.size()) << piece;
        // EXPECT_TRUE on == keeps a mismatch from printing two 700 KiB strings.
        EXPECT_TRUE(got == body) << piece;
    }
}

TEST(HttpStream, ReadFillsTheBufferUntilTheEnd) {
    LocalHttpServer server;
    server.set_body("/m.txt", std::string(1000, 'x'));
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/m.txt"), quick_options()));
    char buf[512];
    // A read fills the whole buffer while bytes remain: 1000 is 512 plus 488. At the end, read
    // returns 0, and it returns 0 again when called after that.
    EXPECT_EQ(s.read(buf, sizeof buf), 512);
    EXPECT_EQ(s.read(buf, sizeof buf), 488);
    EXPECT_EQ(s.read(buf, sizeof buf), 0);
    EXPECT_EQ(s.read(buf, sizeof buf), 0);
}

TEST(HttpStream, EmptyBodyOpensAndEndsAtOnce) {
    LocalHttpServer server;
    server.set_body("/empty", "");
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/empty"), quick_options()));
    char buf[16];
    EXPECT_EQ(s.read(buf, sizeof buf), 0);
}

TEST(HttpStream, ErrorStatusStillOpensWithItsPage) {
    LocalHttpServer server;
    plat::HttpStream s;
    // open succeeds on a 404: the status and its page are handed out like any answer.
    ASSERT_TRUE(s.open(server.url("/missing.txt"), quick_options()));
    EXPECT_EQ(s.status(), 404);
    EXPECT_EQ(read_all(s, 512), LocalHttpServer::not_found_page());
}

TEST(HttpStream, RedirectsAreFollowed) {
    LocalHttpServer server;
    server.set_body("/new", "moved body");
    server.set("/old", Route{302, "", server.url("/new")});
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/old"), quick_options()));
    EXPECT_EQ(s.status(), 200);
    EXPECT_EQ(read_all(s, 64), "moved body");
}

TEST(HttpStream, AddressesThatDoNotOpen) {
    LocalHttpServer server;
    server.set("/to-file", Route{302, "", "file:///etc/passwd"});
    const std::string cases[] = {
        test_http::unused_local_url("/update.txt"), // nothing listens
        "file:///etc/passwd",                       // not the web
        "ftp://127.0.0.1/x",
        "not an address",
        "",
        server.url("/to-file"), // a redirect may not leave the web either
    };
    for (const std::string& url : cases) {
        plat::HttpStream s;
        bool opened = s.open(url, quick_options());
        // Only the redirect's own answer may open; if it does, reading it yields no bytes or
        // fails, so the file's content never shows.
        if (url == server.url("/to-file")) {
            // The redirect answer itself opened; its target is never fetched.
            char buf[64];
            if (opened) {
                EXPECT_LE(s.read(buf, sizeof buf), 0) << url;
            }
        } else {
            EXPECT_FALSE(opened) << url;
            // Every refused address must come with an error text.
            EXPECT_FALSE(s.error().empty()) << url;
        }
    }
}

TEST(HttpStream, ConnectionClosedMidBodyFailsTheRead) {
    LocalHttpServer server;
    Route r{200, pattern(5000)};
    r.fault = Route::Fault::CloseMidBody;
    // The server sends 1200 bytes of the 5000 and then closes, so read_all must return exactly
    // those bytes and then the error.
    r.fault_after = 1200;
    server.set("/cut", r);
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/cut"), quick_options()));
    std::string got = read_all(s, 512);
    EXPECT_EQ(got, pattern(5000).substr(0, 1200) + "<error>");
}

TEST(HttpStream, StalledTransferFailsInsteadOfHanging) {
    LocalHttpServer server;
    Route r{200, pattern(5000)};
    r.fault = Route::Fault::StallMidBody;
    r.fault_after = 100;
    r.stall = std::chrono::milliseconds(20000);
    server.set("/stall", r);
    plat::HttpStream s;
    // The stall bound (1000 ms) is far shorter than the server's 20-second stall; finishing in
    // under 15 seconds shows the bound, not the server, ended the read.
    ASSERT_TRUE(s.open(server.url("/stall"), quick_options(std::chrono::milliseconds(1000))));
    auto start = std::chrono::steady_clock::now();
    std::string got = read_all(s, 512);
    EXPECT_EQ(got, pattern(5000).substr(0, 100) + "<error>");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

// Why a transfer failed, as the update checker tells its user: stopped, stalled below the speed
// floor, or otherwise cut.
TEST(HttpStream, FailuresSayWhetherStoppedOrStalled) {
    LocalHttpServer server;
    Route trickle{200, pattern(5000)};
    trickle.fault = Route::Fault::Trickle;
    trickle.fault_after = 100;
    trickle.trickle_every = std::chrono::milliseconds(100); // 10 bytes a second
    server.set("/trickle", trickle);
    Route cut{200, pattern(5000)};
    cut.fault = Route::Fault::CloseMidBody;
    cut.fault_after = 100;
    server.set("/cut", cut);
    std::atomic<bool> stop{false};
    struct Case {
        const char* path;
        long floor;
        plat::HttpStream::Failure failure;
    } cases[] = {
        {"/trickle", 1024, plat::HttpStream::Failure::Stalled},
        {"/cut", 1024, plat::HttpStream::Failure::Other},
    };
    for (const Case& c : cases) {
        // Each case starts unstopped, as the last part of the test sets stop.
        stop = false;
        plat::HttpOptions o = quick_options(std::chrono::milliseconds(2000));
        o.min_bytes_per_second = c.floor;
        o.stop = &stop;
        plat::HttpStream s;
        ASSERT_TRUE(s.open(server.url(c.path), o)) << c.path;
        EXPECT_TRUE(read_all(s, 512).ends_with("<error>")) << c.path;
        EXPECT_EQ(s.failure(), c.failure) << c.path;
    }
    // Stopped by another thread while the body trickles in.
    stop = false;
    {
        plat::HttpOptions o = quick_options();
        o.stop = &stop;
        plat::HttpStream s;
        ASSERT_TRUE(s.open(server.url("/trickle"), o));
        std::string buf(100, '\0');
        // These are the 100 bytes sent before the trickle starts; stop is set only once they are
        // in.
        ASSERT_EQ(s.read(buf.data(), 100), 100);
        stop = true;
        EXPECT_EQ(read_all(s, 512), "<error>");
        EXPECT_EQ(s.failure(), plat::HttpStream::Failure::Stopped);
    }
    // Stopped before it is even answered: open fails at once.
    stop = true;
    plat::HttpOptions o = quick_options();
    o.stop = &stop;
    plat::HttpStream s;
    EXPECT_FALSE(s.open(server.url("/cut"), o));
    EXPECT_EQ(s.failure(), plat::HttpStream::Failure::Stopped);

    // A server that takes the request and says nothing: not answered (the caller says whether that
    // is a stall), where one that cannot be reached is not.
    Route silent{200, pattern(5000)};
    silent.fault = Route::Fault::NoAnswer;
    silent.stall = std::chrono::seconds(20);
    server.set("/silent", silent);
    plat::HttpStream unanswered;
    // The server holds the request for 20 seconds, and the 1500 ms bound ends the open first.
    EXPECT_FALSE(unanswered.open(server.url("/silent"), quick_options(std::chrono::milliseconds(1500))));
    EXPECT_EQ(unanswered.failure(), plat::HttpStream::Failure::NotAnswered);
    plat::HttpStream unreached;
    EXPECT_FALSE(
        unreached.open(test_http::unused_local_url("/x"), quick_options(std::chrono::milliseconds(1500))));
    EXPECT_EQ(unreached.failure(), plat::HttpStream::Failure::Other);
}

TEST(HttpStream, BodiesComeAsSentNeverDecoded) {
    LocalHttpServer server;
    // Bytes the client must pass through untouched, labelled gzip but not compressed.
    Route gzip{200, std::string("\x1f\x8b\x08\x00", 4) + "not really compressed"};
    gzip.headers = {"Content-Encoding: gzip"};
    server.set("/gz", gzip);
    server.set_body("/plain", "plain");
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/gz"), quick_options()));
    EXPECT_EQ(s.framing().verdict, plat::BodyFraming::Verdict::Encoded);
    EXPECT_EQ(s.framing().detail, "gzip");
    EXPECT_EQ(read_all(s, 64), gzip.body);
    // The same stream object is opened again and must report the new answer's framing.
    ASSERT_TRUE(s.open(server.url("/plain"), quick_options()));
    EXPECT_EQ(s.framing().verdict, plat::BodyFraming::Verdict::Plain);
    EXPECT_EQ(s.framing().length, 5);
    EXPECT_EQ(read_all(s, 64), "plain");
    // Every request, the gzip one included, must ask for the identity coding.
    for (const std::string& r : server.requests())
        EXPECT_NE(r.find("Accept-Encoding: identity"), std::string::npos) << r;
}

TEST(HttpStream, RequestCarriesAgentAndNoCache) {
    LocalHttpServer server;
    server.set_body("/u", "x");
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/u"), quick_options()));
    read_all(s, 16);
    auto requests = server.requests();
    // Exactly one request shows that nothing was retried or fetched twice.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("GET /u HTTP/1.1"), std::string::npos);
    EXPECT_NE(requests[0].find("User-Agent: Update search"), std::string::npos);
    EXPECT_NE(requests[0].find("Pragma: no-cache"), std::string::npos);
}

// The loopback server with a certificate of its own authority, which the client trusts through a
// file, as a system trusts its authorities.
class Https : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X's inside the string's own buffer.
        std::string pattern = (std::filesystem::temp_directory_path() / "https-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        ca_file_ = dir_ / "ca.pem";
        std::ofstream(ca_file_) << tls_.ca_pem;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    plat::HttpOptions trusting() const {
        plat::HttpOptions o = quick_options();
        o.ca_file = ca_file_.string();
        return o;
    }
    // tls_ is declared before server_, so it is built first and server_ gets a filled certificate.
    test_http::TestTls tls_ = test_http::make_test_tls();
    LocalHttpServer server_{tls_};
    LocalHttpServer plain_;
    std::filesystem::path dir_, ca_file_;
};

TEST_F(Https, BodyArrivesFromAServerWithATrustedCertificate) {
    const std::string body = pattern(100000);
    server_.set_body("/f", body);
    ASSERT_EQ(server_.url("/f").substr(0, 8), "https://");
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server_.url("/f"), trusting())) << s.error();
    EXPECT_EQ(s.status(), 200);
    EXPECT_EQ(read_all(s, 1500), body);
}

TEST_F(Https, CertificateAndHostAreChecked) {
    server_.set_body("/f", "body");
    // An authority the client does not trust: no answer.
    plat::HttpStream untrusted;
    // Without ca_file the client falls back to the system's authorities, which do not include the
    // test one.
    EXPECT_FALSE(untrusted.open(server_.url("/f"), quick_options()));
    // A trusted certificate for another host name: no answer either.
    plat::HttpStream wrong_host;
    EXPECT_FALSE(wrong_host.open("https://localhost:" + std::to_string(server_.port()) + "/f", trusting()));
}

TEST_F(Https, HttpsOnlyRefusesPlainAddressesAndRedirects) {
    plain_.set_body("/f", "plain");
    server_.set("/to-plain", Route(302, "", plain_.url("/f")));
    plat::HttpOptions o = trusting();
    o.https_only = true;
    plat::HttpStream direct;
    EXPECT_FALSE(direct.open(plain_.url("/f"), o));
    plat::HttpStream redirected;
    bool opened = redirected.open(server_.url("/to-plain"), o);
    // Either the redirect answer does not open, or what it yields is not the plain server's body.
    EXPECT_TRUE(!opened || read_all(redirected, 100).find("plain") == std::string::npos);
    EXPECT_TRUE(plain_.requests().empty()); // the plain server was never asked
    // Without the restriction the same redirect is followed.
    plat::HttpStream followed;
    ASSERT_TRUE(followed.open(server_.url("/to-plain"), trusting()));
    EXPECT_EQ(read_all(followed, 100), "plain");
}

} // namespace

namespace {

// What the client makes of an answer's headers, as a hostile or broken server sends them, over http
// and over https.
void expect_framing_of_every_answer(LocalHttpServer& server, const plat::HttpOptions& options) {
    using Verdict = plat::BodyFraming::Verdict;
    const std::string body = pattern(5000);
    const std::string gzip_body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + pattern(300);
    auto route = [&](std::string b, std::vector<std::string> headers, bool send_length = true,
                     bool chunked = false) {
        Route r(200, std::move(b));
        r.headers = std::move(headers);
        r.send_length = send_length;
        r.chunked = chunked;
        return r;
    };
    // An HTTP/1.0 answer without a length ends only where the connection closes; tls_close_notify
    // false makes it close without TLS's closing alert.
    Route http10 = route(body, {}, false);
    http10.protocol = "HTTP/1.0";
    http10.tls_close_notify = false;
    // The status line names HTTP/2 while the connection speaks HTTP/1.1 (nothing negotiated): the end
    // is still where the connection closes.
    Route labelled_2 = route(body, {}, false);
    labelled_2.protocol = "HTTP/2";
    Route labelled_2_0 = labelled_2;
    labelled_2_0.protocol = "HTTP/2.0";
    struct Case {
        const char* what;
        Route answer;
        Verdict verdict;
        bool end_is_known;
    } cases[] = {
        {"a length", route(body, {}), Verdict::Plain, true},
        {"chunked", route(body, {}, false, true), Verdict::Plain, true},
        {"identity", route(body, {"Content-Encoding: identity"}), Verdict::Plain, true},
        {"identity, then gzip", route(gzip_body, {"Content-Encoding: identity", "Content-Encoding: gzip"}),
         Verdict::Encoded, false},
        {"a listed coding", route(gzip_body, {"Content-Encoding: identity, gzip"}), Verdict::Encoded, false},
        {"GZIP", route(gzip_body, {"Content-Encoding: GZIP"}), Verdict::Encoded, false},
        {"transfer gzip, chunked", route(gzip_body, {"Transfer-Encoding: gzip, chunked"}, false, true),
         Verdict::Encoded, false},
        {"transfer gzip", route(gzip_body, {"Transfer-Encoding: gzip"}, false), Verdict::Encoded, false},
        {"two lengths that differ", route(body, {"Content-Length: 5000", "Content-Length: 3000"}, false),
         Verdict::LengthUnclear, false},
        {"12abc", route(body, {"Content-Length: 12abc"}, false), Verdict::LengthUnclear, false},
        {"a length beside chunked", route(body, {"Content-Length: 3000"}, false, true),
         Verdict::LengthUnclear, false},
        {"HTTP/1.0 with no length", http10, Verdict::Plain, false},
        {"HTTP/1.1 with no length", route(body, {}, false), Verdict::Plain, false},
        {"an HTTP/2 status line with no length", labelled_2, Verdict::Plain, false},
        {"an HTTP/2.0 status line with no length", labelled_2_0, Verdict::Plain, false},
        {"an empty Content-Encoding", route(body, {"Content-Encoding:"}), Verdict::Plain, true},
        {"an empty Transfer-Encoding", route(body, {"Transfer-Encoding:"}), Verdict::Plain, true},
        {"an empty Transfer-Encoding, no length", route(body, {"Transfer-Encoding:"}, false), Verdict::Plain,
         false},
        // Header lines HTTP forbids, which the library reads as no header at all.
        {"a blank before the coding's colon", route(gzip_body, {"Content-Encoding : gzip"}), Verdict::Encoded,
         false},
        {"a blank before the coding's colon, no length", route(gzip_body, {"Content-Encoding : gzip"}, false),
         Verdict::Encoded, false},
        {"a blank before chunked's colon", route(body, {"Transfer-Encoding : chunked"}, false, true),
         Verdict::Encoded, false},
        {"a blank before the length's colon", route(body, {"Content-Length : 5000"}, false),
         Verdict::LengthUnclear, false},
        {"a coding folded onto the next line", route(gzip_body, {"Content-Encoding: identity\r\n gzip"}),
         Verdict::Encoded, false},
        {"another header with a blank before its colon", route(body, {"X-Cache : hit"}), Verdict::Plain,
         true},
        {"a length, then an empty one", route(body, {"Content-Length:"}), Verdict::LengthUnclear, false},
    };
    // Every case reuses the path /f, and set replaces the route the case before left.
    for (const Case& c : cases) {
        server.set("/f", c.answer);
        plat::HttpStream s;
        ASSERT_TRUE(s.open(server.url("/f"), options)) << c.what << ": " << s.error();
        const plat::BodyFraming f = s.framing();
        EXPECT_EQ(f.verdict, c.verdict) << c.what;
        EXPECT_EQ(f.end_is_known, c.end_is_known) << c.what;
    }
}

} // namespace

TEST(HttpStream, FramingIsJudgedFromEveryHeader) {
    LocalHttpServer server;
    expect_framing_of_every_answer(server, quick_options());
}

TEST_F(Https, FramingIsJudgedFromEveryHeader) {
    expect_framing_of_every_answer(server_, trusting());
}

// Over a connection that really speaks HTTP/2 (negotiated by ALPN) only a length marks where the
// body ends: the library ends a stream the server reset with NO_ERROR as it ends a whole one. A body
// that did not come whole is never handed out as whole with a known end: the read fails, falls
// short of the length, or the end is not known. A status line that merely says "HTTP/2" over
// HTTP/1.1 changes nothing either.
TEST_F(Https, OverHttp2OnlyALengthMarksTheEnd) {
    using test_http::Http2Ending;
    using How = Http2Ending::How;
    // 60000 bytes, so kHalf (30000) cuts it exactly in the middle.
    const std::string body = pattern(60000);
    test_http::Http2Server nghttpd(tls_);
    nghttpd.set_body("/f", body);
    test_http::Http2EndingServer h2(tls_);
    Route labelled(200, body);
    labelled.protocol = "HTTP/2";
    labelled.send_length = false;
    server_.set("/f", labelled);
    // Writes the body with its ending under its own path, then gives that path's url.
    auto at = [&](const std::string& path, Http2Ending ending) {
        h2.set_body(path, body, ending);
        return h2.url(path);
    };
    constexpr std::size_t kHalf = 30000;
    struct Case {
        const char* what;
        std::string url;
        long long length; // -1: none
        bool end_is_known;
        bool whole;
    } cases[] = {
        {"nghttpd, whole, no length", nghttpd.url("/f"), -1, false, true},
        {"an HTTP/2 status line over HTTP/1.1, no length", server_.url("/f"), -1, false, true},
        {"whole, a length", at("/whole-length", {How::EndStream, body.size(), 0, true}), 60000, true, true},
        {"whole, no length", at("/whole", {How::EndStream, body.size(), 0, false}), -1, false, true},
        {"reset with NO_ERROR mid-body, no length",
         at("/no-error", {How::Reset, kHalf, test_http::kHttp2NoError, false}), -1, false, false},
        {"reset with NO_ERROR mid-body, a length",
         at("/no-error-length", {How::Reset, kHalf, test_http::kHttp2NoError, true}), 60000, true, false},
        {"reset with CANCEL mid-body, no length",
         at("/cancel", {How::Reset, kHalf, test_http::kHttp2Cancel, false}), -1, false, false},
        {"GOAWAY mid-body, no length", at("/goaway", {How::GoAway, kHalf, 0, false}), -1, false, false},
        {"the connection dropped mid-body, no length", at("/drop", {How::Drop, kHalf, 0, false}), -1, false,
         false},
    };
    for (const Case& c : cases) {
        plat::HttpStream s;
        ASSERT_TRUE(s.open(c.url, trusting())) << c.what << ": " << s.error();
        EXPECT_EQ(s.status(), 200) << c.what;
        const plat::BodyFraming f = s.framing();
        EXPECT_EQ(f.verdict, plat::BodyFraming::Verdict::Plain) << c.what;
        EXPECT_EQ(f.length, c.length) << c.what;
        EXPECT_EQ(f.end_is_known, c.end_is_known) << c.what;
        const std::string got = read_all(s, 1500);
        // Whole means byte for byte the body, with nothing lost and no error.
        EXPECT_EQ(got == body, c.whole) << c.what << ": " << got.size() << " bytes";
        // A partial body with a known end must show itself: the read fails, or fewer bytes than
        // the length arrive.
        if (!c.whole && f.end_is_known) {
            const bool failed = got.ends_with("<error>");
            EXPECT_TRUE(failed || static_cast<long long>(got.size()) < f.length) << c.what;
        }
    }
}

// A server whose identity does not verify: open fails and says so, with the library's reason.
TEST_F(Https, AServerThatCannotBeVerifiedSaysSo) {
    // Each with an authority of its own that the client trusts.
    auto trusting_authority_of = [this](const test_http::TestTls& tls, const char* name) {
        plat::HttpOptions o = quick_options();
        o.ca_file = (dir_ / name).string();
        std::ofstream(o.ca_file) << tls.ca_pem;
        return o;
    };
    const test_http::TestTls expired_tls = test_http::make_test_tls(test_http::ServerCertificate::Expired);
    const test_http::TestTls self_signed_tls =
        test_http::make_test_tls(test_http::ServerCertificate::SelfSigned);
    LocalHttpServer expired(expired_tls);
    LocalHttpServer self_signed(self_signed_tls);
    server_.set_body("/f", "body");
    expired.set_body("/f", "body");
    self_signed.set_body("/f", "body");
    // Options without ca_file, so only the system's authorities are trusted.
    plat::HttpOptions system_authorities = quick_options();
    struct Case {
        const char* what;
        std::string url;
        plat::HttpOptions options;
        const char* reason;
    } cases[] = {
        {"an authority not trusted", server_.url("/f"), system_authorities, "certificate"},
        {"another host's name", "https://localhost:" + std::to_string(server_.port()) + "/f", trusting(),
         "localhost"},
        {"an expired certificate", expired.url("/f"), trusting_authority_of(expired_tls, "expired.pem"),
         "expired"},
        {"a self-signed certificate", self_signed.url("/f"),
         trusting_authority_of(self_signed_tls, "self.pem"), "self"},
    };
    for (const Case& c : cases) {
        plat::HttpStream s;
        EXPECT_FALSE(s.open(c.url, c.options)) << c.what;
        // Every case must report Untrusted, and its error text must contain the reason word.
        EXPECT_EQ(s.failure(), plat::HttpStream::Failure::Untrusted) << c.what;
        EXPECT_NE(s.error().find(c.reason), std::string::npos) << c.what << ": " << s.error();
    }
    // The same client trusts the good one.
    plat::HttpStream good;
    // The good server still opens with trusting(), so the failures above come from each server's
    // certificate and not from the client.
    EXPECT_TRUE(good.open(server_.url("/f"), trusting())) << good.error();
}

// A connection reset during the handshake is the connection failing, not a server whose identity
// does not verify, whether the address is asked for at once or reached by a redirect.
TEST_F(Https, AHandshakeResetIsNoVerificationFailure) {
    // The resetting server breaks each connection during the handshake.
    test_http::ResettingServer resetting;
    server_.set("/to-resetting", Route(302, "", resetting.url("/f")));
    for (const std::string& url : {resetting.url("/f"), server_.url("/to-resetting")}) {
        plat::HttpStream s;
        EXPECT_FALSE(s.open(url, trusting())) << url;
        EXPECT_EQ(s.failure(), plat::HttpStream::Failure::Other) << url << ": " << s.error();
        EXPECT_NE(s.error().find("reset"), std::string::npos) << url << ": " << s.error();
    }
    // At least one reset for each of the two urls.
    EXPECT_GE(resetting.resets(), 2);
}

// A redirect that is not followed: open fails and says which rule refused it.
TEST_F(Https, ARefusedRedirectSaysWhichRuleRefusedIt) {
    using Failure = plat::HttpStream::Failure;
    plain_.set_body("/f", "plain");
    server_.set("/to-plain", Route(302, "", plain_.url("/f")));
    server_.set("/to-file", Route(302, "", "file:///etc/passwd"));
    server_.set("/loop", Route(302, "", server_.url("/loop")));
    // The chain runs /hop0 to /hop11: eleven redirects from /hop0, ten from /hop1.
    for (int i = 0; i < 11; ++i)
        server_.set("/hop" + std::to_string(i), Route(301, "", server_.url("/hop" + std::to_string(i + 1))));
    server_.set_body("/hop11", "after 11 hops");
    // A redirect target whose path alone is 100 KiB.
    server_.set("/huge", Route(302, "", server_.url("/" + std::string(100 * 1024, 'a'))));
    plat::HttpOptions https_only = trusting();
    https_only.https_only = true;
    struct Case {
        const char* path;
        plat::HttpOptions options;
        Failure failure;
        std::string address;
    } cases[] = {
        {"/to-plain", https_only, Failure::RedirectNotHttps, plain_.url("/f")},
        {"/to-file", https_only, Failure::RedirectNotWeb, "file:///etc/passwd"},
        {"/to-file", trusting(), Failure::RedirectNotWeb, "file:///etc/passwd"},
        {"/loop", https_only, Failure::TooManyRedirects, server_.url("/loop")},
        {"/hop0", https_only, Failure::TooManyRedirects, server_.url("/hop11")},
        {"/huge", https_only, Failure::RedirectTooLarge, ""},
    };
    for (const Case& c : cases) {
        plat::HttpStream s;
        EXPECT_FALSE(s.open(server_.url(c.path), c.options)) << c.path;
        EXPECT_EQ(s.failure(), c.failure) << c.path << ": " << s.error();
        EXPECT_EQ(s.refused_address(), c.address) << c.path;
    }
    // The plain server was never asked, even with only trusting().
    EXPECT_TRUE(plain_.requests().empty());
    // Ten hops are followed.
    plat::HttpStream ten;
    // Starting one hop later needs ten redirects, which are followed to the body.
    ASSERT_TRUE(ten.open(server_.url("/hop1"), https_only)) << ten.error();
    EXPECT_EQ(read_all(ten, 64), "after 11 hops");
}

TEST(HttpStream, TheFloorIsOneKibASecondOverThirtySeconds) {
    const plat::HttpOptions defaults;
    // These are the defaults when the options are not set.
    EXPECT_EQ(defaults.min_bytes_per_second, 1024);
    EXPECT_EQ(defaults.stall_timeout, std::chrono::seconds(30));
}

// Bursts now and then average under the floor: the transfer ends as stalled although every burst
// comes well within the window.
TEST(HttpStream, BurstsUnderTheFloorEndAsStalled) {
    LocalHttpServer server;
    Route bursts{200, pattern(20 * 1024)};
    bursts.fault = Route::Fault::Trickle;
    bursts.fault_after = 1024;
    bursts.trickle_bytes = 1024;
    // 1024 bytes every 1500 ms is under the 1024-byte floor, while each burst comes well inside
    // the 3000 ms window.
    bursts.trickle_every = std::chrono::milliseconds(1500); // about 680 bytes a second
    server.set("/bursts", bursts);
    plat::HttpOptions o = quick_options(std::chrono::milliseconds(3000));
    o.min_bytes_per_second = 1024;
    plat::HttpStream s;
    ASSERT_TRUE(s.open(server.url("/bursts"), o));
    const std::string got = read_all(s, 512);
    EXPECT_TRUE(got.ends_with("<error>"));
    EXPECT_EQ(s.failure(), plat::HttpStream::Failure::Stalled) << s.error();
    // The transfer must end before the whole 20 KiB has come.
    EXPECT_LT(got.size(), 20u * 1024);
}
