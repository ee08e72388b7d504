#include "platform/http/http_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace plat {
namespace {

// Above this much unread body the transfer pauses until the reader catches up.
constexpr std::size_t kPauseAbove = 256 * 1024;
constexpr int kPollMs = 50;

std::once_flag g_init_once;
bool g_init_ok = false;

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
    const std::atomic<bool>* stop = nullptr;
    CURLcode result = CURLE_OK;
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
        return n;
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* self = static_cast<Impl*>(user);
        return self->stop_requested() ? 1 : 0; // non-zero aborts the transfer
    }

    bool stop_requested() const { return stop && stop->load(); }

    // One round of the transfer: perform, note its end, wait briefly for the socket.
    void step() {
        // Checked here too: libcurl calls its progress function only while it works on the transfer.
        if (stop_requested()) {
            finish(CURLE_ABORTED_BY_CALLBACK, "stopped");
            return;
        }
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
    }

    void finish(CURLcode code, const char* why) {
        done = true;
        answered = true;
        result = code;
        if (code != CURLE_OK)
            error = why ? why : (error_buffer[0] ? error_buffer : curl_easy_strerror(code));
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
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.ca_file.empty())
        curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, std::max(1L, options.min_bytes_per_second));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     std::max(1L, static_cast<long>((options.stall_timeout.count() + 999) / 1000)));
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
    if (curl_multi_add_handle(s.multi, e) != CURLM_OK) {
        s.error = "the transfer could not be started";
        return false;
    }
    while (!s.answered)
        s.step();
    // A transfer that ended in an error before any answer never opened.
    if (s.done && s.result != CURLE_OK && status() == 0)
        return false;
    s.opened = true;
    return true;
}

std::string HttpStream::content_encoding() const {
    if (!impl_ || !impl_->easy)
        return {};
    curl_header* h = nullptr;
    if (curl_easy_header(impl_->easy, "Content-Encoding", 0, CURLH_HEADER, -1, &h) != CURLHE_OK || !h)
        return {};
    std::string value = h->value ? h->value : "";
    return value;
}

long long HttpStream::content_length() const {
    if (!impl_ || !impl_->easy)
        return -1;
    curl_off_t length = -1;
    if (curl_easy_getinfo(impl_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK)
        return -1;
    return static_cast<long long>(length);
}

HttpStream::Failure HttpStream::failure() const {
    if (!impl_)
        return Failure::None;
    switch (impl_->result) {
    case CURLE_OK:
        return impl_->error.empty() ? Failure::None : Failure::Other;
    case CURLE_ABORTED_BY_CALLBACK:
        return Failure::Stopped;
    case CURLE_OPERATION_TIMEDOUT:
        return impl_->opened ? Failure::Stalled : Failure::Other;
    default:
        return Failure::Other;
    }
}

long HttpStream::status() const {
    if (!impl_ || !impl_->easy)
        return 0;
    long code = 0;
    curl_easy_getinfo(impl_->easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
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
