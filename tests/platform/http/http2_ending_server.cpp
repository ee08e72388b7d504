/*
 * Starts a Python HTTP/2 server script as a child process in a new temporary folder that holds the
 * TLS key and certificate. It reads the port from the first line the child writes to its stdout,
 * and on destruction kills the child and removes the folder. set_body writes each body under
 * files/ and a one-line JSON note of how to end that answer under ends/, at the same relative
 * path; the script gets the folder as its first argument. set_body and url need a constructor that
 * returned, and url only joins the port read at start with a path.
 */
#include "http2_ending_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#ifndef TEST_HTTP2_ENDING_SERVER_SCRIPT
#error "the build names the server's script"
#endif

namespace test_http {
namespace {

// Debian's own interpreter, where python3-h2 lives, whatever python3 comes first on PATH.
constexpr const char* kPython = "/usr/bin/python3";

// A file that cannot be opened gives an empty string, because the stream iterator then starts at
// its end.
std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first line the server writes (its port), or "" when it ends or says nothing in time.
std::string first_line(int fd, std::chrono::seconds limit) {
    // One deadline covers the whole line, so several slow reads cannot add up past limit.
    const auto until = std::chrono::steady_clock::now() + limit;
    std::string line;
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        pollfd p{fd, POLLIN, 0};
        // A poll that times out or is interrupted loops back to recheck the deadline instead of
        // failing at once.
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buf[64];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero means every write end of the pipe is closed, i.e. the child ended (for one, when
        // execv failed), so no port can come.
        if (n <= 0)
            return {};
        line.append(buf, static_cast<std::size_t>(n));
    }
    // Bytes after the first newline are dropped: "43117\nready" gives "43117".
    return line.substr(0, line.find('\n'));
}

} // namespace

Http2EndingServer::Http2EndingServer(const TestTls& tls) {
    // mkdtemp replaces the six X's in place, so the array must be writable, and afterwards it
    // holds the folder's name.
    char pattern[] = "/tmp/http2-ending-server-XXXXXX";
    if (!::mkdtemp(pattern))
        throw std::runtime_error("mkdtemp");
    folder_ = pattern;
    std::filesystem::create_directory(folder_ / "files");
    std::filesystem::create_directory(folder_ / "ends");
    std::ofstream(folder_ / "key.pem") << tls.key_pem;
    std::ofstream(folder_ / "cert.pem") << tls.cert_pem;
    // The pointers pushed into argv point into these strings, so args must stay alive until execv
    // in the child.
    std::vector<std::string> args = {kPython, TEST_HTTP2_ENDING_SERVER_SCRIPT, folder_.string(),
                                     (folder_ / "cert.pem").string(), (folder_ / "key.pem").string()};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // With O_CLOEXEC the python process keeps neither pipe end except the stdout copy made by
    // dup2, which does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    const std::string log = (folder_ / "server.log").string();
    // Taken before fork so that the child can compare it with getppid.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("the HTTP/2 server could not be started");
    if (pid == 0) {
        // It ends with the test program, however that ends; its port comes through the pipe, its
        // complaints go to a file of its folder.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would ever come; a child
        // that now has another parent quits instead.
        if (::getppid() != parent)
            ::_exit(127);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // stdin comes from /dev/null, stdout goes to the pipe and stderr to server.log; any failed
        // step exits with 127 without running python.
        if (null < 0 || err < 0 || ::dup2(null, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0)
            ::_exit(127);
        ::execv(kPython, argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end is closed just above, so a child that dies makes read return 0 at
    // once instead of waiting out the 20 seconds.
    const std::string port = first_line(out[0], std::chrono::seconds(20));
    ::close(out[0]);
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // Only a line made entirely of digits naming a port from 1 to 65535 passes. "8443" passes,
    // while "", "8443 " or "0" make the child be killed and reaped, and its log is put into the
    // exception.
    if (port.empty() || *end != '\0' || number <= 0 || number > 65535) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The log is read before remove_all deletes it.
        const std::string why = read_text(log);
        std::filesystem::remove_all(folder_);
        throw std::runtime_error("the HTTP/2 server (" + std::string(kPython) +
                                 " with python3-h2) does not listen: " + why);
    }
    pid_ = pid;
    port_ = static_cast<int>(number);
}

// A destructor runs only after the constructor returned, and the constructor only returns once
// pid_ is set, so pid_ names the started child here. The error_code keeps remove_all from throwing
// out of the destructor.
Http2EndingServer::~Http2EndingServer() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

void Http2EndingServer::set_body(const std::string& path, const std::string& body,
                                 const Http2Ending& ending) {
    // relative_path strips the root, so "/a/b" and "a/b" both land at files/a/b and ends/a/b.
    const std::filesystem::path relative = std::filesystem::path(path).relative_path();
    const std::filesystem::path file = folder_ / "files" / relative;
    const std::filesystem::path how = folder_ / "ends" / relative;
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_directories(how.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << body;
    const char* end = "stream";
    switch (ending.how) {
    case Http2Ending::How::EndStream:
        break;
    case Http2Ending::How::Reset:
        end = "reset";
        break;
    case Http2Ending::How::GoAway:
        end = "goaway";
        break;
    case Http2Ending::How::Drop:
        end = "drop";
        break;
    }
    // Clamped to the body size. The default after (the largest size_t) sends the whole body; after
    // 30000 with a 60000-byte body sends half.
    const std::size_t after = std::min(ending.after, body.size());
    // Every value is a fixed word or a number, so the JSON needs no escaping; length is written as
    // true or false.
    std::ofstream(how, std::ios::trunc)
        << "{\"end\": \"" << end << "\", \"after\": " << after << ", \"code\": " << ending.code
        << ", \"length\": " << (ending.length ? "true" : "false")
        << ", \"pause_ms\": " << ending.pause.count() << "}\n";
}

// port_ is the one parsed from the child's first line in the constructor.
std::string Http2EndingServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace test_http
