#pragma once
// One update download, start to end, as a worker thread runs it: fetch the manifest, compare its
// version with the current one, fetch the file named by it into a folder, report progress. Knows no
// window: what the window must learn goes through UpdateReporter.

#include "platform/http/http_stream.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>

// Result codes of a worker (0 done, negative failures); the window maps them to texts.
enum UpdateCode : int {
    kUpdateDone = 0,
    kUpdateNoEnd = -2,           // the manifest holds no "end"
    kUpdateNoVersion = -3,       // no "version="
    kUpdateNoPathOrSize = -4,    // no "path=" or no "size="
    kUpdateFileNotOpened = -5,   // the file's address cannot be opened
    kUpdateNoMarker = -6,        // no model marker in the manifest
    kUpdateCannotSave = -7,      // the local file cannot be created or written
    kUpdateReadFailed = -8,      // a read of the manifest or of the file failed
    kUpdateUpToDate = -9,        // the manifest version is not greater than the current one
    kUpdateEmptyManifest = -10,  // the manifest read returned no bytes, or the server has none (its
                                 // answer is not a 200: an error page, a part, a redirect to nowhere)
    kUpdateServerNotFound = -11, // the manifest address cannot be opened
    kUpdateNotFoundPage = -12,   // the server sent its not-found or another error page for the file
    kUpdateUnsafeManifest = -13, // the manifest's address or file name is unusable, leaves its folder,
                                 // names one of the recorder's own files or a name FAT or Windows
                                 // cannot take
    kUpdateStopped = -14,        // the user stopped the download
    kUpdateStalled = -15,        // the transfer stayed below the speed floor for the stall time
    kUpdateNoFileInAnswer = -16, // the file's answer has no body to keep (a status other than 200)
    kUpdateEncodedBody = -17,    // the file came compressed or otherwise encoded, not as its bytes
    kUpdateEmptyFile = -18,      // the file's body is empty
    kUpdateWrongSize = -19,      // the body's length is not the Content-Length or "size=" given, or
                                 // the answer gives lengths that differ or are not plain numbers
    kUpdateNoEndInAnswer = -20,  // a firmware answer whose end cannot be told from a cut connection
                                 // or a reset stream (neither a length nor chunked coding, over any
                                 // protocol, and no "size=")
    kUpdateUntrusted = -21,      // the server's identity could not be verified
    kUpdateNotFollowed = -22,    // the server sent the request on to where it is not followed
    kUpdateNameNotFlushed = -23, // the file was renamed to its name, but the folder's flush failed:
                                 // the name may not have reached the card or disk
};

// No download grows beyond this, whatever the manifest says (a build setting, in MiB).
#ifndef TREVIK_UPDATE_MAX_FILE_MIB
#define TREVIK_UPDATE_MAX_FILE_MIB 256
#endif
inline constexpr long long kDefaultMaxFileBytes = static_cast<long long>(TREVIK_UPDATE_MAX_FILE_MIB) << 20;

enum class UpdateKind { Viewer, Firmware };

struct UpdateJob {
    UpdateKind kind = UpdateKind::Viewer;
    std::string manifest_url;
    std::string model_marker;     // the file name follows it in the manifest
    std::filesystem::path folder; // the download folder, or the card's root for firmware
    long long current_version = 0;
    plat::HttpOptions http;
    std::chrono::milliseconds chunk_pause{1}; // every fifth chunk
    long long max_file_bytes = kDefaultMaxFileBytes;
    // Set by another thread to stop the download (not owned; outlives the worker).
    const std::atomic<bool>* stop = nullptr;
};

struct UpdateOutcome;

// What a worker tells its window while it runs; every call comes from the worker's thread.
class UpdateReporter {
public:
    virtual ~UpdateReporter() = default;
    // The viewer manifest's address did not open (the window tells the user at once).
    virtual void server_not_found_now() {}
    // The file's download begins.
    virtual void download_started() {}
    // The whole percent of the file received grew.
    virtual void progress(int /*percent*/) {}
    // The worker is about to end with this result. It tells what the folder holds: a file counts
    // as downloaded once it is in place, however late a stop came.
    virtual void worker_ending(const UpdateOutcome& /*outcome*/) {}
};

struct UpdateOutcome {
    int code = kUpdateDone;
    // The local file, once a name was found. It exists only after a complete download: the bytes
    // arrive in a temporary file beside it that is renamed to this name at the end, or removed.
    // (kUpdateNameNotFlushed: renamed, but the name may not be on the medium.)
    std::filesystem::path file;
    std::string file_url;
    // Viewer downloads: the detached signature published beside the file ("<address>.sig"); empty
    // when none is published. Fetched before the file is renamed into place, so a download stopped
    // meanwhile leaves no installer; a signature whose transfer fails (stalled, cut, a server that
    // does not verify) ends the download with that reason, and no installer is kept.
    std::string signature;
    // kUpdateNoFileInAnswer: the status; kUpdateEncodedBody: the encoding; kUpdateWrongSize: the
    // lengths when the answer gives no single one; kUpdateUntrusted: the reason;
    // kUpdateNotFollowed: the address refused, the most redirects, or the reason. For the message:
    // never holds a control character.
    std::string detail;
    // Why the transfer failed, where that names the message (kUpdateNotFollowed: the rule).
    plat::HttpStream::Failure transfer_failure = plat::HttpStream::Failure::None;
};

// The chunk size of each kind: 512 bytes for the viewer, 1500 for the firmware.
std::size_t update_chunk_size(UpdateKind kind);

// The address of the detached signature of a file.
std::string signature_url(const std::string& file_url);

UpdateOutcome run_update(const UpdateJob& job, UpdateReporter& reporter);
