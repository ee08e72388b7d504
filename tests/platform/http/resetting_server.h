#pragma once
// A loopback server that takes each connection, waits for the client's first bytes (over https,
// its hello: the handshake has begun) and then resets the connection, as a server or a box on the
// way that drops it does.

#include <atomic>
#include <string>
#include <thread>

namespace test_http {

class ResettingServer {
public:
    ResettingServer();
    ~ResettingServer();
    ResettingServer(const ResettingServer&) = delete;
    ResettingServer& operator=(const ResettingServer&) = delete;

    // "https://127.0.0.1:<port>" + path.
    std::string url(const std::string& path) const;
    // Connections reset so far.
    int resets() const { return resets_; }

private:
    void serve();

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> resets_{0};
    std::thread thread_;
};

} // namespace test_http
