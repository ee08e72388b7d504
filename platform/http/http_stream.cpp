#include "platform/http/http_stream.h"

#include "platform/http/speed_floor.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <vector>

namespace plat {
namespace {

// Above this much unread body the transfer pauses until the reader catches up.
constexpr std::size_t kPauseAbove = 256 * 1024;
constexpr int kPollMs = 50;

std::once_flag g_init_once;
bool g_init_ok = false;

bool is_redirect(long status) {
    return status >= 300 && status < 400;
}

std::string lower_scheme(const std::string& url) {
    std::string scheme = url.substr(0, url.find(':'));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme;
}

} // namespace

bool http_global_init() {
    std::call_once(g_init_once, [] { g_init_ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return g_init_ok;
}

struct HttpStream::Impl {
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;         // received, not yet read
    std::size_t body_pos = 0; // bytes of body already handed out
    std::size_t want = 0;     // the size of the read in progress
    bool answered = false;    // the first body byte or the end of the transfer has come
    bool paused = false;
    bool done = false;
    bool opened = false; // the answer has begun: a time-out from here on is a stall
    bool https_only = false;
    const std::atomic<bool>* stop = nullptr;
    // The speed floor, on the time spent waiting for the server: the steps of the transfer, not the
    // time between reads, when the reader writes what it got.
    std::unique_ptr<SpeedFloor> floor;
    std::chrono::steady_clock::duration waited{};
    std::chrono::steady_clock::time_point step_began{};
    long long received = 0; // body bytes taken from the library
    bool stalled = false;
    bool request_sent = false; // when stalled: the request had gone out
    std::string location;      // the Location of the latest answer, as sent
    // Header lines of the latest answer that HTTP forbids, as sent (body_framing.h).
    std::vector<std::string> malformed;
    std::string last_header; // the latest header line, for a value folded onto the next one
    bool in_headers = false; // between a status line and the blank line that ends its headers
    CURLcode result = CURLE_OK;
    long os_error = 0; // the system's error behind result, when the library kept one
    std::string error;
    char error_buffer[CURL_ERROR_SIZE] = {};

    ~Impl() { release(); }

    void release() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headers)
            curl_slist_free_all(headers);
        multi = nullptr;
        easy = nullptr;
        headers = nullptr;
    }

    std::size_t unread() const { return body.size() - body_pos; }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        std::size_t n = size * count;
        self->answered = true;
        if (self->unread() >= std::max(kPauseAbove, self->want)) {
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE; // handed over again once unpaused
        }
        if (self->body_pos > 0 && self->body_pos >= self->body.size() / 2) {
            self->body.erase(0, self->body_pos);
            self->body_pos = 0;
        }
        self->body.append(data, n);
        self->received += static_cast<long long>(n);
        return n;
    }

    // Notes the latest answer's Location (when the library does not follow it, the header store no
    // longer holds that answer) and the header lines it sent that HTTP forbids: those the library
    // reads as no header at all.
    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Impl*>(user);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            self->location.clear();
            self->malformed.clear();
            self->last_header.clear();
            self->in_headers = true;
            return n;
        }
        if (!self->in_headers)
            return n; // trailers after a chunked body: the body was judged before it came
        if (line.empty()) {
            self->in_headers = false;
            return n;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // A value folded onto a line of its own continues the header before it.
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            self->last_header += ' ';
            self->last_header += line;
            self->malformed.push_back(self->last_header);
            return n;
        }
        self->last_header = std::string(line);
        const std::string_view name = line.substr(0, line.find(':'));
        if (name.find_first_of(" \t") != std::string_view::npos)
            self->malformed.emplace_back(line);
        constexpr std::string_view kLocation = "location:";
        if (line.size() >= kLocation.size() &&
            std::equal(kLocation.begin(), kLocation.end(), line.begin(),
                       [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
            line.remove_prefix(kLocation.size());
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
                line.remove_prefix(1);
            while (!line.empty() && line.back() == ' ')
                line.remove_suffix(1);
            self->location = std::string(line);
        }
        return n;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        if (self->stop_requested())
            return 1; // non-zero aborts the transfer
        const auto elapsed = self->waited + (std::chrono::steady_clock::now() - self->step_began);
        if (self->floor && self->floor->below(elapsed, self->received)) {
            self->stalled = true;
            // Whether the request had gone out (connected, TLS done): a silent server, not an absent one.
            curl_off_t pretransfer = 0;
            self->request_sent =
                curl_easy_getinfo(self->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer) == CURLE_OK &&
                pretransfer > 0;
            return 1;
        }
        return 0;
    }

    bool stop_requested() const { return stop && stop->load(); }

    // One round of the transfer: perform, note its end, wait briefly for the socket.
    void step() {
        // Checked here too: libcurl calls its progress function only while it works on the transfer.
        if (stop_requested()) {
            finish(CURLE_ABORTED_BY_CALLBACK, "stopped");
            return;
        }
        step_began = std::chrono::steady_clock::now();
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            finish(CURLE_RECV_ERROR, curl_multi_strerror(mc));
            return;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE)
                finish(msg->data.result, nullptr);
        if (!done && !paused)
            curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
        waited += std::chrono::steady_clock::now() - step_began;
    }

    void finish(CURLcode code, const char* why) {
        done = true;
        answered = true;
        result = code;
        if (easy)
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
        if (code == CURLE_ABORTED_BY_CALLBACK && stalled)
            error =
                opened ? "the transfer stayed under its speed floor" : "the server did not answer in time";
        else if (code != CURLE_OK)
            error = why ? why : (error_buffer[0] ? error_buffer : curl_easy_strerror(code));
    }

    // Every value of a header of the last answer, in the order sent.
    std::vector<std::string> headers_named(const char* name) const {
        std::vector<std::string> values;
        curl_header* h = nullptr;
        if (curl_easy_header(easy, name, 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
            return values;
        const std::size_t amount = h->amount;
        for (std::size_t i = 0; i < amount; ++i) {
            if (curl_easy_header(easy, name, i, CURLH_HEADER, -1, &h) == CURLHE_OK && h && h->value)
                values.emplace_back(h->value);
        }
        return values;
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    Failure failure() const {
        switch (result) {
        case CURLE_OK:
            return error.empty() ? Failure::None : Failure::Other;
        case CURLE_ABORTED_BY_CALLBACK:
            // Before an answer the server was silent, not slow: each caller says which it means.
            if (stalled)
                return opened ? Failure::Stalled : request_sent ? Failure::NotAnswered : Failure::Other;
            return Failure::Stopped;
        case CURLE_OPERATION_TIMEDOUT:
            return opened ? Failure::Stalled : Failure::Other;
        case CURLE_SSL_CONNECT_ERROR:
            // A connection reset under the handshake ("Recv failure: Connection reset by peer") is
            // the connection failing, as it fails elsewhere, not the server's identity.
            if (os_error == ECONNRESET)
                return Failure::Other;
            return Failure::Untrusted;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return Failure::Untrusted;
        case CURLE_TOO_MANY_REDIRECTS:
            return Failure::TooManyRedirects;
        default:
            break;
        }
        // A redirect answer that ended the transfer: its Location was not followed.
        if (is_redirect(status()) && !opened) {
            // The only large thing a redirect carries is its address.
            if (result == CURLE_OUT_OF_MEMORY)
                return Failure::RedirectTooLarge;
            const std::string scheme = lower_scheme(location);
            if (result == CURLE_UNSUPPORTED_PROTOCOL && scheme == "http" && https_only)
                return Failure::RedirectNotHttps;
            if (result == CURLE_UNSUPPORTED_PROTOCOL && scheme != "http" && scheme != "https")
                return Failure::RedirectNotWeb;
            return Failure::RedirectRefused;
        }
        return Failure::Other;
    }

    void resume() {
        if (!paused)
            return;
        paused = false;
        curl_easy_pause(easy, CURLPAUSE_CONT);
    }
};

HttpStream::HttpStream() = default;
HttpStream::~HttpStream() = default;

bool HttpStream::open(const std::string& url, const HttpOptions& options) {
    close();
    impl_ = std::make_unique<Impl>();
    Impl& s = *impl_;
    if (!http_global_init()) {
        s.error = "the HTTP library could not be started";
        return false;
    }
    s.multi = curl_multi_init();
    s.easy = curl_easy_init();
    if (!s.multi || !s.easy) {
        s.error = "out of memory";
        return false;
    }
    CURL* e = s.easy;
    s.https_only = options.https_only;
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s.error_buffer);
    if (curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK) {
        s.error = "malformed address";
        return false;
    }
    // Addresses come from downloaded manifests: nothing but the web, also after a redirect.
    const char* protocols = options.https_only ? "https" : "http,https";
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // The floor is the program's own average over a sliding window (the library's low-speed check
    // starts again at every burst).
    s.floor = std::make_unique<SpeedFloor>(options.stall_timeout, options.min_bytes_per_second);
    if (!options.user_agent.empty())
        curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
    // The body is the file itself: nothing may arrive compressed.
    s.headers = curl_slist_append(s.headers, "Accept-Encoding: identity");
    if (options.no_cache) {
        s.headers = curl_slist_append(s.headers, "Pragma: no-cache");
        s.headers = curl_slist_append(s.headers, "Cache-Control: no-cache");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, s.headers);
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    s.stop = options.stop;
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &s);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &s);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &s);
    if (curl_multi_add_handle(s.multi, e) != CURLM_OK) {
        s.error = "the transfer could not be started";
        return false;
    }
    while (!s.answered)
        s.step();
    // A transfer that ended in an error before any answer never opened; nor did one whose last
    // answer sent it on to where it was not followed.
    if (s.done && s.result != CURLE_OK && (status() == 0 || is_redirect(status())))
        return false;
    s.opened = true;
    return true;
}

BodyFraming HttpStream::framing() const {
    if (!impl_ || !impl_->easy)
        return {};
    AnswerHeaders h;
    h.content_encoding = impl_->headers_named("Content-Encoding");
    h.transfer_encoding = impl_->headers_named("Transfer-Encoding");
    h.content_length = impl_->headers_named("Content-Length");
    h.malformed = impl_->malformed;
    // The transfer ended inside the headers: the library refused one of their lines.
    if (impl_->done && impl_->result == CURLE_WEIRD_SERVER_REPLY && impl_->in_headers)
        h.refused = impl_->error;
    return judge_body_framing(h);
}

HttpStream::Failure HttpStream::failure() const {
    return impl_ ? impl_->failure() : Failure::None;
}

std::string HttpStream::refused_address() const {
    if (!impl_ || !impl_->easy || !is_redirect(status()))
        return {};
    return impl_->location;
}

long HttpStream::status() const {
    if (!impl_ || !impl_->easy)
        return 0;
    return impl_->status();
}

std::ptrdiff_t HttpStream::read(char* buffer, std::size_t size) {
    if (!impl_ || !impl_->easy)
        return -1;
    Impl& s = *impl_;
    s.want = size;
    while (s.unread() < size && !s.done) {
        s.resume();
        s.step();
    }
    std::size_t n = std::min(size, s.unread());
    if (n == 0)
        return s.result == CURLE_OK ? 0 : -1;
    std::memcpy(buffer, s.body.data() + s.body_pos, n);
    s.body_pos += n;
    return static_cast<std::ptrdiff_t>(n);
}

const std::string& HttpStream::error() const {
    static const std::string none;
    return impl_ ? impl_->error : none;
}

void HttpStream::close() {
    impl_.reset();
}

} // namespace plat
