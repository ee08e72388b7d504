// Update downloads against a loopback server: manifests, version comparison, files, failures.
#include "platform/fd/fd_io.h"
#include "updater/download_folder.h"
#include "updater/update_settings.h"
#include "updater/update_worker.h"

#include "http2_ending_server.h"
#include "http2_server.h"
#include "local_http_server.h"
#include "resetting_server.h"
#include "temp_folder.h"
#include "test_tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using test_http::LocalHttpServer;
using test_http::Route;

const std::string kMarker = "tarsel_bendro_eng/";
const std::string kViewerManifestPath = "/update/client/tarsel_bendro_eng/update.txt";
const std::string kFirmwareManifestPath = "/update/firmware/tarsel_bendro_eng/update.txt";

class Recorder : public UpdateReporter {
public:
    void server_not_found_now() override { events.push_back("server-not-found"); }
    void download_started() override { events.push_back("state 1"); }
    void progress(int percent) override { percents.push_back(percent); }
    void worker_ending(const UpdateOutcome&) override { events.push_back("state 0"); }

    std::vector<std::string> events;
    std::vector<int> percents;
};

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string bytes(std::size_t n, char seed = 'a') {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(seed + i % 23);
    return s;
}

class UpdateWorker : public ::testing::Test {
protected:
    std::string manifest(long long version, const std::string& file_path, long long size) {
        return "version=" + std::to_string(version) + "\r\npath=" + server.url(file_path) +
               "\r\nsize=" + std::to_string(size) + "\r\nend\r\n";
    }

    UpdateJob job(UpdateKind kind, long long current) {
        UpdateJob j;
        j.kind = kind;
        j.manifest_url = server.url(kind == UpdateKind::Viewer ? kViewerManifestPath : kFirmwareManifestPath);
        j.model_marker = kMarker;
        j.folder = folder.path();
        j.current_version = current;
        j.http.user_agent = "Update search";
        // No case here stalls: the bounds only end a broken transfer, and a loaded machine may
        // leave the loopback server unscheduled for a while.
        j.http.connect_timeout = std::chrono::milliseconds(10000);
        j.http.stall_timeout = std::chrono::milliseconds(10000);
        j.chunk_pause = std::chrono::milliseconds(0);
        return j;
    }

    LocalHttpServer server;
    TempFolder folder;
    Recorder rec;
};

TEST_F(UpdateWorker, VersionComparison) {
    struct Case {
        UpdateKind kind;
        long long manifest_version, current;
        int code;
    } cases[] = {
        {UpdateKind::Viewer, 1001, 1000, kUpdateDone},
        {UpdateKind::Viewer, 1000, 1000, kUpdateUpToDate},
        {UpdateKind::Viewer, 999, 1000, kUpdateUpToDate},
        {UpdateKind::Viewer, 1, 0, kUpdateDone}, // "N/A" reads 0: any positive version downloads
        {UpdateKind::Viewer, 0, 0, kUpdateUpToDate},
        {UpdateKind::Firmware, 1020305, 1020304, kUpdateDone},
        {UpdateKind::Firmware, 1020304, 1020304, kUpdateUpToDate},
        {UpdateKind::Firmware, 1000000, 1000000, kUpdateUpToDate}, // no version on the card
        {UpdateKind::Firmware, 1, 0, kUpdateDone},                 // card version 0000000
    };
    std::string file = bytes(3000);
    for (const Case& c : cases) {
        std::string dir = c.kind == UpdateKind::Viewer ? "/update/client/" : "/update/firmware/";
        server.set_body(dir + "tarsel_bendro_eng/file.bin", file);
        server.set_body(c.kind == UpdateKind::Viewer ? kViewerManifestPath : kFirmwareManifestPath,
                        manifest(c.manifest_version, dir + "tarsel_bendro_eng/file.bin", 3000));
        std::filesystem::remove(folder.path() / "file.bin");
        UpdateOutcome out = run_update(job(c.kind, c.current), rec);
        EXPECT_EQ(out.code, c.code) << c.manifest_version << " vs " << c.current;
        EXPECT_EQ(std::filesystem::exists(folder.path() / "file.bin"), c.code == kUpdateDone);
        if (c.code == kUpdateDone) {
            EXPECT_EQ(read_file(folder.path() / "file.bin"), file);
        }
    }
}

TEST_F(UpdateWorker, ViewerDownloadReportsAndFetchesItsSignature) {
    std::string file = bytes(5000);
    server.set_body("/update/client/tarsel_bendro_eng/setup.run", file);
    server.set_body("/update/client/tarsel_bendro_eng/setup.run.sig", "SIGNATURE");
    server.set_body(kViewerManifestPath, manifest(1001, "/update/client/tarsel_bendro_eng/setup.run", 5000));
    UpdateOutcome out = run_update(job(UpdateKind::Viewer, 1000), rec);
    ASSERT_EQ(out.code, kUpdateDone);
    EXPECT_EQ(out.file, folder.path() / "setup.run");
    EXPECT_EQ(read_file(out.file), file);
    EXPECT_EQ(out.signature, "SIGNATURE");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"state 1", "state 0"}));
    // 512-byte chunks of 5000: 10, 20, ... 92, then 100; every value grows.
    ASSERT_FALSE(rec.percents.empty());
    EXPECT_EQ(rec.percents.front(), 10);
    EXPECT_EQ(rec.percents.back(), 100);
    EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
    EXPECT_EQ(std::adjacent_find(rec.percents.begin(), rec.percents.end()), rec.percents.end());
    // Requests carry the agent name.
    for (const std::string& r : server.requests())
        EXPECT_NE(r.find("User-Agent: Update search"), std::string::npos);
}

TEST_F(UpdateWorker, ViewerWithoutPublishedSignature) {
    server.set_body("/update/client/tarsel_bendro_eng/setup.run", bytes(100));
    server.set_body(kViewerManifestPath, manifest(1001, "/update/client/tarsel_bendro_eng/setup.run", 100));
    UpdateOutcome out = run_update(job(UpdateKind::Viewer, 1000), rec);
    EXPECT_EQ(out.code, kUpdateDone);
    EXPECT_EQ(out.signature, ""); // the 404 page is not a signature
}

// The signature is fetched before the installer takes its name: a stop while it comes leaves the
// download folder as it was (an earlier installer of that name too), and no installer to start.
TEST_F(UpdateWorker, ViewerStoppedWhileItsSignatureIsFetchedLeavesNoInstaller) {
    const std::string installer_path = "/update/client/tarsel_bendro_eng/setup.run";
    server.set_body(installer_path, bytes(5000));
    server.set_body(kViewerManifestPath, manifest(1001, installer_path, 5000));
    std::atomic<bool> stop{false};
    Route signature(200, "SIGNATURE");
    signature.fault = Route::Fault::StallMidBody;
    signature.fault_after = 3;
    signature.stall = std::chrono::seconds(20);
    signature.mid_body = [&stop] { stop = true; };
    server.set(installer_path + ".sig", signature);
    struct Case {
        const char* what;
        const char* earlier; // an earlier installer of that name, or none
    } cases[] = {{"no earlier installer", nullptr}, {"an earlier installer of that name", "earlier"}};
    for (const Case& c : cases) {
        stop = false;
        std::filesystem::remove(folder.path() / "setup.run");
        if (c.earlier)
            std::ofstream(folder.path() / "setup.run") << c.earlier;
        UpdateJob j = job(UpdateKind::Viewer, 1000);
        j.stop = &stop;
        const UpdateOutcome out = run_update(j, rec);
        EXPECT_EQ(out.code, kUpdateStopped) << c.what;
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder.path()))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, c.earlier ? std::vector<std::string>{"setup.run"} : std::vector<std::string>{})
            << c.what;
        if (c.earlier) {
            EXPECT_EQ(read_file(folder.path() / "setup.run"), c.earlier) << c.what;
        }
    }
}

// A signature that cannot be fetched says why, as the installer's own transfer would, before
// anything is asked: the installer is not kept (an earlier one of that name stays as it was).
TEST_F(UpdateWorker, ASignatureThatCannotBeFetchedSaysWhyAndKeepsNoInstaller) {
    const std::string installer_path = "/update/client/tarsel_bendro_eng/setup.run";
    server.set_body(installer_path, bytes(5000));
    server.set_body(kViewerManifestPath, manifest(1001, installer_path, 5000));
    // Its server's certificate no longer verifies: it was sent on to one the client does not trust.
    const test_http::TestTls expired_tls = test_http::make_test_tls(test_http::ServerCertificate::Expired);
    LocalHttpServer expired(expired_tls);
    std::ofstream(folder.path() / "ca.pem") << expired_tls.ca_pem;
    expired.set_body("/setup.run.sig", "SIGNATURE");
    Route stalled(200, "SIGNATURE");
    stalled.fault = Route::Fault::StallMidBody;
    stalled.fault_after = 3;
    stalled.stall = std::chrono::seconds(20);
    Route cut(200, "SIGNATURE");
    cut.fault = Route::Fault::CloseMidBody;
    cut.fault_after = 3;
    // Takes the request and says nothing: the floor ends it as it ends a download that stops.
    Route silent(200, "SIGNATURE");
    silent.fault = Route::Fault::NoAnswer;
    silent.stall = std::chrono::seconds(20);
    // Without a length the end is where the connection closes: a cut cannot be told from it.
    Route http10_cut(200, "SIGNATURE");
    http10_cut.protocol = "HTTP/1.0";
    http10_cut.send_length = false;
    http10_cut.fault = Route::Fault::CloseMidBody;
    http10_cut.fault_after = 3;
    Route http10_whole(200, "SIGNATURE");
    http10_whole.protocol = "HTTP/1.0";
    http10_whole.send_length = false;
    Route unsized_whole(200, "SIGNATURE");
    unsized_whole.send_length = false;
    // Its server resets the connection during the handshake: the connection failed, as a cut one does.
    test_http::ResettingServer resetting;
    struct Case {
        const char* what;
        Route signature;
        int code;
        std::string detail;
    } cases[] = {
        {"stalled", stalled, kUpdateStalled, ""},
        {"accepted, never answered", silent, kUpdateStalled, ""},
        {"cut", cut, kUpdateReadFailed, ""},
        {"HTTP/1.0 without a length, cut by close", http10_cut, kUpdateReadFailed, ""},
        {"HTTP/1.0 without a length, whole", http10_whole, kUpdateReadFailed, ""},
        {"HTTP/1.1 without a length, ended by close", unsized_whole, kUpdateReadFailed, ""},
        {"its server resets the handshake", Route(302, "", resetting.url("/setup.run.sig")), kUpdateReadFailed,
         ""},
        {"its server no longer verifies", Route(302, "", expired.url("/setup.run.sig")), kUpdateUntrusted,
         "SSL certificate problem: certificate has expired"},
    };
    for (const Case& c : cases) {
        for (const char* earlier : {static_cast<const char*>(nullptr), "earlier"}) {
            std::filesystem::remove(folder.path() / "setup.run");
            if (earlier)
                std::ofstream(folder.path() / "setup.run") << earlier;
            server.set(installer_path + ".sig", c.signature);
            UpdateJob j = job(UpdateKind::Viewer, 1000);
            j.http.stall_timeout = std::chrono::milliseconds(1500);
            j.http.ca_file = (folder.path() / "ca.pem").string();
            const UpdateOutcome out = run_update(j, rec);
            EXPECT_EQ(out.code, c.code) << c.what;
            EXPECT_EQ(out.detail, c.detail) << c.what;
            EXPECT_EQ(out.signature, "") << c.what;
            std::set<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(folder.path()))
                names.insert(e.path().filename().string());
            const std::set<std::string> expected =
                earlier ? std::set<std::string>{"ca.pem", "setup.run"} : std::set<std::string>{"ca.pem"};
            EXPECT_EQ(names, expected) << c.what;
            if (earlier) {
                EXPECT_EQ(read_file(folder.path() / "setup.run"), earlier) << c.what;
            }
        }
    }
}

// Over HTTP/2 a signature is whole only by its length: a stream reset with NO_ERROR ends, for the
// library, as a whole stream ends, so a signature without a length is a cut transfer (the
// installer is not kept), as is one reset or cut in any other way.
TEST_F(UpdateWorker, OverHttp2ASignatureWithoutALengthIsACutTransfer) {
    using test_http::Http2Ending;
    using How = Http2Ending::How;
    const test_http::TestTls tls = test_http::make_test_tls();
    std::ofstream(folder.path() / "ca.pem") << tls.ca_pem;
    test_http::Http2Server nghttpd(tls);
    test_http::Http2EndingServer h2(tls);
    const std::string installer = bytes(5000);
    const std::string signature = "SIGNATURE";
    auto reset_after = [](std::size_t after, unsigned code, bool length) {
        Http2Ending e{How::Reset, after, code, length};
        e.pause = std::chrono::milliseconds(300);
        return e;
    };
    struct Case {
        const char* what;
        std::optional<Http2Ending> ending; // none: nghttpd, which sends no length
        int code;
    } cases[] = {
        {"nghttpd: whole, no length", std::nullopt, kUpdateReadFailed},
        {"whole, a length", Http2Ending{How::EndStream, signature.size(), 0, true}, kUpdateDone},
        {"whole, no length", Http2Ending{}, kUpdateReadFailed},
        {"reset with NO_ERROR after 3 bytes, no length", reset_after(3, test_http::kHttp2NoError, false),
         kUpdateReadFailed},
        {"reset with NO_ERROR right after the headers, no length",
         reset_after(0, test_http::kHttp2NoError, false), kUpdateReadFailed},
        {"reset with NO_ERROR after 3 bytes, a length", reset_after(3, test_http::kHttp2NoError, true),
         kUpdateReadFailed},
        {"reset with CANCEL after 3 bytes, no length", reset_after(3, test_http::kHttp2Cancel, false),
         kUpdateReadFailed},
        {"GOAWAY after 3 bytes, a length", Http2Ending{How::GoAway, 3, 0, true}, kUpdateReadFailed},
    };
    int row = 0;
    for (const Case& c : cases) {
        std::filesystem::remove(folder.path() / "setup.run");
        // Paths of its own for each row: nghttpd keeps files it served open.
        const std::string manifest_path = kViewerManifestPath + std::to_string(++row);
        const std::string file_path =
            "/update/client/" + std::to_string(row) + "/tarsel_bendro_eng/setup.run";
        UpdateJob j = job(UpdateKind::Viewer, 1000);
        j.http.ca_file = (folder.path() / "ca.pem").string();
        const std::string size = std::to_string(installer.size());
        if (c.ending) {
            const Http2Ending whole{How::EndStream, static_cast<std::size_t>(-1), 0, true};
            h2.set_body(manifest_path,
                        "version=1001\r\npath=" + h2.url(file_path) + "\r\nsize=" + size + "\r\nend\r\n",
                        whole);
            h2.set_body(file_path, installer, whole);
            h2.set_body(file_path + ".sig", signature, *c.ending);
            j.manifest_url = h2.url(manifest_path);
        } else {
            nghttpd.set_body(manifest_path, "version=1001\r\npath=" + nghttpd.url(file_path) +
                                                "\r\nsize=" + size + "\r\nend\r\n");
            nghttpd.set_body(file_path, installer);
            nghttpd.set_body(file_path + ".sig", signature);
            j.manifest_url = nghttpd.url(manifest_path);
        }
        const UpdateOutcome out = run_update(j, rec);
        EXPECT_EQ(out.code, c.code) << c.what;
        EXPECT_EQ(out.signature, c.code == kUpdateDone ? signature : "") << c.what;
        EXPECT_EQ(std::filesystem::exists(folder.path() / "setup.run"), c.code == kUpdateDone) << c.what;
    }
}

// Two update checkers downloading into one folder: the second one's sweep of leftovers removes the
// file a killed program left, never the first one's download under way, which then ends as it
// would have.
TEST_F(UpdateWorker, AnotherDownloadsSweepLeavesALiveDownloadAlone) {
    const std::string first = bytes(5000, 'f');
    const std::string second = bytes(4000, 's');
    // The first download stalls after 1500 bytes until it is stopped (its server is its own: one
    // connection at a time).
    LocalHttpServer stalling;
    std::atomic<bool> under_way{false};
    Route stalled(200, first);
    stalled.fault = Route::Fault::StallMidBody;
    stalled.fault_after = 1500;
    stalled.stall = std::chrono::seconds(60);
    stalled.mid_body = [&under_way] { under_way = true; };
    stalling.set("/update/firmware/tarsel_bendro_eng/FW1.bin", stalled);
    stalling.set_body(kFirmwareManifestPath, "version=1020305\r\npath=" +
                                                 stalling.url("/update/firmware/tarsel_bendro_eng/FW1.bin") +
                                                 "\r\nsize=5000\r\nend\r\n");
    server.set_body("/update/firmware/tarsel_bendro_eng/FW2.bin", second);
    server.set_body(kFirmwareManifestPath,
                    manifest(1020305, "/update/firmware/tarsel_bendro_eng/FW2.bin", 4000));

    std::atomic<bool> stop_first{false};
    UpdateJob first_job = job(UpdateKind::Firmware, 1020304);
    first_job.manifest_url = stalling.url(kFirmwareManifestPath);
    first_job.stop = &stop_first;
    first_job.http.stall_timeout = std::chrono::milliseconds(120000);
    UpdateOutcome first_out;
    std::thread first_worker([&] {
        Recorder quiet;
        first_out = run_update(first_job, quiet);
    });
    auto temporaries = [this] {
        std::map<std::string, std::string> found;
        for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
            const std::string name = e.path().filename().string();
            if (plat::is_temporary_name(name))
                found[name] = read_file(e.path());
        }
        return found;
    };
    // Until the first download's bytes are in its temporary file.
    while (!under_way || temporaries().empty() || temporaries().begin()->second.size() < 1500)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::map<std::string, std::string> live = temporaries();
    ASSERT_EQ(live.size(), 1u);
    // A leftover of a program killed mid-download of the first manifest's file: nobody holds it.
    const std::string dead = ".FW1.bin.0123456789ab";
    std::ofstream(folder.path() / dead) << "left by a killed program";

    const UpdateOutcome second_out = run_update(job(UpdateKind::Firmware, 1020304), rec);
    EXPECT_EQ(second_out.code, kUpdateDone);
    EXPECT_EQ(read_file(folder.path() / "FW2.bin"), second);
    // The live download's file is there with what it had; the dead one's is gone.
    EXPECT_EQ(temporaries(), live);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / dead));

    stop_first = true;
    first_worker.join();
    EXPECT_EQ(first_out.code, kUpdateStopped);
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"FW2.bin"}));
}

// A download's temporary file created while another download sweeps the folder over and over: each
// one is its download's from the start, stays while it is written and takes its name.
TEST_F(UpdateWorker, ATemporaryFileIsItsDownloadsOwnFromTheStart) {
    std::atomic<bool> done{false};
    std::atomic<int> swept{0};
    std::thread sweeper([&] {
        const plat::HeldFolder other = plat::HeldFolder::open(folder.path());
        while (!done)
            swept += plat::remove_abandoned_temporaries(other.fd());
    });
    const plat::HeldFolder handle = plat::HeldFolder::open(folder.path());
    int lost = 0;
    constexpr int kDownloads = 1000;
    for (int i = 0; i < kDownloads; ++i) {
        plat::NewFile file;
        ASSERT_TRUE(open_download(file, handle, "FW.bin"));
        const bool written = plat::write_all(file.fd(), "firmware");
        if (!written || !std::filesystem::exists(folder.path() / file.temporary_name()) ||
            commit_download(file, handle) != plat::NewFile::Committed::Done)
            ++lost;
    }
    done = true;
    sweeper.join();
    // A file the sweep locked first (before its download could) went to the sweep, and the download
    // took another name.
    EXPECT_EQ(lost, 0) << "of " << kDownloads << " downloads";
    std::cout << "| " << kDownloads << " downloads beside a sweep | " << swept
              << " new files the sweep locked first and removed | " << lost << " lost |\n";
    EXPECT_EQ(read_file(folder.path() / "FW.bin"), "firmware");
}

TEST_F(UpdateWorker, FirmwareGoesToTheFolderGiven) {
    std::string file = bytes(4000);
    server.set_body("/update/firmware/tarsel_bendro_eng/FW.bin", file);
    server.set_body(kFirmwareManifestPath,
                    manifest(1020305, "/update/firmware/tarsel_bendro_eng/FW.bin", 4000));
    UpdateOutcome out = run_update(job(UpdateKind::Firmware, 1020304), rec);
    ASSERT_EQ(out.code, kUpdateDone);
    EXPECT_EQ(read_file(folder.path() / "FW.bin"), file);
    EXPECT_EQ(out.signature, "");
    // 1500-byte chunks: 37, 75, 100.
    EXPECT_EQ(rec.percents, (std::vector<int>{37, 75, 100}));
}

TEST_F(UpdateWorker, SizeSmallerThanTheFileAndSizeZero) {
    server.set_body("/update/client/tarsel_bendro_eng/a.bin", bytes(2048));
    // More bytes than the manifest announced are not the file: the download stops there and leaves
    // nothing behind.
    server.set_body(kViewerManifestPath, manifest(2, "/update/client/tarsel_bendro_eng/a.bin", 1024));
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateWrongSize);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // The same without a length from the server: the bytes beyond size= stop it.
    Route unsized(200, bytes(2048));
    unsized.send_length = false;
    server.set("/update/client/tarsel_bendro_eng/a.bin", unsized);
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateWrongSize);
    EXPECT_EQ(rec.percents.back(), 100);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    server.set_body("/update/client/tarsel_bendro_eng/a.bin", bytes(2048));

    Recorder quiet;
    server.set_body(kViewerManifestPath, manifest(2, "/update/client/tarsel_bendro_eng/a.bin", 0));
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), quiet).code, kUpdateDone);
    EXPECT_TRUE(quiet.percents.empty());
}

TEST_F(UpdateWorker, ManifestFailures) {
    const std::string file_path = "/update/client/tarsel_bendro_eng/a.bin";
    server.set_body(file_path, bytes(10));
    const std::string file_url = server.url(file_path);
    struct Case {
        std::string manifest;
        int code;
    } cases[] = {
        {"", kUpdateEmptyManifest},
        // (The model marker itself holds "end", in "bendro"; this address has no marker.)
        {"version=5\r\npath=" + server.url("/other/a.bin") + "\r\nsize=10\r\n", kUpdateNoEnd},
        {"path=" + file_url + "\r\nsize=10\r\nend\r\n", kUpdateNoVersion},
        {"version=5\r\nsize=10\r\nend\r\n", kUpdateNoPathOrSize},
        {"version=5\r\npath=" + file_url + "\r\nend\r\n", kUpdateNoPathOrSize},
        {"version=5\r\npath=" + server.url("/other/a.bin") + "\r\nsize=10\r\nend\r\n", kUpdateNoMarker},
        {"version=5\r\npath=" + test_http::unused_local_url("/tarsel_bendro_eng/a.bin") +
             "\r\nsize=10\r\nend\r\n",
         kUpdateFileNotOpened},
        {"version=5\r\npath=file:///etc/tarsel_bendro_eng/passwd\r\nsize=10\r\nend\r\n",
         kUpdateFileNotOpened},
        // Names that would leave the download folder.
        {"version=5\r\npath=" + file_url + "\r\nsize=10\r\nend\r\ntarsel_bendro_eng/../escape.bin\r\n",
         kUpdateDone}, // the first marker wins: the name is a.bin
        {"version=5\r\npath=" + server.url("/update/tarsel_bendro_eng/../x/a.bin") + "\r\nsize=10\r\nend\r\n",
         kUpdateUnsafeManifest},
        {"version=5\r\npath=" + server.url("/update/tarsel_bendro_eng/..") + "\r\nsize=10\r\nend\r\n",
         kUpdateUnsafeManifest},
        {"version=5\r\npath=" + server.url("/tarsel_bendro_eng/") + "\r\nsize=10\r\nend\r\n",
         kUpdateUnsafeManifest},
    };
    // The shared temporary folder may hold anything of other programs: only what appears there
    // meanwhile counts.
    const auto outside = folder.path().parent_path();
    const bool had_escape = std::filesystem::exists(outside / "escape.bin");
    const bool had_x = std::filesystem::exists(outside / "x");
    for (const Case& c : cases) {
        server.set_body(kViewerManifestPath, c.manifest);
        UpdateOutcome out = run_update(job(UpdateKind::Viewer, 1), rec);
        EXPECT_EQ(out.code, c.code) << c.manifest;
    }
    EXPECT_EQ(std::filesystem::exists(outside / "escape.bin"), had_escape);
    EXPECT_EQ(std::filesystem::exists(outside / "x"), had_x);
}

TEST_F(UpdateWorker, OnlyTheFirstReadOfTheManifestCounts) {
    const std::string file_path = "/update/client/tarsel_bendro_eng/a.bin";
    server.set_body(file_path, bytes(10));
    // "version=" lies beyond the first 512 bytes.
    std::string m =
        "path=" + server.url(file_path) + "\r\nsize=10\r\nend\r\n" + std::string(600, ' ') + "version=5\r\n";
    server.set_body(kViewerManifestPath, m);
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateNoVersion);
    // The firmware manifest is read up to 1500 bytes.
    std::string fm = "path=" + server.url("/update/firmware/tarsel_bendro_eng/f.bin") +
                     "\r\nsize=10\r\nend\r\n" + std::string(600, ' ') + "version=5\r\n";
    server.set_body("/update/firmware/tarsel_bendro_eng/f.bin", bytes(10));
    server.set_body(kFirmwareManifestPath, fm);
    EXPECT_EQ(run_update(job(UpdateKind::Firmware, 1), rec).code, kUpdateDone);
}

TEST_F(UpdateWorker, ServerNotFound) {
    UpdateJob v = job(UpdateKind::Viewer, 1);
    v.manifest_url = test_http::unused_local_url(kViewerManifestPath);
    Recorder viewer_rec;
    EXPECT_EQ(run_update(v, viewer_rec).code, kUpdateServerNotFound);
    EXPECT_EQ(viewer_rec.events, (std::vector<std::string>{"server-not-found", "state 0"}));

    UpdateJob f = job(UpdateKind::Firmware, 1);
    f.manifest_url = v.manifest_url;
    Recorder firmware_rec;
    EXPECT_EQ(run_update(f, firmware_rec).code, kUpdateServerNotFound);
    EXPECT_EQ(firmware_rec.events, (std::vector<std::string>{"state 0"})); // no message at once
}

// The manifest is read to its end: a read that failed is a failure, whatever came before it, and
// nothing is fetched after it.
TEST_F(UpdateWorker, AManifestReadThatFailedIsAFailure) {
    const std::string file_path = "/update/client/tarsel_bendro_eng/a.bin";
    server.set_body(file_path, bytes(10));
    const std::string whole = manifest(5, file_path, 10);
    std::atomic<bool> stop{false};
    Route cut(200, whole + std::string(500 - whole.size(), ' '));
    cut.fault = Route::Fault::CloseMidBody;
    cut.fault_after = whole.size();
    Route stalled(200, whole);
    stalled.fault = Route::Fault::StallMidBody;
    stalled.fault_after = whole.size() - 5; // all but "end\r\n"
    stalled.stall = std::chrono::seconds(20);
    Route stopped = stalled;
    stopped.mid_body = [&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    };
    // Long beyond the first chunk, whole: only the first chunk counts, as before.
    const std::string long_whole = whole + std::string(3000, ' ');
    Route long_cut(200, long_whole);
    long_cut.fault = Route::Fault::CloseMidBody;
    long_cut.fault_after = 2000;
    // Whole, but not as a 200 answer: not the manifest, as a file would not be the file.
    Route partial(206, whole);
    partial.headers = {"Content-Range: bytes 0-" + std::to_string(whole.size() - 1) + "/" +
                       std::to_string(whole.size())};
    struct Case {
        const char* what;
        Route answer;
        int code;
    } cases[] = {
        {"announcing 500 bytes, cut after its text", cut, kUpdateReadFailed},
        {"sent as a part (206)", partial, kUpdateEmptyManifest},
        {"sent as a 302 without Location", Route(302, whole), kUpdateEmptyManifest},
        {"sent with an error status", Route(500, whole), kUpdateEmptyManifest},
        {"cut beyond its first chunk", long_cut, kUpdateReadFailed},
        {"stalling before its end (floor 1 KiB a second over 2 s)", stalled, kUpdateStalled},
        {"stopped while it stalls", stopped, kUpdateStopped},
        {"whole, beyond its first chunk", Route(200, long_whole), kUpdateDone},
    };
    for (const Case& c : cases) {
        stop = false;
        std::filesystem::remove(folder.path() / "a.bin");
        server.set(kViewerManifestPath, c.answer);
        const std::size_t requests_before = server.requests().size();
        UpdateJob j = job(UpdateKind::Viewer, 1);
        j.stop = &stop;
        j.http.stall_timeout = std::chrono::milliseconds(2000);
        EXPECT_EQ(run_update(j, rec).code, c.code) << c.what;
        // Only the manifest was asked for, unless it came whole.
        EXPECT_EQ(server.requests().size() - requests_before, c.code == kUpdateDone ? 3u : 1u) << c.what;
        EXPECT_EQ(std::filesystem::exists(folder.path() / "a.bin"), c.code == kUpdateDone) << c.what;
    }
}

// A server whose identity does not verify is not "not found": the viewer's worker does not say so at
// once, and the result carries the reason.
TEST_F(UpdateWorker, AnUnverifiedServerIsNotAMissingOne) {
    const test_http::TestTls tls = test_http::make_test_tls(test_http::ServerCertificate::Expired);
    LocalHttpServer expired(tls);
    std::ofstream(folder.path() / "ca.pem") << tls.ca_pem;
    UpdateJob j = job(UpdateKind::Viewer, 1);
    j.manifest_url = expired.url(kViewerManifestPath);
    j.http.ca_file = (folder.path() / "ca.pem").string();
    UpdateOutcome out = run_update(j, rec);
    EXPECT_EQ(out.code, kUpdateUntrusted);
    EXPECT_EQ(out.detail, "SSL certificate problem: certificate has expired");
    EXPECT_EQ(rec.events, (std::vector<std::string>{"state 0"}));
}

TEST_F(UpdateWorker, ManifestMissingOnTheServer) {
    // The server answers, but with its not-found page.
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateEmptyManifest);
}

TEST_F(UpdateWorker, DownloadErrors) {
    const std::string path = "/update/client/tarsel_bendro_eng/a.bin";
    std::string file = bytes(3000);
    server.set_body(kViewerManifestPath, manifest(5, path, 3000));

    // A not-found page in place of the file, after two good chunks: nothing is left of them.
    std::string with_page = file.substr(0, 1024) + test_http::LocalHttpServer::not_found_page();
    server.set_body(path, with_page);
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateNotFoundPage);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    // The file missing on the server (error status).
    server.set(path, Route(500, "internal error"));
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateNotFoundPage);

    // The connection breaks mid-file.
    Route cut(200, file);
    cut.fault = Route::Fault::CloseMidBody;
    cut.fault_after = 1500;
    server.set(path, cut);
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateReadFailed);

    // The local file cannot be created.
    server.set_body(path, file);
    UpdateJob j = job(UpdateKind::Viewer, 1);
    j.folder = folder.path() / "missing-folder";
    EXPECT_EQ(run_update(j, rec).code, kUpdateCannotSave);
    j.folder = std::filesystem::path(); // no card folder
    EXPECT_EQ(run_update(j, rec).code, kUpdateCannotSave);
    EXPECT_FALSE(std::filesystem::exists("a.bin"));

    // A link planted under the file's name is not followed.
    TempFolder elsewhere;
    std::filesystem::create_symlink(elsewhere.path() / "target", folder.path() / "a.bin.lnk");
    server.set_body(kViewerManifestPath,
                    "version=5\r\npath=" + server.url("/update/client/tarsel_bendro_eng/a.bin.lnk") +
                        "\r\nsize=7\r\nend\r\n");
    server.set_body("/update/client/tarsel_bendro_eng/a.bin.lnk", "payload");
    // The finished file takes the link's place; the link's target is never written.
    EXPECT_EQ(run_update(job(UpdateKind::Viewer, 1), rec).code, kUpdateDone);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.path() / "target"));
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path() / "a.bin.lnk"));
    EXPECT_EQ(read_file(folder.path() / "a.bin.lnk"), "payload");
}

TEST_F(UpdateWorker, FirmwareNotFoundPageWritesNothingOfThatChunk) {
    const std::string path = "/update/firmware/tarsel_bendro_eng/f.bin";
    server.set_body(kFirmwareManifestPath, manifest(5, path, 100));
    server.set_body(path, test_http::LocalHttpServer::not_found_page());
    Recorder r;
    EXPECT_EQ(run_update(job(UpdateKind::Firmware, 1), r).code, kUpdateNotFoundPage);
    EXPECT_TRUE(r.percents.empty()); // the test comes before the progress
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "f.bin"));
}

TEST(UpdateWorkerHttps, ManifestOverHttpsFetchesOnlyOverHttps) {
    TempFolder folder;
    const auto ca_file = folder.path() / "ca.pem";
    test_http::TestTls tls = test_http::make_test_tls();
    std::ofstream(ca_file) << tls.ca_pem;
    LocalHttpServer secure(tls);
    LocalHttpServer plain;
    const auto download = folder.path() / "download";
    std::filesystem::create_directory(download);

    UpdateJob j;
    j.kind = UpdateKind::Firmware;
    j.manifest_url = secure.url(kFirmwareManifestPath);
    j.model_marker = kMarker;
    j.folder = download;
    j.current_version = 1;
    j.http.ca_file = ca_file.string();
    j.chunk_pause = std::chrono::milliseconds(0);
    UpdateReporter quiet;

    const std::string file = bytes(4000);
    secure.set_body("/update/firmware/tarsel_bendro_eng/FW.bin", file);
    plain.set_body("/update/firmware/tarsel_bendro_eng/FW.bin", file);
    secure.set_body(kFirmwareManifestPath,
                    "version=5\r\npath=" + secure.url("/update/firmware/tarsel_bendro_eng/FW.bin") +
                        "\r\nsize=4000\r\nend\r\n");
    ASSERT_EQ(run_update(j, quiet).code, kUpdateDone);
    EXPECT_EQ(read_file(download / "FW.bin"), file);
    std::filesystem::remove(download / "FW.bin");

    // The same manifest naming a plain address: the file is not fetched.
    secure.set_body(kFirmwareManifestPath,
                    "version=5\r\npath=" + plain.url("/update/firmware/tarsel_bendro_eng/FW.bin") +
                        "\r\nsize=4000\r\nend\r\n");
    EXPECT_EQ(run_update(j, quiet).code, kUpdateFileNotOpened);
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(download));

    // An https address that redirects to a plain one, with no size to compare against: the plain
    // server is never asked and nothing lands, not even an empty file.
    secure.set("/update/firmware/tarsel_bendro_eng/FW.bin",
               test_http::Route(302, "", plain.url("/update/firmware/tarsel_bendro_eng/FW.bin")));
    for (const char* size : {"4000", "0"}) {
        secure.set_body(kFirmwareManifestPath,
                        "version=5\r\npath=" + secure.url("/update/firmware/tarsel_bendro_eng/FW.bin") +
                            "\r\nsize=" + size + "\r\nend\r\n");
        EXPECT_LT(run_update(j, quiet).code, 0) << "size=" << size;
        EXPECT_TRUE(plain.requests().empty()) << "size=" << size;
        EXPECT_TRUE(std::filesystem::is_empty(download)) << "size=" << size;
    }

    // Without the test authority the server's certificate is not trusted, and the result says so.
    j.http.ca_file.clear();
    UpdateOutcome untrusted = run_update(j, quiet);
    EXPECT_EQ(untrusted.code, kUpdateUntrusted);
    EXPECT_NE(untrusted.detail.find("certificate"), std::string::npos) << untrusted.detail;
}

TEST(UpdateSettings, ManifestAddresses) {
    EXPECT_EQ(manifest_url("http://s.example", "client", "tarsel_bendro_eng/"),
              "http://s.example/update/client/tarsel_bendro_eng/update.txt");
    EXPECT_EQ(manifest_url("http://s.example/", "firmware", "tarsel_bendro_eng/"),
              "http://s.example/update/firmware/tarsel_bendro_eng/update.txt");
    UpdateSettings s = UpdateSettings::from_build();
    EXPECT_EQ(s.model_marker, "tarsel_bendro_eng/");
    EXPECT_NE(s.viewer_manifest_url.find("/update/client/tarsel_bendro_eng/update.txt"), std::string::npos);
    EXPECT_NE(s.firmware_manifest_url.find("/update/firmware/tarsel_bendro_eng/update.txt"),
              std::string::npos);
    EXPECT_EQ(s.download_folder.filename(), "download");
    // The update server of the build is reached over https.
    EXPECT_EQ(s.viewer_manifest_url.substr(0, 8), "https://");
    EXPECT_EQ(s.firmware_manifest_url.substr(0, 8), "https://");
    EXPECT_EQ(s.public_key_file.filename(), "Tarsel Bendro_update_key.pem");
}

TEST(CardFirmware, VersionFromTheCard) {
    struct Case {
        const char* folder;
        const char* file;
        const char* body; // nullptr: no file
        std::string version;
    } cases[] = {
        {"setup", "setup.ini",
         "\n[SYSTEM]\nTIMEZONE                       = GMT+09:00\nVERSION                        = 1020304\n",
         "1020304"},
        {"setup", "setup.ini", "[SYSTEM]\r\nVERSION = 0000000\r\n", "0000000"},
        {"SETUP", "Setup.INI", "[system]\nversion=1020304\n", "1020304"}, // names without regard to case
        {"setup", "setup.ini", "[SYSTEM]\nMODEL = R20\n", "N/A"},
        {"setup", "setup.ini", nullptr, "N/A"},
        {"other", "setup.ini", "[SYSTEM]\nVERSION = 1\n", "N/A"},
    };
    for (const Case& c : cases) {
        TempFolder card;
        std::filesystem::create_directory(card.path() / c.folder);
        if (c.body)
            std::ofstream(card.path() / c.folder / c.file) << c.body;
        EXPECT_EQ(read_card_firmware_version(card.path()), c.version) << c.folder << "/" << c.file;
    }
}

} // namespace
