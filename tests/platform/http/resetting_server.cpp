/*
 * Runs a loopback server whose thread accepts each connection and waits up to two seconds for the
 * client's first bytes. It reads at most one buffer of them, then aborts the connection with a
 * reset and counts it in resets_. url hands out https addresses although no TLS is spoken, so a
 * TLS client sees its handshake cut off. The destructor sets stop_ and joins the thread before
 * closing the listening socket.
 */
#include "resetting_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_http {

// Port 0 lets the kernel choose; the chosen port is read back with getsockname.
ResettingServer::ResettingServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(listen_fd_);
        throw std::runtime_error("bind");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

ResettingServer::~ResettingServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_fd_);
}

std::string ResettingServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void ResettingServer::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // The client's hello, or two seconds of nothing.
        pollfd c{fd, POLLIN, 0};
        if (::poll(&c, 1, 2000) > 0) {
            char buf[4096];
            (void)::recv(fd, buf, sizeof buf, 0);
        }
        // Closed with nothing left to send: the system sends a reset, not an orderly end.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
        // A connection is counted even when the client sent nothing within the two seconds.
        ++resets_;
    }
}

} // namespace test_http
