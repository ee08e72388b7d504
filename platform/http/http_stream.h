#pragma once
// One HTTP or HTTPS GET whose body is read piece by piece, as an Internet file handle is read: open
// sends the request and waits for the answer, read hands out the body in the sizes asked for.
//
// Only http and https are spoken (https alone when asked), also across redirects; certificates and
// host names are verified;
// a connection that cannot be made in time, or a transfer that stalls, fails instead of hanging.
// The proxy comes from the usual environment variables (http_proxy, https_proxy, no_proxy).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace plat {

struct HttpOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{15000};
    // A transfer slower than min_bytes_per_second on average over stall_timeout fails as stalled:
    // a server that trickles a byte now and then must not hold a download for ever.
    std::chrono::milliseconds stall_timeout{30000};
    long min_bytes_per_second = 1024;
    // Set by another thread to end the transfer: open and read return within a poll round (50 ms)
    // and failure() says Stopped. Not owned; must outlive the stream.
    const std::atomic<bool>* stop = nullptr;
    // Ask every cache on the way for a fresh copy.
    bool no_cache = true;
    // Speak https only, also across redirects: an address that came over https never leads to a
    // plain one.
    bool https_only = false;
    // A file of certificate authorities to trust in place of the system's (tests); certificates and
    // host names are verified either way.
    std::string ca_file;
};

// Once per process before the first transfer; false when the library cannot start.
bool http_global_init();

class HttpStream {
public:
    HttpStream();
    ~HttpStream();
    HttpStream(const HttpStream&) = delete;
    HttpStream& operator=(const HttpStream&) = delete;

    // Sends the request and waits until the server's answer begins (or the transfer ends). False
    // when no answer came: a malformed or refused address, a name that does not resolve, a refused
    // connection, a certificate that does not verify, a time-out. An answer with an error status
    // still opens; status() tells it.
    bool open(const std::string& url, const HttpOptions& options);

    // The status code of the final answer (after redirects); 0 before an answer.
    long status() const;

    // The final answer's Content-Encoding ("" when it sent none). Requests ask for the identity
    // encoding and bodies are handed out as they came, never decoded.
    std::string content_encoding() const;

    // The final answer's Content-Length, or -1 when it sent none.
    long long content_length() const;

    // Why open or read failed.
    enum class Failure { None, Stopped, Stalled, Other };
    Failure failure() const;

    // Reads up to size bytes of the body. Returns the count (fewer than asked only at the end of
    // the body), 0 at the end, -1 when the transfer failed.
    std::ptrdiff_t read(char* buffer, std::size_t size);

    // What went wrong, for diagnostics (never holds the request's headers).
    const std::string& error() const;

    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace plat
