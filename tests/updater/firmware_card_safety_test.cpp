// Firmware downloads against a loopback server, with a card that holds the recorder's own files:
// a download lands whole under its name or leaves the card exactly as it was.
#include "platform/fd/fd_io.h"
#include "updater/download_folder.h"
#include "updater/update_worker.h"

#include "http2_ending_server.h"
#include "http2_server.h"
#include "local_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace {

using test_http::LocalHttpServer;
using test_http::Route;

const std::string kManifestPath = "/update/firmware/tarsel_bendro_eng/update.txt";
const std::string kFilePath = "/fw/file";

std::string body(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

// Every entry below the card's root: its kind and, for files, its bytes; links by their target.
std::map<std::string, std::string> card_state(const std::filesystem::path& root) {
    std::map<std::string, std::string> state;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(root, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::string rel = std::filesystem::relative(it->path(), root).string();
        auto status = it->symlink_status();
        if (std::filesystem::is_symlink(status)) {
            state[rel] = "link -> " + std::filesystem::read_symlink(it->path()).string();
        } else if (std::filesystem::is_directory(status)) {
            state[rel] = "folder";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            state[rel] = "file: " + std::string((std::istreambuf_iterator<char>(in)), {});
        }
    }
    return state;
}

class FirmwareCard : public ::testing::Test {
protected:
    void SetUp() override {
        const auto& root = card.path();
        std::filesystem::create_directories(root / "blackbox" / "24" / "01");
        std::filesystem::create_directories(root / "setup");
        std::ofstream(root / "setup" / "setup.ini") << "[SYSTEM]\nVERSION = 1020304\n";
        std::ofstream(root / "wpa_passphrase.txt") << "12345678";
        std::ofstream(root / "time.txt") << "2024-01-02 03:04:05";
        std::ofstream(root / "startup.txt") << "start";
        std::ofstream(root / "log.txt") << "log";
        std::filesystem::create_directories(root / "DCIM");
        std::filesystem::create_symlink(outside.path() / "target.bin", root / "link.bin");
        // On a FAT card the pass-phrase file is also reached by its 8.3 short name; a second link to
        // the same file stands in for that name here.
        std::filesystem::create_hard_link(root / "wpa_passphrase.txt", root / "WPA_PA~1.TXT");
        std::ofstream(root / "FW.bin") << "old firmware";
    }

    UpdateJob job(long long max_bytes = kDefaultMaxFileBytes) {
        UpdateJob j;
        j.kind = UpdateKind::Firmware;
        j.manifest_url = answering->url(kManifestPath);
        j.http.ca_file = ca_file;
        j.model_marker = "tarsel_bendro_eng/";
        j.folder = card.path();
        j.current_version = 1020304;
        j.http.connect_timeout = std::chrono::milliseconds(10000);
        j.http.stall_timeout = std::chrono::milliseconds(10000);
        j.chunk_pause = std::chrono::milliseconds(0);
        j.max_file_bytes = max_bytes;
        return j;
    }

    // A manifest whose file name (after the model marker) is given on a line of its own.
    std::string manifest(const std::string& name, long long size) {
        return manifest(name, std::to_string(size));
    }
    std::string manifest(const std::string& name, const std::string& size) {
        return "version=1020305\r\npath=" + answering->url(kFilePath) + "\r\nsize=" + size +
               "\r\nend\r\ntarsel_bendro_eng/" + name + "\r\n";
    }

    void every_answer_replaces_only_the_firmware_or_nothing();

    LocalHttpServer server;
    // The server the manifest and the file come from, and the authority that signed its certificate
    // when it speaks https.
    LocalHttpServer* answering = &server;
    std::string ca_file;
    TempFolder card;
    TempFolder outside;
    UpdateReporter quiet;
};

TEST_F(FirmwareCard, HostileManifestsAndBodiesLeaveTheCardAsItWas) {
    const std::string file = body(5000);
    Route cut(200, file);
    cut.fault = Route::Fault::CloseMidBody;
    cut.fault_after = 100;
    Route endless(200, body(4096));
    endless.fault = Route::Fault::Endless;
    // Chunked: an answer whose end could never be told from a cut is refused before the limit counts.
    endless.chunked = true;

    struct Case {
        const char* what;
        std::string name;
        std::string size;
        Route route;
        long long max_bytes;
        int code;
    } cases[] = {
        {"the WiFi pass-phrase file", "wpa_passphrase.txt", std::to_string(5000), Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the pass-phrase file in capitals", "WPA_PASSPHRASE.TXT", std::to_string(5000), Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the clock file with a trailing dot", "Time.txt.", std::to_string(5000), Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the recorder's start-up file", "startup.txt", std::to_string(5000), Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the recording folder", "BlackBox", std::to_string(5000), Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"the setup folder", "setup", std::to_string(5000), Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a name leaving the card", "../x.bin", std::to_string(5000), Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"another folder on the card", "dcim", std::to_string(5000), Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a link on the card", "LINK.BIN", std::to_string(5000), Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a body cut after 100 of 5000 bytes", "FW.bin", std::to_string(5000), cut, kDefaultMaxFileBytes,
         kUpdateReadFailed},
        {"a body shorter than size=, ended cleanly", "FW.bin", std::to_string(5000),
         Route(200, file.substr(0, 100)), kDefaultMaxFileBytes, kUpdateWrongSize},
        {"a body longer than size=7", "FW.bin", std::to_string(7), Route(200, file), kDefaultMaxFileBytes,
         kUpdateWrongSize},
        {"the server's 404 page", "FW.bin", std::to_string(5000),
         Route(200, LocalHttpServer::not_found_page()), kDefaultMaxFileBytes, kUpdateNotFoundPage},
        {"an error status", "FW.bin", std::to_string(5000), Route(404, "gone"), kDefaultMaxFileBytes,
         kUpdateNotFoundPage},
        {"an endless body with size=7", "FW.bin", std::to_string(7), endless, kDefaultMaxFileBytes,
         kUpdateWrongSize},
        {"an endless body without size, limit 64 KiB", "FW.bin", std::to_string(0), endless, 64 * 1024,
         kUpdateCannotSave},
        {"size= above the limit", "FW.bin", std::to_string(64 * 1024 + 1), Route(200, file), 64 * 1024,
         kUpdateCannotSave},
        {"a 404 page whose title is cut by the chunk boundary", "FW.bin", "0",
         Route(200, std::string(1495, 'x') + "<title>404 Not Found</title>"), kDefaultMaxFileBytes,
         kUpdateNotFoundPage},
        {"the same page with its size given", "FW.bin", "1523",
         Route(200, std::string(1495, 'x') + "<title>404 Not Found</title>"), kDefaultMaxFileBytes,
         kUpdateNotFoundPage},
        {"the pass-phrase file by its FAT short name", "WPA_PA~1.TXT", "5000", Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the pass-phrase file with trailing blanks", "wpa_passphrase.txt  ", "5000", Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the setup folder with a trailing blank and dot", "SETUP .", "5000", Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the recorder's log in capitals", "LOG.TXT", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a folder with a trailing dot", "dcim.", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a name with a slash", "setup/setup.ini", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a name with a backslash", "..\\x.bin", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a slash alone", "/", "5000", Route(200, file), kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the card itself", ".", "5000", Route(200, file), kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the folder above the card", "..", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"an empty name", "", "5000", Route(200, file), kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"a name longer than its limit", std::string(600, 'a'), "5000", Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"a name longer than the card allows", std::string(300, 'a') + ".bin", "5000", Route(200, file),
         kDefaultMaxFileBytes, kUpdateCannotSave},
        {"a negative size=, endless body, limit 64 KiB", "FW.bin", "-7", endless, 64 * 1024,
         kUpdateUnsafeManifest},
        {"a size= without digits, endless body, limit 64 KiB", "FW.bin", "abc", endless, 64 * 1024,
         kUpdateUnsafeManifest},
        {"a negative size=, whole body", "FW.bin", "-5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a size= of digits and letters", "FW.bin", "5000abc", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"an empty size=", "FW.bin", "", Route(200, file), kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"a name of dots only (empty on FAT)", "...", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a name of blanks only (empty on FAT)", "   ", "5000", Route(200, file), kDefaultMaxFileBytes,
         kUpdateUnsafeManifest},
        {"a name of the download's temporary form", ".FW.bin.0123456789ab", "5000", Route(200, file),
         kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"the temporary form in capitals with a trailing dot", ".FW.BIN.0123456789AB.", "5000",
         Route(200, file), kDefaultMaxFileBytes, kUpdateUnsafeManifest},
        {"a size= past any number", "FW.bin", std::string(29, '9'), Route(200, file), kDefaultMaxFileBytes,
         kUpdateCannotSave},
    };
    const auto before = card_state(card.path());
    const auto outside_before = card_state(outside.path());
    for (const Case& c : cases) {
        server.set_body(kManifestPath, manifest(c.name, c.size));
        server.set(kFilePath, c.route);
        UpdateOutcome out = run_update(job(c.max_bytes), quiet);
        auto after = card_state(card.path());
        EXPECT_EQ(out.code, c.code) << c.what;
        EXPECT_EQ(after, before) << c.what;
        EXPECT_EQ(card_state(outside.path()), outside_before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(card.path().parent_path() / "x.bin")) << c.what;
        std::cout << "| " << c.what << " | \"" << c.name << "\" | " << out.code << " | "
                  << (after == before ? "card unchanged" : "CARD CHANGED") << " |\n";
    }
}

TEST_F(FirmwareCard, ACompleteDownloadReplacesTheEarlierFirmwareOnly) {
    const std::string file = body(5000);
    server.set_body(kManifestPath, manifest("fw.bin", 5000));
    server.set_body(kFilePath, file);
    auto expected = card_state(card.path());
    UpdateOutcome out = run_update(job(), quiet);
    ASSERT_EQ(out.code, kUpdateDone);
    // The test folder tells case apart where a FAT card would not: the new file has the manifest's
    // name, the earlier one stays.
    expected["fw.bin"] = "file: " + file;
    EXPECT_EQ(card_state(card.path()), expected);

    server.set_body(kManifestPath, manifest("FW.bin", 5000));
    out = run_update(job(), quiet);
    ASSERT_EQ(out.code, kUpdateDone);
    expected["FW.bin"] = "file: " + file;
    EXPECT_EQ(card_state(card.path()), expected);
    std::cout << "| a complete download | \"FW.bin\" | 0 | FW.bin replaced, nothing else changed |\n";
}

// The SHA-256 of every file below the card's root (folders and links by their kind and target).
std::map<std::string, std::string> card_hashes(const std::filesystem::path& root) {
    std::map<std::string, std::string> hashes;
    for (const auto& [rel, state] : card_state(root)) {
        if (!state.starts_with("file: ")) {
            hashes[rel] = state;
            continue;
        }
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_Digest(state.data() + 6, state.size() - 6, digest, &length, EVP_sha256(), nullptr);
        std::string hex;
        for (unsigned int i = 0; i < length; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", digest[i]);
            hex += two;
        }
        hashes[rel] = hex;
    }
    return hashes;
}

std::string sha256_of(const std::string& bytes) {
    TempFolder f;
    std::ofstream(f.path() / "x", std::ios::binary) << bytes;
    return card_hashes(f.path())["x"];
}

// Every answer a server may give in place of the firmware, through the real worker: the download
// either ends with only the firmware file replaced (or added), or leaves every file on the card as
// it was, hashed before and after.
void FirmwareCard::every_answer_replaces_only_the_firmware_or_nothing() {
    const std::string file = body(5000);
    // A gzip stream's first bytes, then anything: the body is refused before it is read.
    const std::string gzip_body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + body(300);
    Route gzip(200, gzip_body);
    gzip.headers = {"Content-Encoding: gzip"};
    Route brotli(200, file);
    brotli.headers = {"Content-Encoding: br"};
    Route identity(200, file);
    identity.headers = {"Content-Encoding: identity"};
    Route empty_unsized(200, "");
    empty_unsized.send_length = false;
    Route unsized(200, file);
    unsized.send_length = false;
    Route chunked(200, file);
    chunked.chunked = true;
    std::atomic<bool> stop{false};
    Route stopped_mid(200, file);
    stopped_mid.fault = Route::Fault::CallMidBody;
    stopped_mid.fault_after = 1500;
    stopped_mid.mid_body = [&stop] { stop = true; };
    const auto moved = card.path().parent_path() / (card.path().filename().string() + "-moved");
    Route moved_mid(200, file);
    moved_mid.fault = Route::Fault::CallMidBody;
    moved_mid.fault_after = 1500;
    moved_mid.mid_body = [this, moved] { std::filesystem::rename(card.path(), moved); };
    Route trickle(200, file);
    trickle.fault = Route::Fault::Trickle;
    trickle.fault_after = 100;
    trickle.trickle_every = std::chrono::milliseconds(200);
    // Headers that leave the bytes, or where they end, in doubt.
    Route encoding_twice = gzip;
    encoding_twice.headers = {"Content-Encoding: identity", "Content-Encoding: gzip"};
    Route encoding_listed = gzip;
    encoding_listed.headers = {"Content-Encoding: identity, gzip"};
    Route encoding_listed_second = gzip;
    encoding_listed_second.headers = {"Content-Encoding: identity", "Content-Encoding: identity, gzip"};
    Route transfer_gzip_chunked(200, gzip_body);
    transfer_gzip_chunked.chunked = true;
    transfer_gzip_chunked.headers = {"Transfer-Encoding: gzip, chunked"};
    Route transfer_gzip(200, gzip_body);
    transfer_gzip.send_length = false;
    transfer_gzip.headers = {"Transfer-Encoding: gzip"};
    Route two_lengths(200, file);
    two_lengths.send_length = false;
    two_lengths.headers = {"Content-Length: 5000", "Content-Length: 3000"};
    Route length_12abc(200, file);
    length_12abc.send_length = false;
    length_12abc.headers = {"Content-Length: 12abc"};
    Route length_and_chunked(200, file);
    length_and_chunked.chunked = true;
    length_and_chunked.headers = {"Content-Length: 3000"};
    // Header lines HTTP forbids: a blank before the colon, which the library reads as no header.
    auto with_headers = [](Route r, std::vector<std::string> headers, bool send_length) {
        r.headers = std::move(headers);
        r.send_length = send_length;
        return r;
    };
    const Route spaced_gzip = with_headers(gzip, {"Content-Encoding : gzip"}, true);
    const Route spaced_gzip_unsized = with_headers(gzip, {"Content-Encoding : gzip"}, false);
    Route spaced_chunked = with_headers(Route(200, file), {"Transfer-Encoding : chunked"}, false);
    spaced_chunked.chunked = true;
    const Route spaced_length = with_headers(Route(200, file), {"Content-Length : 5000"}, false);
    const Route spaced_other = with_headers(Route(200, file), {"X-Cache : hit"}, true);
    // Lengths the library refuses itself, beside one it takes or alone.
    const Route length_then_empty = with_headers(Route(200, file), {"Content-Length:"}, true);
    const Route length_abc = with_headers(Route(200, file), {"Content-Length: abc"}, false);
    const Route length_negative = with_headers(Route(200, file), {"Content-Length: -5000"}, false);
    // HTTP/1.0 without a length, the connection closed after 3000 bytes (over https without a
    // close-notify): nothing tells it from a whole body.
    Route http10_cut(200, file);
    http10_cut.protocol = "HTTP/1.0";
    http10_cut.send_length = false;
    http10_cut.fault = Route::Fault::CloseMidBody;
    http10_cut.fault_after = 3000;
    http10_cut.tls_close_notify = false;
    // The status line says HTTP/2 (or HTTP/2.0) while the connection speaks HTTP/1.1 (nothing was
    // negotiated): no length, not chunked, the end is where the connection closes, here after 2500
    // of 5000 bytes (without a close-notify) or after the whole body.
    auto labelled = [&file](const char* protocol, bool cut) {
        Route r(200, file);
        r.protocol = protocol;
        r.send_length = false;
        if (cut) {
            r.fault = Route::Fault::CloseMidBody;
            r.fault_after = 2500;
            r.tls_close_notify = false;
        }
        return r;
    };
    // Empty coding headers name no coding.
    Route empty_codings(200, file);
    empty_codings.headers = {"Content-Encoding:", "Transfer-Encoding:"};
    Route empty_content_encoding(200, file);
    empty_content_encoding.headers = {"Content-Encoding: "};
    Route empty_transfer_encoding_unsized(200, file);
    empty_transfer_encoding_unsized.send_length = false;
    empty_transfer_encoding_unsized.headers = {"Transfer-Encoding:"};
    // Control characters in what the server names: the message shows none of them.
    Route escaped_coding(200, gzip_body);
    escaped_coding.headers = {"Content-Encoding: \x1b[2Jgzip\x7f"};
    // 6 KiB every 16 s (about 380 bytes a second) against a floor of 1 KiB a second over 18 s: every
    // burst comes within the window, the average stays under it.
    Route bursts(200, body(4 * 6144));
    bursts.fault = Route::Fault::Trickle;
    bursts.fault_after = 6144;
    bursts.trickle_bytes = 6144;
    bursts.trickle_every = std::chrono::seconds(16);
    // The manifest itself: announced as 500 bytes, cut after the whole text of it; or stalling before
    // its "end" while the user stops.
    auto cut_manifest = [](const std::string& m) {
        Route r(200, m + std::string(500 - m.size(), ' '));
        r.fault = Route::Fault::CloseMidBody;
        r.fault_after = m.size();
        return r;
    };
    // Only a 200 answer is the manifest.
    auto partial_manifest = [](const std::string& m) {
        Route r(206, m);
        r.headers = {"Content-Range: bytes 0-" + std::to_string(m.size() - 1) + "/" +
                     std::to_string(m.size())};
        return r;
    };
    auto nowhere_manifest = [](const std::string& m) { return Route(302, m); };
    auto stopped_manifest = [&stop](const std::string& m) {
        Route r(200, m);
        r.fault = Route::Fault::StallMidBody;
        r.fault_after = m.find("\r\nend\r\n");
        r.stall = std::chrono::seconds(20);
        // The user stops once the first bytes have come (or, on a busy machine, before: stopped either way).
        r.mid_body = [&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop = true;
        };
        return r;
    };

    enum class Effect { Unchanged, FirmwareReplaced };
    struct Case {
        const char* what;
        std::string name;
        std::string size;
        Route route;
        int code;
        Effect effect = Effect::Unchanged;
        std::chrono::milliseconds stall{10000};
        // The manifest's answer, made from its text (sent whole when not given).
        std::function<Route(const std::string&)> manifest_answer{};
    } cases[] = {
        // A whole body: the only answers that replace anything.
        {"a whole body, size= given", "FW.bin", "5000", Route(200, file), kUpdateDone,
         Effect::FirmwareReplaced},
        {"a whole body, size=0", "FW.bin", "0", Route(200, file), kUpdateDone, Effect::FirmwareReplaced},
        // Without a length, chunked coding or size=, a broken connection looks like the end.
        {"a whole body without Content-Length, size=0", "FW.bin", "0", unsized, kUpdateNoEndInAnswer},
        {"a whole body without Content-Length, size= given", "FW.bin", "5000", unsized, kUpdateDone,
         Effect::FirmwareReplaced},
        {"a whole chunked body, size=0", "FW.bin", "0", chunked, kUpdateDone, Effect::FirmwareReplaced},
        {"a whole body marked identity", "FW.bin", "5000", identity, kUpdateDone, Effect::FirmwareReplaced},
        {"a name that only begins like a device", "CONSOLE.bin", "5000", Route(200, file), kUpdateDone,
         Effect::FirmwareReplaced},
        {"COM0 (not a device)", "COM0.bin", "5000", Route(200, file), kUpdateDone, Effect::FirmwareReplaced},
        // size=0: nothing to compare the body with.
        {"204 No Content, size=0", "FW.bin", "0", Route(204, ""), kUpdateNoFileInAnswer},
        {"304 Not Modified, size=0", "FW.bin", "0", Route(304, ""), kUpdateNoFileInAnswer},
        {"302 without Location, size=0", "FW.bin", "0", Route(302, "<html>Moved</html>"),
         kUpdateNoFileInAnswer},
        {"an empty 200, size=0", "FW.bin", "0", Route(200, ""), kUpdateEmptyFile},
        {"an empty 200 without Content-Length, size=0", "FW.bin", "0", empty_unsized, kUpdateNoEndInAnswer},
        {"a gzip body, size=0", "FW.bin", "0", gzip, kUpdateEncodedBody},
        {"a brotli body, size=0", "FW.bin", "0", brotli, kUpdateEncodedBody},
        // size= given.
        {"a gzip body, size= its own length", "FW.bin", std::to_string(gzip_body.size()), gzip,
         kUpdateEncodedBody},
        {"a gzip body, size= the file's length", "FW.bin", "5000", gzip, kUpdateEncodedBody},
        {"204 No Content, size=5000", "FW.bin", "5000", Route(204, ""), kUpdateNoFileInAnswer},
        {"304 Not Modified, size=5000", "FW.bin", "5000", Route(304, ""), kUpdateNoFileInAnswer},
        {"302 without Location, size=18", "FW.bin", "18", Route(302, "<html>Moved</html>"),
         kUpdateNoFileInAnswer},
        {"an empty 200, size=5000", "FW.bin", "5000", Route(200, ""), kUpdateEmptyFile},
        {"Content-Length other than size=", "FW.bin", "4000", Route(200, file), kUpdateWrongSize},
        // Names a FAT card or Windows cannot take.
        {"CON", "CON", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"nul.bin", "nul.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"PRN.txt", "PRN.txt", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"Aux with a blank", "Aux .bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"COM1", "COM1", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"com9.bin", "com9.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"LPT1", "LPT1", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"lpt9.tar.gz", "lpt9.tar.gz", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a question mark", "FW?.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a star", "FW*.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a double quote", "FW\".bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a less-than sign", "FW<.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a greater-than sign", "FW>.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a bar", "FW|.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        {"a colon", "FW:1.bin", "5000", Route(200, file), kUpdateUnsafeManifest},
        // The transfer itself.
        {"the card's folder moved mid-download", "FW.bin", "5000", moved_mid, kUpdateCannotSave},
        {"stopped mid-download", "FW.bin", "5000", stopped_mid, kUpdateStopped},
        {"5 bytes a second, floor 1 KiB a second over 2 s", "FW.bin", "5000", trickle, kUpdateStalled,
         Effect::Unchanged, std::chrono::milliseconds(2000)},
        {"6 KiB every 16 s, floor 1 KiB a second over 18 s", "FW.bin", "0", bursts, kUpdateStalled,
         Effect::Unchanged, std::chrono::milliseconds(18000)},
        // Every header counts: the bytes as they are, one length, an end that can be told.
        {"Content-Encoding identity, then gzip, size=0", "FW.bin", "0", encoding_twice, kUpdateEncodedBody},
        {"Content-Encoding \"identity, gzip\", size=0", "FW.bin", "0", encoding_listed, kUpdateEncodedBody},
        {"Content-Encoding identity, then \"identity, gzip\", size=0", "FW.bin", "0", encoding_listed_second,
         kUpdateEncodedBody},
        {"Transfer-Encoding gzip, chunked, size=0", "FW.bin", "0", transfer_gzip_chunked, kUpdateEncodedBody},
        {"Transfer-Encoding gzip, size=0", "FW.bin", "0", transfer_gzip, kUpdateEncodedBody},
        {"Content-Length 5000, then 3000, size=0", "FW.bin", "0", two_lengths, kUpdateWrongSize},
        {"Content-Length 12abc, size=0", "FW.bin", "0", length_12abc, kUpdateWrongSize},
        {"Content-Length 3000 with a chunked body of 5000, size=0", "FW.bin", "0", length_and_chunked,
         kUpdateWrongSize},
        {"Content-Length 5000, then an empty one, size=0", "FW.bin", "0", length_then_empty,
         kUpdateWrongSize},
        {"Content-Length 5000, then an empty one, size=5000", "FW.bin", "5000", length_then_empty,
         kUpdateWrongSize},
        {"Content-Length abc, size=5000", "FW.bin", "5000", length_abc, kUpdateWrongSize},
        {"Content-Length -5000, size=5000", "FW.bin", "5000", length_negative, kUpdateWrongSize},
        {"Content-Length 5000, then 3000, size=5000", "FW.bin", "5000", two_lengths, kUpdateWrongSize},
        // A header with a blank before its colon: one reader takes it, another does not.
        {"\"Content-Encoding : gzip\", size= its own length", "FW.bin", std::to_string(gzip_body.size()),
         spaced_gzip, kUpdateEncodedBody},
        {"\"Content-Encoding : gzip\" without a length, size= its own length", "FW.bin",
         std::to_string(gzip_body.size()), spaced_gzip_unsized, kUpdateEncodedBody},
        {"\"Transfer-Encoding : chunked\", size=5000", "FW.bin", "5000", spaced_chunked, kUpdateEncodedBody},
        {"\"Content-Length : 5000\" alone, size=5000", "FW.bin", "5000", spaced_length, kUpdateWrongSize},
        {"\"X-Cache : hit\" (frames nothing), size=5000", "FW.bin", "5000", spaced_other, kUpdateDone,
         Effect::FirmwareReplaced},
        {"HTTP/1.0 without a length, cut by close, size=0", "FW.bin", "0", http10_cut, kUpdateNoEndInAnswer},
        // The connection's protocol marks the end, not the status line's label.
        {"an HTTP/2 status line on HTTP/1.1, cut after 2500 of 5000, size=0", "FW.bin", "0",
         labelled("HTTP/2", true), kUpdateNoEndInAnswer},
        {"an HTTP/2.0 status line on HTTP/1.1, cut after 2500 of 5000, size=0", "FW.bin", "0",
         labelled("HTTP/2.0", true), kUpdateNoEndInAnswer},
        {"an HTTP/2 status line on HTTP/1.1, whole, size=0", "FW.bin", "0", labelled("HTTP/2", false),
         kUpdateNoEndInAnswer},
        {"an HTTP/2.0 status line on HTTP/1.1, whole, size=0", "FW.bin", "0", labelled("HTTP/2.0", false),
         kUpdateNoEndInAnswer},
        {"an HTTP/2 status line on HTTP/1.1, cut after 2500 of 5000, size=5000", "FW.bin", "5000",
         labelled("HTTP/2", true), kUpdateReadFailed},
        {"an HTTP/2 status line on HTTP/1.1, whole, size=5000", "FW.bin", "5000", labelled("HTTP/2", false),
         kUpdateDone, Effect::FirmwareReplaced},
        {"empty Content-Encoding and Transfer-Encoding, size=0", "FW.bin", "0", empty_codings, kUpdateDone,
         Effect::FirmwareReplaced},
        {"a blank Content-Encoding, size=0", "FW.bin", "0", empty_content_encoding, kUpdateDone,
         Effect::FirmwareReplaced},
        {"an empty Transfer-Encoding without a length, size=0", "FW.bin", "0",
         empty_transfer_encoding_unsized, kUpdateNoEndInAnswer},
        {"an empty Transfer-Encoding without a length, size=5000", "FW.bin", "5000",
         empty_transfer_encoding_unsized, kUpdateDone, Effect::FirmwareReplaced},
        {"a coding with control characters, size=0", "FW.bin", "0", escaped_coding, kUpdateEncodedBody},
        // The manifest read to its end.
        {"a manifest announcing 500 bytes, cut after its text", "FW.bin", "5000", Route(200, file),
         kUpdateReadFailed, Effect::Unchanged, std::chrono::milliseconds(10000), cut_manifest},
        {"a manifest stalling before its end, stopped", "FW.bin", "5000", Route(200, file), kUpdateStopped,
         Effect::Unchanged, std::chrono::milliseconds(10000), stopped_manifest},
        {"a manifest sent as a part (206)", "FW.bin", "5000", Route(200, file), kUpdateEmptyManifest,
         Effect::Unchanged, std::chrono::milliseconds(10000), partial_manifest},
        {"a manifest sent as a 302 without Location", "FW.bin", "5000", Route(200, file),
         kUpdateEmptyManifest, Effect::Unchanged, std::chrono::milliseconds(10000), nowhere_manifest},
    };
    auto file_requests = [this] {
        std::size_t n = 0;
        for (const std::string& r : answering->requests())
            n += r.starts_with("GET " + kFilePath + " ") ? 1 : 0;
        return n;
    };
    const auto before = card_hashes(card.path());
    for (const Case& c : cases) {
        stop = false;
        const std::string text = manifest(c.name, c.size);
        answering->set(kManifestPath, c.manifest_answer ? c.manifest_answer(text) : Route(200, text));
        answering->set(kFilePath, c.route);
        UpdateJob j = job();
        j.stop = &stop;
        j.http.stall_timeout = c.stall;
        const std::size_t file_requests_before = file_requests();
        UpdateOutcome out = run_update(j, quiet);
        // A manifest that is not used leads to nothing fetched after it.
        if (c.manifest_answer && c.code != kUpdateDone) {
            EXPECT_EQ(file_requests(), file_requests_before) << c.what;
        }
        // What the server named reaches the message without a control character.
        EXPECT_EQ(std::count_if(out.detail.begin(), out.detail.end(),
                                [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }),
                  0)
            << c.what;
        // A folder moved away is looked at where it went, then put back.
        if (std::filesystem::exists(moved)) {
            EXPECT_EQ(card_hashes(moved), before) << c.what;
            std::filesystem::rename(moved, card.path());
        }
        auto after = card_hashes(card.path());
        EXPECT_EQ(out.code, c.code) << c.what;
        auto expected = before;
        if (c.effect == Effect::FirmwareReplaced)
            expected[c.name] = sha256_of(file);
        EXPECT_EQ(after, expected) << c.what;
        std::string effect = after == before ? "card unchanged" : "CARD CHANGED";
        if (after != before && after == expected)
            effect = "only " + c.name + (before.count(c.name) ? " replaced" : " added");
        std::cout << "| " << (ca_file.empty() ? "http" : "https") << " | " << c.what << " | \"" << c.name
                  << "\" | size=" << c.size << " | " << out.code << " | " << effect << " | " << out.detail
                  << " |\n";
        // Back to the card as it was for the next row, whatever this one did.
        for (const auto& [rel, hash] : after)
            if (!before.count(rel))
                std::filesystem::remove_all(card.path() / rel);
        std::ofstream(card.path() / "FW.bin") << "old firmware";
    }
}

TEST_F(FirmwareCard, EveryAnswerReplacesOnlyTheFirmwareOrNothing) {
    every_answer_replaces_only_the_firmware_or_nothing();
}

// The same answers from a server with a certificate of an authority of the test's own.
TEST_F(FirmwareCard, EveryAnswerOverHttpsReplacesOnlyTheFirmwareOrNothing) {
    const test_http::TestTls tls = test_http::make_test_tls();
    TempFolder authority;
    ca_file = (authority.path() / "ca.pem").string();
    std::ofstream(ca_file) << tls.ca_pem;
    LocalHttpServer secure(tls);
    answering = &secure;
    every_answer_replaces_only_the_firmware_or_nothing();
    answering = &server;
}

// Over a connection that really speaks HTTP/2 the firmware replaces the card's only where its end
// is certain: a length, or size= to compare with. A stream reset with NO_ERROR ends, for the library,
// as a whole stream ends, so an answer with neither is refused before a byte is written, as over
// HTTP/1.x; a reset, a GOAWAY or a server gone mid-body leave the card as it was.
TEST_F(FirmwareCard, OverHttp2OnlyACertainEndReplacesTheFirmware) {
    using test_http::Http2Ending;
    using How = Http2Ending::How;
    const test_http::TestTls tls = test_http::make_test_tls();
    TempFolder authority;
    ca_file = (authority.path() / "ca.pem").string();
    std::ofstream(ca_file) << tls.ca_pem;
    test_http::Http2Server nghttpd(tls);
    test_http::Http2EndingServer h2(tls);
    // Ends nghttpd once the body has begun: far more than every buffer on the way can hold is still
    // to come.
    struct KillAtStart : UpdateReporter {
        test_http::Http2Server* server = nullptr;
        void download_started() override {
            if (server)
                server->kill_now();
        }
    };
    const std::string whole = body(60000);
    const std::string large = body(24 << 20);
    constexpr std::size_t kHalf = 30000;
    const Http2Ending no_error_reset{How::Reset, kHalf, test_http::kHttp2NoError, false};
    const Http2Ending cancel_reset{How::Reset, kHalf, test_http::kHttp2Cancel, false};
    auto right_after_headers = [](unsigned code, bool length) {
        Http2Ending e{How::Reset, 0, code, length};
        e.pause = std::chrono::milliseconds(300);
        return e;
    };
    struct Case {
        const char* what;
        const std::string* file;
        std::string size;
        std::optional<Http2Ending> ending; // none: nghttpd, without Content-Length
        bool kill_mid_body;
        int code;
    } cases[] = {
        {"nghttpd: whole, no length, size=0", &whole, "0", std::nullopt, false, kUpdateNoEndInAnswer},
        {"nghttpd: whole, no length, size given", &whole, "60000", std::nullopt, false, kUpdateDone},
        {"nghttpd: 24 MiB, no length, the server gone mid-body, size given", &large,
         std::to_string(large.size()), std::nullopt, true, kUpdateReadFailed},
        {"whole, a length, size=0", &whole, "0", Http2Ending{How::EndStream, whole.size(), 0, true}, false,
         kUpdateDone},
        {"whole, no length, size given", &whole, "60000", Http2Ending{}, false, kUpdateDone},
        {"whole, no length, size=0", &whole, "0", Http2Ending{}, false, kUpdateNoEndInAnswer},
        {"reset with NO_ERROR after 30000 of 60000, no length, size=0", &whole, "0", no_error_reset, false,
         kUpdateNoEndInAnswer},
        {"reset with NO_ERROR after 30000 of 60000, no length, size given", &whole, "60000", no_error_reset,
         false, kUpdateReadFailed},
        {"reset with NO_ERROR after 30000 of 60000, a length, size=0", &whole, "0",
         Http2Ending{How::Reset, kHalf, test_http::kHttp2NoError, true}, false, kUpdateReadFailed},
        // Reset before a byte of the body, once the headers have come: a cut transfer, not an empty
        // file.
        {"reset with NO_ERROR right after the headers, no length, size given", &whole, "60000",
         right_after_headers(test_http::kHttp2NoError, false), false, kUpdateReadFailed},
        {"reset with NO_ERROR right after the headers, no length, size=0", &whole, "0",
         right_after_headers(test_http::kHttp2NoError, false), false, kUpdateNoEndInAnswer},
        {"reset with NO_ERROR right after the headers, a length, size given", &whole, "60000",
         right_after_headers(test_http::kHttp2NoError, true), false, kUpdateReadFailed},
        {"reset with CANCEL right after the headers, no length, size given", &whole, "60000",
         right_after_headers(test_http::kHttp2Cancel, false), false, kUpdateReadFailed},
        {"reset with CANCEL after 30000 of 60000, no length, size=0", &whole, "0", cancel_reset, false,
         kUpdateNoEndInAnswer},
        {"reset with CANCEL after 30000 of 60000, no length, size given", &whole, "60000", cancel_reset,
         false, kUpdateReadFailed},
        {"GOAWAY after 30000 of 60000, a length, size=0", &whole, "0",
         Http2Ending{How::GoAway, kHalf, 0, true}, false, kUpdateReadFailed},
    };
    const auto before = card_hashes(card.path());
    int row = 0;
    for (const Case& c : cases) {
        // A path and a manifest of its own for each row: nghttpd keeps files it served open.
        const std::string manifest_path = kManifestPath + std::to_string(++row);
        const std::string file_path = kFilePath + std::to_string(row);
        UpdateJob j = job();
        if (c.ending) {
            h2.set_body(manifest_path, "version=1020305\r\npath=" + h2.url(file_path) + "\r\nsize=" + c.size +
                                           "\r\nend\r\ntarsel_bendro_eng/FW.bin\r\n");
            h2.set_body(file_path, *c.file, *c.ending);
            j.manifest_url = h2.url(manifest_path);
        } else {
            nghttpd.set_body(manifest_path, "version=1020305\r\npath=" + nghttpd.url(file_path) +
                                                "\r\nsize=" + c.size +
                                                "\r\nend\r\ntarsel_bendro_eng/FW.bin\r\n");
            nghttpd.set_body(file_path, *c.file);
            j.manifest_url = nghttpd.url(manifest_path);
        }
        KillAtStart reporter;
        reporter.server = c.kill_mid_body ? &nghttpd : nullptr;
        const UpdateOutcome out = run_update(j, reporter);
        EXPECT_EQ(out.code, c.code) << c.what;
        auto expected = before;
        if (c.code == kUpdateDone)
            expected["FW.bin"] = sha256_of(*c.file);
        const auto after = card_hashes(card.path());
        EXPECT_EQ(after, expected) << c.what;
        std::cout << "| https, HTTP/2 negotiated | " << c.what << " | " << out.code << " | "
                  << (after == before ? "card unchanged" : "only FW.bin replaced") << " |\n";
        std::ofstream(card.path() / "FW.bin") << "old firmware";
    }
}

TEST(DownloadFile, AppearsUnderItsNameOnlyWhenCommitted) {
    TempFolder folder;
    const auto target = folder.path() / "f.bin";
    const plat::HeldFolder handle = plat::HeldFolder::open(folder.path());
    ASSERT_TRUE(handle);
    {
        plat::NewFile f;
        ASSERT_TRUE(open_download(f, handle, "f.bin"));
        EXPECT_TRUE(std::filesystem::exists(folder.path() / f.temporary_name()));
        EXPECT_TRUE(plat::is_temporary_name(f.temporary_name(), "f.bin"));
        ASSERT_TRUE(plat::write_all(f.fd(), "abc"));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())); // dropped without commit: nothing left
    {
        plat::NewFile f;
        ASSERT_TRUE(open_download(f, handle, "f.bin"));
        ASSERT_TRUE(plat::write_all(f.fd(), "abc"));
        ASSERT_EQ(commit_download(f, handle), plat::NewFile::Committed::Done);
    }
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "abc");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

TEST(DownloadFile, FollowsItsFolderWhenTheFolderIsMoved) {
    TempFolder base;
    const auto card = base.path() / "card";
    const auto moved = base.path() / "moved";
    std::filesystem::create_directory(card);
    const plat::HeldFolder handle = plat::HeldFolder::open(card);
    {
        // Dropped after the move: removed from where the folder is now.
        plat::NewFile f;
        ASSERT_TRUE(open_download(f, handle, "f.bin"));
        ASSERT_TRUE(plat::write_all(f.fd(), "abc"));
        std::filesystem::rename(card, moved);
    }
    EXPECT_TRUE(std::filesystem::is_empty(moved));
    std::filesystem::rename(moved, card);
    {
        // Committed after the move: not renamed into a folder that no longer stands under its name.
        plat::NewFile f;
        ASSERT_TRUE(open_download(f, handle, "f.bin"));
        ASSERT_TRUE(plat::write_all(f.fd(), "abc"));
        std::filesystem::rename(card, moved);
        EXPECT_EQ(commit_download(f, handle), plat::NewFile::Committed::Failed);
    }
    EXPECT_TRUE(std::filesystem::is_empty(moved));
}

TEST(DownloadFile, LeftoversOfAKilledProgramGoAtTheNextDownload) {
    TempFolder folder;
    const plat::HeldFolder handle = plat::HeldFolder::open(folder.path());
    // Left by a program killed while it downloaded another name.
    std::ofstream(folder.path() / ".FW1.bin.0123456789ab") << "left by a killed program";
    std::ofstream(folder.path() / ".FW.bin.0123") << "not one of ours";
    std::ofstream(folder.path() / "FW.bin") << "old firmware";
    std::filesystem::create_directory(folder.path() / ".folder.bin.0123456789ab");
    // A download still running in another program holds its file locked: it stays.
    plat::NewFile running;
    ASSERT_TRUE(open_download(running, handle, "other.bin"));
    {
        plat::NewFile f;
        ASSERT_TRUE(open_download(f, handle, "FW.bin"));
        ASSERT_TRUE(plat::write_all(f.fd(), "new"));
        ASSERT_EQ(commit_download(f, handle), plat::NewFile::Committed::Done);
    }
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{".FW.bin.0123", ".folder.bin.0123456789ab", "FW.bin",
                                            running.temporary_name()}));
}

} // namespace
