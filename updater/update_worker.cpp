#include "updater/update_worker.h"

#include "platform/fd/fd_io.h"
#include "updater/download_folder.h"
#include "updater/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The error page a web server sends in place of a missing file.
constexpr std::string_view kNotFoundTitle = "<title>404";
// A detached signature is small; anything larger is not one.
constexpr std::size_t kMaxSignatureBytes = 16 * 1024;
// A manifest is a few lines; it is read to its end to know it came whole, but not beyond this.
constexpr std::size_t kMaxManifestBytes = 64 * 1024;
// A refused address is named in the message, but not at any length.
constexpr std::size_t kShownAddressChars = 200;

bool same_fat_name(std::string_view a, std::string_view b) {
    a = fat_stored_name(a);
    b = fat_stored_name(b);
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// True when the name would reach something on the card's root that a download must not replace: an
// entry of the same name on FAT (without regard to case) that is a folder, a link or anything but a
// plain file; or, through another name of the same entry (a FAT short name such as "WPA_PA~1.TXT",
// a file system's own case folding), one of the recorder's own files. Looked at through the open
// folder the file will be written into.
bool reaches_a_protected_entry(const plat::HeldFolder& folder, std::string_view name) {
    struct stat reached {};
    const std::string name_text(name);
    const bool exists = ::fstatat(folder.fd(), name_text.c_str(), &reached, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(reached.st_mode))
        return true;
    // A folder that cannot be listed to its end may hide any of them.
    const std::optional<std::vector<std::string>> entries = entry_names(folder);
    if (!entries)
        return true;
    for (const std::string& entry_name : *entries) {
        struct stat st {};
        if (::fstatat(folder.fd(), entry_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            (same_fat_name(entry_name, name) && !S_ISREG(st.st_mode)) ||
            (exists && st.st_dev == reached.st_dev && st.st_ino == reached.st_ino &&
             is_recorder_file_name(entry_name)))
            return true;
    }
    return false;
}

// The code of a read or open that failed: stopped by the user, stalled, or cut.
int failed_transfer(const plat::HttpStream& stream, int otherwise) {
    switch (stream.failure()) {
    case plat::HttpStream::Failure::Stopped:
        return kUpdateStopped;
    case plat::HttpStream::Failure::Stalled:
        return kUpdateStalled;
    default:
        return otherwise;
    }
}

// The code of an address that did not open for a reason the user is told: stopped, a server whose
// identity does not verify, a redirect that is not followed. Otherwise the given code.
int open_failed(const plat::HttpStream& stream, int otherwise, UpdateOutcome& out) {
    using Failure = plat::HttpStream::Failure;
    const Failure failure = stream.failure();
    switch (failure) {
    case Failure::Stopped:
        return kUpdateStopped;
    case Failure::Stalled:
        return kUpdateStalled;
    case Failure::Untrusted:
        out.detail = stream.error();
        break;
    case Failure::RedirectNotHttps:
    case Failure::RedirectNotWeb:
        out.detail = stream.refused_address();
        if (out.detail.size() > kShownAddressChars)
            out.detail = out.detail.substr(0, kShownAddressChars) + "...";
        break;
    case Failure::TooManyRedirects:
        out.detail = std::to_string(plat::kMaxRedirects);
        break;
    case Failure::RedirectTooLarge:
        break;
    case Failure::RedirectRefused:
        out.detail = stream.error();
        break;
    default:
        return otherwise;
    }
    out.transfer_failure = failure;
    return failure == Failure::Untrusted ? kUpdateUntrusted : kUpdateNotFollowed;
}

// What came from the server (a coding, the lengths, an address, the library's reason) is shown in a
// message: its control characters (C0, DEL, C1 in UTF-8), a raw carriage return among them, become
// one blank each run.
std::string printable(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const bool c1 = c == 0xc2 && next >= 0x80 && next <= 0x9f;
        if (c >= 0x20 && c != 0x7f && !c1) {
            out += text[i];
            continue;
        }
        i += c1 ? 1 : 0;
        if (!out.empty() && out.back() != ' ')
            out += ' ';
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool stop_requested(const UpdateJob& job) {
    return job.stop && job.stop->load();
}

// Fetches the detached signature published beside the file into out.signature. A signature that is
// not there (an answer other than 200) or larger than any signature leaves it empty: the install
// check says so. A transfer that fails says why, as the file's own would: the installer is then not
// kept, and nothing is asked of the user.
int fetch_signature(const std::string& file_url, const plat::HttpOptions& http, UpdateOutcome& out) {
    plat::HttpStream stream;
    if (!stream.open(signature_url(file_url), http)) {
        // The server that just sent the installer took the request and stayed under the floor: it
        // stalled, as a download that stops mid-body does.
        if (stream.failure() == plat::HttpStream::Failure::NotAnswered)
            return kUpdateStalled;
        return open_failed(stream, kUpdateReadFailed, out);
    }
    if (stream.status() != 200)
        return kUpdateDone;
    std::string signature;
    char buf[4096];
    for (;;) {
        const std::ptrdiff_t n = stream.read(buf, sizeof buf);
        if (n < 0)
            return failed_transfer(stream, kUpdateReadFailed);
        if (n == 0)
            break;
        signature.append(buf, static_cast<std::size_t>(n));
        if (signature.size() > kMaxSignatureBytes)
            return kUpdateDone;
    }
    // A signature cut short is no signature: as long as its answer said, when it said. Nothing but a
    // length or chunked coding marks where it ends: without them (HTTP/1.0 ended by closing, an HTTP/2
    // stream reset with NO_ERROR, which the library ends as a whole one) a cut cannot be told from the
    // end, so the transfer counts as cut, as a download's does.
    const plat::BodyFraming framing = stream.framing();
    if (framing.verdict == plat::BodyFraming::Verdict::Plain &&
        (!framing.end_is_known ||
         (framing.length >= 0 && static_cast<long long>(signature.size()) != framing.length)))
        return kUpdateReadFailed;
    out.signature = std::move(signature);
    return kUpdateDone;
}

// Whether the answer can carry the file at all, before a byte of it is written: status 200, the
// bytes as they are (no content coding but identity, in any of its headers, and no transfer coding
// but chunked), one plain length or none, a length within the limit. (A length other than "size="
// is told once the body has been looked at: a not-found page names its reason first.)
int check_answer(const plat::HttpStream& stream, const plat::BodyFraming& framing, long long max_bytes,
                 UpdateOutcome& out) {
    const long status = stream.status();
    // An error status means the body is the server's error page, not the file.
    if (status >= 400)
        return kUpdateNotFoundPage;
    // 204, 304, a redirect without a place to go, ...: whatever body comes is not the file.
    if (status != 200) {
        out.detail = std::to_string(status);
        return kUpdateNoFileInAnswer;
    }
    if (framing.verdict == plat::BodyFraming::Verdict::Encoded) {
        out.detail = framing.detail;
        return kUpdateEncodedBody;
    }
    if (framing.verdict == plat::BodyFraming::Verdict::LengthUnclear) {
        out.detail = framing.detail;
        return kUpdateWrongSize;
    }
    const long long length = framing.length;
    if (length == 0)
        return kUpdateEmptyFile;
    if (length > max_bytes)
        return kUpdateCannotSave;
    return kUpdateDone;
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
        return open_failed(stream, kUpdateFileNotOpened, out);
    std::optional<std::string> name = manifest_file_name(manifest, job.model_marker);
    if (!name)
        return kUpdateNoMarker;
    if (!is_safe_file_name(*name))
        return kUpdateUnsafeManifest;
    // Without a folder of its own (a card that went away) the file would land in the current one.
    if (!job.folder.is_absolute())
        return kUpdateCannotSave;
    const plat::HeldFolder folder = plat::HeldFolder::open(job.folder);
    if (!folder)
        return kUpdateCannotSave;
    // Firmware never replaces what the recorder keeps on its card; an earlier firmware file of the
    // same name may be replaced.
    if (job.kind == UpdateKind::Firmware &&
        (is_recorder_file_name(*name) || reaches_a_protected_entry(folder, *name)))
        return kUpdateUnsafeManifest;
    std::filesystem::path local = job.folder / *name;
    if (local.string().size() > kLocalPathChars)
        return kUpdateCannotSave;
    // A file larger than the limit is refused before anything is written.
    if (size > job.max_file_bytes)
        return kUpdateCannotSave;
    const plat::BodyFraming framing = stream.framing();
    if (int answer = check_answer(stream, framing, job.max_file_bytes, out); answer != kUpdateDone)
        return answer;
    // The card's firmware is replaced only by a body known to be whole: with neither a length nor
    // chunked coding (nor "size=" to compare with), a connection that broke or an HTTP/2 stream the
    // server reset looks like the end.
    // (A viewer installer is checked against its signature before it runs.)
    if (job.kind == UpdateKind::Firmware && size <= 0 && !framing.end_is_known)
        return kUpdateNoEndInAnswer;
    const long long announced = framing.length;
    const long long limit = size > 0 ? size : job.max_file_bytes;
    out.file = local;
    plat::NewFile file;
    if (!open_download(file, folder, *name))
        return kUpdateCannotSave;

    reporter.download_started();
    const std::size_t chunk = update_chunk_size(job.kind);
    const bool firmware = job.kind == UpdateKind::Firmware;
    std::vector<char> buf(chunk);
    long long total = 0;
    int last_percent = 0;
    std::string seam; // the last bytes received, for a title cut by a chunk boundary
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
        if (stop_requested(job))
            return kUpdateStopped;
        std::ptrdiff_t n = stream.read(buf.data(), chunk);
        if (n < 0)
            return failed_transfer(stream, kUpdateReadFailed);
        if (n == 0)
            break;
        std::string_view bytes(buf.data(), static_cast<std::size_t>(n));
        // The page's title may straddle two chunks: the end of the previous one counts too.
        const std::string joined = seam + std::string(bytes.substr(0, kNotFoundTitle.size() - 1));
        bool not_found = bytes.find(kNotFoundTitle) != std::string_view::npos ||
                         joined.find(kNotFoundTitle) != std::string::npos;
        seam.append(bytes);
        seam.erase(0, seam.size() - std::min(seam.size(), kNotFoundTitle.size() - 1));
        if (firmware && not_found)
            return kUpdateNotFoundPage;
        const bool too_long = total + static_cast<long long>(bytes.size()) > limit;
        if (!too_long)
            report(bytes.size());
        if (not_found)
            return kUpdateNotFoundPage;
        // More than the manifest announced is not the file; more than any update may be is not
        // kept either.
        if (too_long)
            return size > 0 ? kUpdateWrongSize : kUpdateCannotSave;
        if (!plat::write_all(file.fd(), bytes))
            return kUpdateCannotSave;
        if (index % 5 == 0 && job.chunk_pause.count() > 0)
            std::this_thread::sleep_for(job.chunk_pause);
    }
    // Nothing came: cut, not empty, when a length promised bytes, or when size= did and nothing in
    // the answer marks its end (an HTTP/2 stream reset right after its headers ends, for the library,
    // as an empty stream). An empty file is one whose answer says so (chunked coding that ends at
    // once; a length of 0 is refused above) or one with no size= to miss.
    if (total == 0) {
        const bool cut = announced > 0 || (size > 0 && !framing.end_is_known);
        return cut ? kUpdateReadFailed : kUpdateEmptyFile;
    }
    // A body that ended before its announced length is a cut transfer, whatever the connection said.
    if (announced > 0 && total != announced)
        return kUpdateReadFailed;
    if (size > 0 && total != size)
        return announced > 0 ? kUpdateWrongSize : kUpdateReadFailed;
    // An installer is checked against its signature before it runs: fetched before the rename, so
    // that a download stopped meanwhile leaves no installer behind.
    if (job.kind == UpdateKind::Viewer) {
        if (const int fetched = fetch_signature(out.file_url, job.http, out); fetched != kUpdateDone)
            return fetched;
        if (stop_requested(job))
            return kUpdateStopped;
    }
    // A stop counts until the rename, also during the flush that may take seconds on a slow card;
    // once the file is in place it is downloaded, however late a stop came.
    switch (commit_download(file, folder, job.stop)) {
    case plat::NewFile::Committed::Done:
        return kUpdateDone;
    case plat::NewFile::Committed::Stopped:
        return kUpdateStopped;
    case plat::NewFile::Committed::FolderNotFlushed:
        return kUpdateNameNotFlushed;
    case plat::NewFile::Committed::Failed:
        break;
    }
    return kUpdateCannotSave;
}

int fetch_and_download(const UpdateJob& job, UpdateReporter& reporter, UpdateOutcome& out) {
    plat::HttpStream manifest_stream;
    if (!manifest_stream.open(job.manifest_url, job.http)) {
        const int code = open_failed(manifest_stream, kUpdateServerNotFound, out);
        if (code == kUpdateServerNotFound && job.kind == UpdateKind::Viewer)
            reporter.server_not_found_now();
        return code;
    }
    // Only a 200 answer is the manifest, as for files: an error page, a part of it (206), a
    // redirect that leads nowhere (a 302 without Location) is not.
    if (manifest_stream.status() != 200)
        return kUpdateEmptyManifest;
    // The manifest is read to its end: only an answer that came whole is used (a cut, stopped or
    // stalled one fails as such). Only its first chunk counts.
    std::string text;
    std::vector<char> buf(update_chunk_size(job.kind));
    for (;;) {
        std::ptrdiff_t n = manifest_stream.read(buf.data(), buf.size());
        if (n < 0)
            return failed_transfer(manifest_stream, kUpdateReadFailed);
        if (n == 0)
            break;
        text.append(buf.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxManifestBytes)
            return kUpdateUnsafeManifest;
    }
    if (text.empty())
        return kUpdateEmptyManifest;
    std::string_view manifest = std::string_view(text).substr(0, buf.size());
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
    if (*size == kManifestSizeUnusable)
        return kUpdateUnsafeManifest;
    if (*version <= job.current_version)
        return kUpdateUpToDate;
    if (stop_requested(job))
        return kUpdateStopped;
    return download_file(job, manifest, *size, reporter, out);
}

} // namespace

std::size_t update_chunk_size(UpdateKind kind) {
    return kind == UpdateKind::Viewer ? 512 : 1500;
}

std::string signature_url(const std::string& file_url) {
    return file_url + ".sig";
}

UpdateOutcome run_update(const UpdateJob& given, UpdateReporter& reporter) {
    UpdateJob job = given;
    // A manifest fetched over https names files that are fetched over https too: a plain address in
    // it (or a redirect to one) would let anyone on the way hand over a file of their own.
    std::string scheme = job.manifest_url.substr(0, 8);
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https://")
        job.http.https_only = true;
    job.http.stop = job.stop;
    UpdateOutcome out;
    out.code = fetch_and_download(job, reporter, out);
    out.detail = printable(out.detail);
    reporter.worker_ending(out);
    return out;
}
