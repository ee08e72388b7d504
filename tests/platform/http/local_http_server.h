#pragma once
// A small HTTP/1.1 server on the loopback interface for tests: one thread, one connection at a
// time, every answer closes its connection. Given a TestTls it speaks https with that certificate. Paths are
// answered from a table; any other path gets a 404 page as web servers send it.

#include "test_tls.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_http {

struct Route {
    Route() = default;
    Route(int status_code, std::string body_bytes, std::string location_url = {})
        : status(status_code), body(std::move(body_bytes)), location(std::move(location_url)) {}

    int status = 200;
    std::string body;
    std::string location; // sent as Location (redirects)
    // Further header lines, such as "Content-Encoding: gzip".
    std::vector<std::string> headers;
    // Content-Length is sent unless this is cleared (then the body ends with the connection).
    bool send_length = true;
    // The status line's protocol.
    std::string protocol = "HTTP/1.1";
    // The body goes in chunks (and no Content-Length is sent of itself); "Transfer-Encoding: chunked"
    // is added unless headers name a Transfer-Encoding of their own.
    bool chunked = false;
    // Over https: the answer ends with TLS's close-notify; cleared, the connection simply closes.
    bool tls_close_notify = true;
    enum class Fault {
        None,
        CloseMidBody, // promise the whole body, send fault_after bytes, close
        StallMidBody, // send fault_after bytes, run mid_body when given, then nothing for stall
        Endless,      // no length promised; the body repeats (a chunk each, when chunked) until the
                      // client goes away
        Trickle,      // send fault_after bytes, then the rest trickle_bytes at a time every trickle_every
        CallMidBody,  // send fault_after bytes, run mid_body (on the server's thread), send the rest
        NoAnswer,     // take the request and send nothing at all for stall
    } fault = Fault::None;
    std::size_t fault_after = 0;
    std::chrono::milliseconds stall{5000};
    std::chrono::milliseconds trickle_every{1000};
    std::size_t trickle_bytes = 1;
    std::function<void()> mid_body;
};

class LocalHttpServer {
public:
    LocalHttpServer();
    explicit LocalHttpServer(const TestTls& tls);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void set(const std::string& path, Route route);
    void set_body(const std::string& path, std::string body) { set(path, Route{200, std::move(body)}); }

    // "http://127.0.0.1:<port>" + path ("https://" with TLS).
    std::string url(const std::string& path) const;
    int port() const { return port_; }

    // Each request as received: its request line and headers.
    std::vector<std::string> requests() const;

    // Bytes of bodies sent so far, and whether a trickling answer is on its way: for tests that
    // act once a transfer is under way.
    std::size_t body_bytes_sent() const { return body_bytes_sent_; }
    // Answers that ended because the client went away before the whole body was sent. (A stalling
    // or trickling answer ends as soon as its client has gone.)
    int clients_gone() const { return clients_gone_; }

    // The 404 page sent for paths not in the table.
    static std::string not_found_page();

private:
    void serve();
    void answer(struct Connection& c);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> body_bytes_sent_{0};
    std::atomic<int> clients_gone_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
    void* tls_context_ = nullptr; // SSL_CTX when speaking https
};

// An address on the loopback interface where nothing listens.
std::string unused_local_url(const std::string& path);

} // namespace test_http
