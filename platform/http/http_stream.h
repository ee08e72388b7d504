#pragma once
// One HTTP or HTTPS GET whose body is read piece by piece, as an Internet file handle is read: open
// sends the request and waits for the answer, read hands out the body in the sizes asked for.
//
// Only http and https are spoken (https alone when asked), also across redirects; certificates and
// host names are verified; a connection that cannot be made in time, or a transfer that stays under
// its speed floor, fails instead of hanging. Every failure says why (failure(), error()).
// The proxy comes from the usual environment variables (http_proxy, https_proxy, no_proxy).

#include "platform/http/body_framing.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace plat {

struct HttpOptions {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{15000};
    // A transfer that received fewer than min_bytes_per_second on average over the last
    // stall_timeout fails as stalled: a server that trickles a byte, or sends a burst, now and then
    // must not hold a download for ever. Measured over a sliding window of the bytes received, on
    // the time the transfer waits for the server (not while the reader is busy elsewhere).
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

// Redirects followed before a transfer fails as sent on too often.
inline constexpr long kMaxRedirects = 10;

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
    // connection, a server whose identity does not verify, a redirect that is not followed, a
    // time-out. An answer with an error status still opens; status() tells it.
    bool open(const std::string& url, const HttpOptions& options);

    // The status code of the final answer (after redirects); 0 before an answer.
    long status() const;

    // What the final answer's headers, every one of them, say about its body: also the lines HTTP
    // forbids, which the library does not read as headers, and a line it refused, ending the
    // transfer. Requests ask for the identity encoding and bodies are handed out as they came, never
    // decoded. The protocol counts for nothing: over HTTP/2 too, only a length tells a whole body
    // from a stream that was reset.
    BodyFraming framing() const;

    // Why open or read failed.
    enum class Failure {
        None,
        Stopped,          // the stop flag was set
        Stalled,          // under the speed floor once the answer had begun
        NotAnswered,      // under the speed floor after the request went out, before any answer
                          // began (a server that took it and says nothing); a connection that
                          // could not be made in time is Other
        Untrusted,        // the server's identity could not be verified (its certificate, its name);
                          // a connection reset during the handshake is Other
        RedirectNotHttps, // sent on to a plain address while only https is spoken
        RedirectNotWeb,   // sent on to an address that is neither http nor https
        TooManyRedirects, // sent on more than kMaxRedirects times (a loop ends here too)
        RedirectTooLarge, // sent on by an answer too large to read (an address of 100 KB)
        RedirectRefused,  // sent on to an address that could not be followed for another reason
        Other,
    };
    Failure failure() const;

    // For the Redirect failures: the address the server sent the request on to ("" when unknown).
    std::string refused_address() const;

    // Reads up to size bytes of the body. Returns the count (fewer than asked only at the end of
    // the body), 0 at the end, -1 when the transfer failed.
    std::ptrdiff_t read(char* buffer, std::size_t size);

    // What went wrong, in the library's words (never holds the request's headers).
    const std::string& error() const;

    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace plat
