/*
 * Runs nghttpd as a child process that serves the files/ folder of a new temporary folder over TLS
 * on 127.0.0.1. It picks a free loopback port, starts nghttpd on it and polls until a connection
 * succeeds, and it starts over on a new port, up to five times, when the child ends first. pid_
 * doubles as the started flag: it is -1 until a try succeeds and again after kill_now, which the
 * destructor also calls, so a second kill is skipped. set_body writes files that nghttpd serves
 * straight from the folder, and url joins the chosen port with a path.
 */
#include "http2_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace test_http {
namespace {

// A loopback port free at the moment (nghttpd takes it right after).
int free_port() {
    // Binding to port 0 lets the kernel choose a port, and getsockname reads back which one;
    // closing the socket frees the port for nghttpd.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The && chain stops at the first failure, so a socket that failed is never bound.
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    if (fd >= 0)
        ::close(fd);
    if (!bound)
        throw std::runtime_error("no free port");
    return ntohs(addr.sin_port);
}

// A connect that succeeds means something accepts on the port; the probe connection is closed at
// once.
bool listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The two paths are tried in order and the first executable one wins.
std::string nghttpd_program() {
    // Debian puts it in /usr/sbin, which an ordinary PATH may lack.
    for (const char* candidate : {"/usr/sbin/nghttpd", "/usr/bin/nghttpd"})
        if (::access(candidate, X_OK) == 0)
            return candidate;
    throw std::runtime_error("nghttpd is not installed (package nghttp2-server)");
}

} // namespace

Http2Server::Http2Server(const TestTls& tls) {
    char pattern[] = "/tmp/http2-server-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    std::filesystem::create_directory(folder_ / "files");
    std::ofstream(folder_ / "key.pem") << tls.key_pem;
    std::ofstream(folder_ / "cert.pem") << tls.cert_pem;
    const std::string program = nghttpd_program();
    // The port may be taken between the look and nghttpd's bind by another test program: a few tries.
    for (int attempt = 0; attempt < 5 && pid_ < 0; ++attempt) {
        port_ = free_port();
        // The port comes before the key and certificate paths on the command line, after the
        // options.
        std::vector<std::string> args = {program,
                                         "--no-content-length",
                                         "--address=127.0.0.1",
                                         "--htdocs=" + (folder_ / "files").string(),
                                         std::to_string(port_),
                                         (folder_ / "key.pem").string(),
                                         (folder_ / "cert.pem").string()};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const pid_t parent = ::getpid();
        // Not const: it is set to -1 once the child has been reaped, so the cleanup below skips
        // it.
        pid_t pid = ::fork();
        if (pid < 0)
            throw std::runtime_error("nghttpd could not be started");
        if (pid == 0) {
            // It ends with the test program, however that ends, and holds none of its output: a test
            // that crashed leaves no server behind, nor a pipe that CTest waits on.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no death signal would ever come, so the
            // child quits.
            if (::getppid() != parent)
                ::_exit(127);
            // O_RDWR lets one descriptor serve as stdin and as stdout and stderr; if open fails,
            // the child keeps the descriptors it inherited.
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            for (int fd = 0; null >= 0 && fd <= 2; ++fd)
                ::dup2(null, fd);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        // Each try waits up to 10 seconds for the port to accept.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            if (listens(port_)) {
                pid_ = pid;
                break;
            }
            // WNOHANG reaps a child that has ended without blocking one that still runs.
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1; // it ended: the port was taken
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // A child that still runs but did not listen within 10 seconds is killed and reaped before
        // the next try.
        if (pid_ < 0 && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }
    // After five tries with no listener, the folder is removed before throwing, since no
    // destructor will run.
    if (pid_ < 0) {
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("nghttpd does not listen");
    }
}

Http2Server::~Http2Server() {
    kill_now();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void Http2Server::set_body(const std::string& path, const std::string& body) {
    // relative_path strips the root, so "/f" and "f" both become files/f.
    const std::filesystem::path file = folder_ / "files" / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
}

std::string Http2Server::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Does nothing after an earlier call; setting pid_ to -1 makes later calls and the destructor skip
// the kill.
void Http2Server::kill_now() {
    if (pid_ < 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

} // namespace test_http
