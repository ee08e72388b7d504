#pragma once
// A real HTTP/2 server on the loopback interface for tests that ends its answers as told, also as a
// whole answer never ends: the stream reset (with NO_ERROR too), a GOAWAY, a dropped connection.
// It is http2_ending_server.py on Debian's python3-h2, over TLS with h2 negotiated by ALPN (nghttpd
// cannot reset a stream it serves).

#include "test_tls.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

namespace test_http {

struct Http2Ending {
    enum class How {
        EndStream, // END_STREAM after the bytes sent: the answer's own end
        Reset,     // RST_STREAM with code after the bytes sent
        GoAway,    // GOAWAY (NO_ERROR, the stream named as processed), then the connection closes
        Drop,      // the connection closes without a word
    };
    How how = How::EndStream;
    // How many bytes of the body are sent before that end; all when larger than the body.
    std::size_t after = static_cast<std::size_t>(-1);
    unsigned code = 0; // RST_STREAM's error code: 0 NO_ERROR, 8 CANCEL
    // Content-Length with the whole body's length, however much of it is sent.
    bool length = false;
    // Once the headers and those bytes are out, the wait before that end: the client takes them
    // before the end comes (sent at once, they may come in one read with it).
    std::chrono::milliseconds pause{0};
};

inline constexpr unsigned kHttp2NoError = 0;
inline constexpr unsigned kHttp2Cancel = 8;

class Http2EndingServer {
public:
    // Starts the server with the certificate of tls; throws when it cannot be started or does not
    // listen (python3-h2 missing, for one).
    explicit Http2EndingServer(const TestTls& tls);
    ~Http2EndingServer();
    Http2EndingServer(const Http2EndingServer&) = delete;
    Http2EndingServer& operator=(const Http2EndingServer&) = delete;

    // Puts a file at the path (below the server's folder), answered as ending says.
    void set_body(const std::string& path, const std::string& body, const Http2Ending& ending = {});

    // "https://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace test_http
