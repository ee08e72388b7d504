#pragma once
// A real HTTP/2 server on the loopback interface for tests: nghttpd (package nghttp2-server), over
// TLS with HTTP/2 negotiated by ALPN, serving the files of a folder without Content-Length, so that
// only the stream's own end marks where a body ends.

#include "test_tls.h"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace test_http {

class Http2Server {
public:
    // Starts nghttpd with the certificate of tls; throws when it cannot be started or does not listen.
    explicit Http2Server(const TestTls& tls);
    ~Http2Server();
    Http2Server(const Http2Server&) = delete;
    Http2Server& operator=(const Http2Server&) = delete;

    // Puts a file at the path (below the server's folder).
    void set_body(const std::string& path, const std::string& body);

    // "https://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;

    // Ends the server at once (SIGKILL): its connections break wherever their streams are.
    void kill_now();

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace test_http
