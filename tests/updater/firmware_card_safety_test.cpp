// Firmware downloads against a loopback server, with a card that holds the recorder's own files:
// a download lands whole under its name or leaves the card exactly as it was.
#include "updater/partial_file.h"
#include "updater/update_worker.h"

#include "local_http_server.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>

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
        j.manifest_url = server.url(kManifestPath);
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
        return "version=1020305\r\npath=" + server.url(kFilePath) + "\r\nsize=" + size +
               "\r\nend\r\ntarsel_bendro_eng/" + name + "\r\n";
    }

    LocalHttpServer server;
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
         Route(200, file.substr(0, 100)), kDefaultMaxFileBytes, kUpdateReadFailed},
        {"a body longer than size=7", "FW.bin", std::to_string(7), Route(200, file), kDefaultMaxFileBytes,
         kUpdateCannotSave},
        {"the server's 404 page", "FW.bin", std::to_string(5000),
         Route(200, LocalHttpServer::not_found_page()), kDefaultMaxFileBytes, kUpdateNotFoundPage},
        {"an error status", "FW.bin", std::to_string(5000), Route(404, "gone"), kDefaultMaxFileBytes,
         kUpdateNotFoundPage},
        {"an endless body with size=7", "FW.bin", std::to_string(7), endless, kDefaultMaxFileBytes,
         kUpdateCannotSave},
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
         kUpdateCannotSave},
        {"a size= without digits, endless body, limit 64 KiB", "FW.bin", "abc", endless, 64 * 1024,
         kUpdateCannotSave},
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

TEST(PartialFile, AppearsUnderItsNameOnlyWhenCommitted) {
    TempFolder folder;
    const auto target = folder.path() / "f.bin";
    {
        PartialFile f(target);
        ASSERT_TRUE(f.is_open());
        EXPECT_EQ(f.temporary_path().parent_path(), folder.path());
        EXPECT_TRUE(f.temporary_path().filename().string().starts_with(kPartialFilePrefix));
        ASSERT_TRUE(f.write("abc", 3));
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())); // dropped without commit: nothing left
    {
        PartialFile f(target);
        ASSERT_TRUE(f.write("abc", 3));
        ASSERT_TRUE(f.commit());
    }
    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "abc");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
}

} // namespace
