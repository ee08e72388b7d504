#include "local_http_server.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace test_http {
namespace {

// Binds to port 0 so the kernel picks a free loopback port, then reads that port back through
// getsockname into port. The returned socket is already listening with a backlog of 16. If bind or
// listen fails, the socket is closed before throwing.
int bind_loopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    // SO_REUSEADDR lets a port still in TIME_WAIT from an earlier connection be bound again.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Loops because send may write only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of SIGPIPE. A zero or negative return means failure, so
// callers only learn that the connection is no longer usable.
bool send_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Any code not listed here, such as 418, still gets a well-formed status line, with the phrase
// "Status".
const char* reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 304:
        return "Not Modified";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

} // namespace

// One accepted connection, plain or TLS.
struct Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    // answer sets this from the route, and serve reads it after answer returns to decide whether
    // to call SSL_shutdown.
    bool close_notify = true;

    // Each SSL_write is capped at 1 MiB so the length fits its int parameter; a 3 MiB body
    // therefore takes at least three calls.
    bool send(const char* data, std::size_t size) {
        if (!ssl)
            return send_all(fd, data, size);
        while (size > 0) {
            int n = SSL_write(ssl, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)));
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }
    // The client has closed its side or sent anything more after its request (over TLS, its
    // close-notify): it is not waiting for the rest of this answer.
    bool client_gone() const {
        // The zero timeout makes this a non-blocking check; any reported event, including POLLERR
        // or POLLHUP, counts as the client being gone.
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        return ::poll(&p, 1, 0) > 0 && p.revents != 0;
    }
    // Up to size bytes; 0 at the end or on a time-out, -1 on an error.
    ssize_t receive(char* buf, std::size_t size) {
        // Over TLS there is no poll: the 2-second SO_RCVTIMEO set in serve bounds the wait, and
        // SSL_read reports a time-out as a non-positive value.
        if (ssl)
            return SSL_read(ssl, buf, static_cast<int>(size));
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0)
            return 0;
        return ::recv(fd, buf, size, 0);
    }
};

// The socket is bound before the thread starts, so listen_fd_ and port_ are set before serve uses
// them, and url works as soon as construction finishes.
LocalHttpServer::LocalHttpServer() {
    listen_fd_ = bind_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

LocalHttpServer::LocalHttpServer(const TestTls& tls) {
    // A client that goes away mid-answer must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx)
        throw std::runtime_error("SSL_CTX_new");
    // If the certificate check below fails, the constructor throws and the destructor never runs,
    // so the context is freed explicitly there.
    tls_context_ = ctx;
    BIO* cert_bio = BIO_new_mem_buf(tls.cert_pem.data(), static_cast<int>(tls.cert_pem.size()));
    BIO* key_bio = BIO_new_mem_buf(tls.key_pem.data(), static_cast<int>(tls.key_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    // The && chain stops early: a missing certificate or key skips both SSL_CTX_use calls. Those
    // calls take their own references, so the local cert and key are freed either way.
    bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) {
        SSL_CTX_free(ctx);
        throw std::runtime_error("test certificate not usable");
    }
    listen_fd_ = bind_loopback(port_);
    thread_ = std::thread([this] { serve(); });
}

// serve checks stop_ at least every 50 ms, and answer checks it in its loops, so join returns
// after at most about one poll or receive timeout.
LocalHttpServer::~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
    if (tls_context_)
        SSL_CTX_free(static_cast<SSL_CTX*>(tls_context_));
}

void LocalHttpServer::set(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    // Replaces any earlier route for the same path. The key is matched against the raw request
    // target, so any query string must match exactly too.
    routes_[path] = std::move(route);
}

std::string LocalHttpServer::url(const std::string& path) const {
    return (tls_context_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

std::vector<std::string> LocalHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    // Returns a copy under the lock, so the caller can read it while the server thread keeps
    // appending.
    return requests_;
}

std::string LocalHttpServer::not_found_page() {
    return "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head>\r\n"
           "<body><h1>Not Found</h1><p>The requested URL was not found on this server.</p></body></html>\r\n";
}

// Polls with a 50 ms timeout rather than blocking in accept, so stop_ is noticed promptly.
// Connections are handled in turn on this one thread, so a stalling answer delays the next accept.
void LocalHttpServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // close_notify starts as true, which is what applies when SSL_accept fails and answer
        // never runs.
        Connection c{fd, nullptr};
        if (tls_context_) {
            // A client that never finishes its handshake must not hold the server.
            timeval two_seconds{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two_seconds, sizeof two_seconds);
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two_seconds, sizeof two_seconds);
            c.ssl = SSL_new(static_cast<SSL_CTX*>(tls_context_));
            SSL_set_fd(c.ssl, fd);
            if (SSL_accept(c.ssl) == 1)
                answer(c);
            // After a failed handshake close_notify is still true, so a shutdown is attempted in
            // that case too.
            if (c.close_notify)
                SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
        } else {
            answer(c);
        }
        ::close(fd);
    }
}

// Reads until the blank line that ends the head, or until 64 KiB have arrived; any request body is
// ignored. On stop, end of stream, time-out or error, it returns without sending anything.
void LocalHttpServer::answer(Connection& c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        if (stop_)
            return;
        ssize_t n = c.receive(buf, sizeof buf);
        if (n <= 0)
            return;
        request.append(buf, static_cast<std::size_t>(n));
    }
    // If the 64 KiB limit is reached with no blank line, find yields npos and the whole buffer
    // becomes the head.
    std::string head = request.substr(0, request.find("\r\n\r\n"));
    std::string path;
    {
        // The path is the text between the first two spaces of the request line: "GET /a?b=1
        // HTTP/1.1" gives "/a?b=1". A malformed line leaves the path empty.
        std::size_t sp1 = head.find(' ');
        std::size_t sp2 = head.find(' ', sp1 + 1);
        if (sp1 != std::string::npos && sp2 != std::string::npos)
            path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    // The route is copied under the lock, so set may change the table while this answer is still
    // running.
    Route route;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        auto it = routes_.find(path);
        if (it != routes_.end())
            route = it->second;
        else
            route = Route{404, not_found_page()};
    }
    c.close_notify = route.tls_close_notify;
    // Waits up to the given time, less when the client goes away meanwhile; false then.
    auto wait_for_client = [&](std::chrono::milliseconds how_long) {
        auto until = std::chrono::steady_clock::now() + how_long;
        while (!stop_ && std::chrono::steady_clock::now() < until) {
            if (c.client_gone()) {
                ++clients_gone_;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Reaching the deadline returns true; a stop returns false without counting a departed
        // client.
        return !stop_;
    };
    // Nothing is written; returning closes the connection once the stall ends or the client
    // leaves.
    if (route.fault == Route::Fault::NoAnswer) {
        wait_for_client(route.stall);
        return;
    }
    std::string response =
        route.protocol + " " + std::to_string(route.status) + " " + reason(route.status) + "\r\n";
    // Endless never promises a length, and chunked relies on its own framing. CloseMidBody still
    // announces the full size, which is what lets a client detect its early close.
    if (route.fault != Route::Fault::Endless && route.send_length && !route.chunked)
        response += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    // This is a case-sensitive prefix check. A caller's own header, such as "Transfer-Encoding:
    // gzip, chunked", replaces the automatic one, while the body is still framed in chunks.
    bool names_transfer_encoding = false;
    for (const std::string& h : route.headers)
        names_transfer_encoding = names_transfer_encoding || h.starts_with("Transfer-Encoding");
    if (route.chunked && !names_transfer_encoding)
        response += "Transfer-Encoding: chunked\r\n";
    response += "Content-Type: application/octet-stream\r\nConnection: close\r\n";
    if (!route.location.empty())
        response += "Location: " + route.location + "\r\n";
    for (const std::string& h : route.headers)
        response += h + "\r\n";
    response += "\r\n";
    // A failed write of the head is not counted in clients_gone_.
    if (!c.send(response.data(), response.size()))
        return;
    // Only body bytes are added to body_bytes_sent_, never chunk framing; a failed body write
    // counts one departed client.
    auto send_body = [&](const char* data, std::size_t size) {
        if (!c.send(data, size)) {
            ++clients_gone_;
            return false;
        }
        body_bytes_sent_ += size;
        return true;
    };
    if (route.fault == Route::Fault::Endless) {
        char size_line[32];
        // The chunk size is written in hex: a 26-byte body gives "1a\r\n" before every repetition.
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", route.body.size());
        // With an empty body the loop is skipped and the answer ends at once.
        while (!stop_ && !route.body.empty()) {
            if (route.chunked && !c.send(size_line, std::strlen(size_line)))
                return;
            if (!send_body(route.body.data(), route.body.size()))
                return;
            if (route.chunked && !c.send("\r\n", 2))
                return;
        }
        return;
    }
    if (route.fault == Route::Fault::None && route.chunked) {
        // The body goes in 1000-byte chunks: 2500 bytes are sent as chunks sized "3e8", "3e8" and
        // "1f4", then the terminating zero chunk.
        constexpr std::size_t kChunk = 1000;
        for (std::size_t at = 0; at < route.body.size(); at += kChunk) {
            const std::size_t n = std::min(kChunk, route.body.size() - at);
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
            if (!c.send(size_line, std::strlen(size_line)) || !send_body(route.body.data() + at, n) ||
                !c.send("\r\n", 2))
                return;
        }
        c.send("0\r\n\r\n", 5);
        return;
    }
    if (route.fault == Route::Fault::None) {
        send_body(route.body.data(), route.body.size());
        return;
    }
    // fault_after is clamped to the body size; for example, 50 with a 20-byte body sends all 20
    // bytes first.
    std::size_t first = std::min(route.fault_after, route.body.size());
    if (!send_body(route.body.data(), first))
        return;
    // When the stall ends, the answer returns and the connection closes with the rest unsent.
    if (route.fault == Route::Fault::StallMidBody) {
        if (route.mid_body)
            route.mid_body();
        wait_for_client(route.stall);
    }
    if (route.fault == Route::Fault::CallMidBody) {
        if (route.mid_body)
            route.mid_body();
        send_body(route.body.data() + first, route.body.size() - first);
    }
    if (route.fault == Route::Fault::Trickle) {
        // step is at least 1, so a trickle_bytes of 0 cannot loop forever. For example, 10
        // remaining bytes with trickle_bytes 4 go out as 4, 4 and 2, each after waiting
        // trickle_every.
        const std::size_t step = std::max<std::size_t>(1, route.trickle_bytes);
        for (std::size_t at = first; at < route.body.size(); at += step) {
            if (!wait_for_client(route.trickle_every) ||
                !send_body(route.body.data() + at, std::min(step, route.body.size() - at)))
                return;
        }
    }
    // CloseMidBody: the connection ends short of the promised length.
}

std::string unused_local_url(const std::string& path) {
    // A port bound but never listened on, and held until the program ends: a connection is
    // refused, and no other test program running at the same time can take the port meanwhile
    // (a port released at once could become another program's server). No SO_REUSEADDR, so
    // nobody else may bind it.
    struct HeldPorts {
        std::vector<int> fds;
        ~HeldPorts() {
            for (int fd : fds)
                ::close(fd);
        }
    };
    // The static is created on the first call, and its destructor closes every held socket at
    // program exit.
    static HeldPorts held;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    // Each call holds one more socket, so every URL returned points to a different port.
    held.fds.push_back(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

} // namespace test_http
