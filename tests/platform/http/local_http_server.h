#pragma once
// A small HTTP/1.1 server on the loopback interface for tests: one thread, one connection at a
// time, every answer closes its connection. Given a TestTls it speaks https with that certificate. Paths are
// answered from a table; any other path gets a 404 page as web servers send it.

#include "test_tls.h"

#include <atomic>
#include <chrono>
#include <cstddef>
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
    enum class Fault {
        None,
        CloseMidBody, // promise the whole body, send fault_after bytes, close
        StallMidBody, // send fault_after bytes, then nothing for stall
        Endless,      // no length promised; the body repeats until the client goes away
    } fault = Fault::None;
    std::size_t fault_after = 0;
    std::chrono::milliseconds stall{5000};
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

    // The 404 page sent for paths not in the table.
    static std::string not_found_page();

private:
    void serve();
    void answer(struct Connection& c);

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::vector<std::string> requests_;
    std::thread thread_;
    void* tls_context_ = nullptr; // SSL_CTX when speaking https
};

// An address on the loopback interface where nothing listens.
std::string unused_local_url(const std::string& path);

} // namespace test_http
