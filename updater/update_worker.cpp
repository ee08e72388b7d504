#include "updater/update_worker.h"

#include "updater/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace {

// The error page a web server sends in place of a missing file.
constexpr std::string_view kNotFoundTitle = "<title>404";
// A detached signature is small; anything larger is not one.
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;

class LocalFile {
public:
    // Never follows a link planted under the file's name.
    explicit LocalFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)) {}
    ~LocalFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    bool is_open() const { return fd_ >= 0; }

    bool write(const char* data, std::size_t size) {
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string fetch_signature(const std::string& file_url, const plat::HttpOptions& http) {
    plat::HttpStream stream;
    if (!stream.open(signature_url(file_url), http) || stream.status() >= 400)
        return {};
    std::string out;
    char buf[4096];
    for (;;) {
        std::ptrdiff_t n = stream.read(buf, sizeof buf);
        if (n < 0)
            return {};
        if (n == 0)
            return out;
        out.append(buf, static_cast<std::size_t>(n));
        if (out.size() > kMaxSignatureBytes)
            return {};
    }
}

// Steps after the manifest was read, up to the end of the file's download.
int download_file(const UpdateJob& job, std::string_view manifest, long long size, UpdateReporter& reporter,
                  UpdateOutcome& out) {
    std::optional<std::string> path = manifest_path(manifest);
    if (!path || path->empty())
        return kUpdateUnsafeManifest;
    out.file_url = *path;
    plat::HttpStream stream;
    if (!stream.open(out.file_url, job.http))
        return kUpdateFileNotOpened;
    std::optional<std::string> name = manifest_file_name(manifest, job.model_marker);
    if (!name)
        return kUpdateNoMarker;
    if (!is_safe_file_name(*name))
        return kUpdateUnsafeManifest;
    // Without a folder of its own (a card that went away) the file would land in the current one.
    if (!job.folder.is_absolute())
        return kUpdateCannotSave;
    std::filesystem::path local = job.folder / *name;
    if (local.string().size() > kLocalPathChars)
        return kUpdateCannotSave;
    out.file = local;
    LocalFile file(local);
    if (!file.is_open())
        return kUpdateCannotSave;
    // An error status means the body is the server's error page, not the file.
    bool error_page = stream.status() >= 400;

    reporter.download_started();
    const std::size_t chunk = update_chunk_size(job.kind);
    const bool firmware = job.kind == UpdateKind::Firmware;
    std::vector<char> buf(chunk);
    long long total = 0;
    int last_percent = 0;
    auto report = [&](std::size_t n) {
        total += static_cast<long long>(n);
        if (size <= 0)
            return;
        long long percent = static_cast<long long>(static_cast<long double>(total) * 100 / size);
        if (percent > last_percent) {
            last_percent = static_cast<int>(std::min<long long>(percent, 1000000));
            reporter.progress(last_percent);
        }
    };
    for (std::size_t index = 0;; ++index) {
        std::ptrdiff_t n = stream.read(buf.data(), chunk);
        if (n < 0)
            return kUpdateReadFailed;
        if (n == 0)
            break;
        std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
        bool not_found = error_page || bytes.find(kNotFoundTitle) != std::string_view::npos;
        if (firmware && not_found)
            return kUpdateNotFoundPage;
        report(bytes.size());
        if (not_found)
            return kUpdateNotFoundPage;
        if (!file.write(bytes.data(), bytes.size()))
            return kUpdateCannotSave;
        if (index % 5 == 0 && job.chunk_pause.count() > 0)
            std::this_thread::sleep_for(job.chunk_pause);
    }
    if (!file.close())
        return kUpdateCannotSave;
    if (error_page)
        return kUpdateNotFoundPage;
    return kUpdateDone;
}

int fetch_and_download(const UpdateJob& job, UpdateReporter& reporter, UpdateOutcome& out) {
    plat::HttpStream manifest_stream;
    if (!manifest_stream.open(job.manifest_url, job.http)) {
        if (job.kind == UpdateKind::Viewer)
            reporter.server_not_found_now();
        return kUpdateServerNotFound;
    }
    // Only the first read of the manifest counts.
    std::vector<char> buf(update_chunk_size(job.kind));
    std::ptrdiff_t n = manifest_stream.read(buf.data(), buf.size());
    if (n < 0)
        return kUpdateReadFailed;
    if (n == 0 || manifest_stream.status() >= 400)
        return kUpdateEmptyManifest;
    std::string_view manifest(buf.data(), static_cast<std::size_t>(n));
    if (!manifest_has_end(manifest))
        return kUpdateNoEnd;
    std::optional<long long> version = manifest_version(manifest);
    if (!version)
        return kUpdateNoVersion;
    if (!manifest_value(manifest, "path="))
        return kUpdateNoPathOrSize;
    std::optional<long long> size = manifest_size(manifest);
    if (!size)
        return kUpdateNoPathOrSize;
    if (*version <= job.current_version)
        return kUpdateUpToDate;
    return download_file(job, manifest, *size, reporter, out);
}

} // namespace

std::size_t update_chunk_size(UpdateKind kind) {
    return kind == UpdateKind::Viewer ? 512 : 1500;
}

std::string signature_url(const std::string& file_url) {
    return file_url + ".sig";
}

UpdateOutcome run_update(const UpdateJob& job, UpdateReporter& reporter) {
    UpdateOutcome out;
    out.code = fetch_and_download(job, reporter, out);
    if (out.code == kUpdateDone && job.kind == UpdateKind::Viewer)
        out.signature = fetch_signature(out.file_url, job.http);
    reporter.worker_ending();
    return out;
}
