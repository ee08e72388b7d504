// The update window tells why a download did not happen when the reason lies in the server's answer:
// a server whose identity does not verify, a redirect that is not followed and the rule that
// refused it, an answer whose size or end cannot be told, a manifest that came cut.
#include "updater/ombrel_dlg.h"
#include "updater/update_texts.h"

#include "local_http_server.h"
#include "platform/ini/atomic_file.h"
#include "qt_application.h"
#include "temp_folder.h"
#include "viewer/language.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using test_http::LocalHttpServer;
using test_http::Route;
using test_http::ServerCertificate;

// The three paths share the folder "tarsel_bendro_eng/" that window() sets as the model marker,
// and FW_1020305.bin is the name card_has_firmware looks for: one version above the 1020304 that
// SetUp writes to the card.
const std::string kViewerManifestPath = "/update/client/tarsel_bendro_eng/update.txt";
const std::string kFirmwareManifestPath = "/update/firmware/tarsel_bendro_eng/update.txt";
const std::string kFirmwarePath = "/update/firmware/tarsel_bendro_eng/FW_1020305.bin";

// Registering at namespace scope makes gtest build the one QApplication before the first test and
// destroy it after the last; the pointer is kept only so that the call runs during static
// initialisation.
const ::testing::Environment* const kQtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("ombrel_reason_test"));

// An https update server with an authority of its own, the card E with firmware 1020304, and the
// window's message boxes written down instead of shown.
class OmbrelReasons : public ::testing::Test {
protected:
    // Each test gets a fresh copy of the language file beside the program, because
    // MessagesComeFromTheLanguageFile overwrites that copy. Card E reports firmware 1020304, and
    // the https server's own authority starts out trusted.
    void SetUp() override {
        auto file = plat::read_whole_file(std::filesystem::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" /
                                          kLanguageFileName);
        ASSERT_TRUE(file);
        ASSERT_TRUE(plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *file));
        std::filesystem::create_directories(home.path() / "E" / "setup");
        std::ofstream(home.path() / "E" / "setup" / "setup.ini") << "[SYSTEM]\nVERSION = 1020304\n";
        trust(tls);
    }

    // Overwrites ca.pem with the given authority's certificate; window() reads ca_file when it is
    // called, so a call to trust must come before the window is built.
    void trust(const test_http::TestTls& authority) {
        ca_file = home.path() / "ca.pem";
        std::ofstream(ca_file) << authority.ca_pem;
    }

    // The window as the user has it, its manifests on the given server (the https one unless said).
    std::unique_ptr<COmbrelDlg> window(const std::string& viewer_manifest,
                                       const std::string& firmware_manifest) {
        UpdateSettings s;
        s.viewer_manifest_url = viewer_manifest;
        s.firmware_manifest_url = firmware_manifest;
        // manifest_file_name takes the file name from whatever follows this marker in the
        // manifest's path, so "…/tarsel_bendro_eng/FW_1020305.bin" names FW_1020305.bin.
        s.model_marker = "tarsel_bendro_eng/";
        s.home_page_url = "http://www.example.invalid/";
        s.download_folder = home.path() / "download";
        s.public_key_file = home.path() / "key.pem";
        const std::filesystem::path root = home.path();
        // Only the letter E has a card, at home/E; every other letter gives nullopt, as if no card
        // were inserted.
        s.card_root = [root](char letter) -> std::optional<std::filesystem::path> {
            if (letter == 'E')
                return root / "E";
            return std::nullopt;
        };
        // Per the parser's table, this command line gives viewer version "1000", drive letters "E"
        // and firmware "N/A".
        auto dlg = std::make_unique<COmbrelDlg>(s, parse_ombrel_command_line("v=1000\ndr=E\n"));
        dlg->set_wait_close_delay(10);
        plat::HttpOptions http;
        http.user_agent = "Update search";
        // This is set even after ca.pem has been removed; the test that uses the system's
        // authorities replaces these options afterwards with options that have no ca_file.
        http.ca_file = ca_file.string();
        dlg->set_http_options(http);
        COmbrelDlg::Hooks hooks;
        // Each message is recorded instead of shown and answered with Ok, so boxes holds exactly
        // the texts the window showed, in order.
        hooks.message_box = [this](const QString& text, QMessageBox::Icon, QMessageBox::StandardButtons) {
            boxes.push_back(text.toStdString());
            return QMessageBox::Ok;
        };
        dlg->set_hooks(hooks);
        return dlg;
    }

    // Builds a CRLF manifest ending in an "end" line, which manifest_has_end requires; for
    // example, size "5000" matches the 5000-byte bodies the tests serve.
    std::string firmware_manifest(const std::string& file_url, const std::string& size) {
        return "version=1020305\r\npath=" + file_url + "\r\nsize=" + size + "\r\nend\r\n";
    }

    // The download's target on card E; every refusal below must leave it absent.
    bool card_has_firmware() const { return std::filesystem::exists(home.path() / "E" / "FW_1020305.bin"); }

    // Members are initialised in declaration order, so tls exists before server is built from it;
    // plain is built without an authority and serves the addresses that are not https.
    test_http::TestTls tls = test_http::make_test_tls();
    LocalHttpServer server{tls};
    LocalHttpServer plain;
    TempFolder home;
    std::filesystem::path ca_file;
    std::vector<std::string> boxes;
};

// The language file beside the program carries every message of the update checker, as written here
// in English; a file without them (an older viewer's) still gives the English text.
TEST_F(OmbrelReasons, MessagesComeFromTheLanguageFile) {
    // Reads the copy that SetUp placed beside the program, not the one in the source tree.
    const auto file = plat::read_whole_file(get_exe_folder() / kLanguageFileName);
    ASSERT_TRUE(file);
    // Every entry must be found under its key with exactly its English text, both by direct lookup
    // in the file and through update_text.
    for (const UpdateText& text : kUpdateTexts) {
        EXPECT_EQ(language_text_from(*file, text.key), text.english) << text.key;
        EXPECT_EQ(update_text(text).toStdString(), text.english) << text.key;
    }
    // Replaces the file with a string table that holds a single key, so one text comes from the
    // file and every other key has to fall back to its English text.
    ASSERT_TRUE(
        plat::write_file_atomically(get_exe_folder() / kLanguageFileName,
                                    "[STRINGTABLE]\r\nIDS_CAPTION_UPDATE_ERROR_UNTRUSTED = \"Other words "
                                    "(%1).\"\r\n"));
    EXPECT_EQ(update_text(kTextUntrustedServer), "Other words (%1).");
    EXPECT_EQ(update_text(kTextRedirectTooLarge).toStdString(), kTextRedirectTooLarge.english);
}

TEST_F(OmbrelReasons, AServerWhoseIdentityDoesNotVerify) {
    const test_http::TestTls expired_tls = test_http::make_test_tls(ServerCertificate::Expired);
    const test_http::TestTls self_signed_tls = test_http::make_test_tls(ServerCertificate::SelfSigned);
    LocalHttpServer expired(expired_tls);
    LocalHttpServer self_signed(self_signed_tls);
    // The manifest points at the trusted server's firmware, so any failure can only come from the
    // host that answers for the manifest.
    const std::string manifest = firmware_manifest(server.url(kFirmwarePath), "5000");
    for (LocalHttpServer* s : {&server, &expired, &self_signed})
        s->set_body(kFirmwareManifestPath, manifest);
    server.set_body(kFirmwarePath, std::string(5000, 'f'));
    struct Case {
        const char* what;
        const test_http::TestTls* trusted;
        std::string manifest_url;
        std::string reason;
    } cases[] = {
        {"an authority the system does not trust", nullptr, server.url(kFirmwareManifestPath),
         "SSL certificate problem: unable to get local issuer certificate"},
        {"another host's name", &tls,
         "https://localhost:" + std::to_string(server.port()) + kFirmwareManifestPath,
         "SSL: no alternative certificate subject name matches target host name 'localhost'"},
        {"an expired certificate", &expired_tls, expired.url(kFirmwareManifestPath),
         "SSL certificate problem: certificate has expired"},
        {"a self-signed certificate", &self_signed_tls, self_signed.url(kFirmwareManifestPath),
         "SSL certificate problem: self-signed certificate"},
    };
    // Each case builds a new window, so the CA file written just before it is the one that window
    // uses.
    for (const Case& c : cases) {
        boxes.clear();
        if (c.trusted)
            trust(*c.trusted);
        else
            std::filesystem::remove(ca_file); // the system's authorities
        auto dlg = window(c.manifest_url, c.manifest_url);
        // These options, with no ca_file, replace the ones window() set, so the connection falls
        // back on the system's own authorities.
        if (!c.trusted)
            dlg->set_http_options([] {
                plat::HttpOptions o;
                o.user_agent = "Update search";
                return o;
            }());
        dlg->FirmwareUpdate();
        // The window wraps the TLS library's own reason in parentheses inside its message.
        EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateUntrusted) << c.what;
        EXPECT_EQ(boxes, std::vector<std::string>{"The update server's identity could not be verified (" +
                                                  c.reason + ")."})
            << c.what;
        // The viewer's manifest says it once, not "not found" at once as well.
        boxes.clear();
        // The same window and the same untrusted address are used for the viewer, and only one box
        // may appear.
        dlg->ViewerUpdate();
        EXPECT_EQ(dlg->last_result(UpdateKind::Viewer), kUpdateUntrusted) << c.what;
        EXPECT_EQ(boxes.size(), 1u) << c.what;
        EXPECT_FALSE(card_has_firmware()) << c.what;
    }
}

TEST_F(OmbrelReasons, ARefusedRedirectNamesTheRule) {
    // The plain server holds a real file, so a redirect that was followed over http would show up
    // in plain.requests(), which the test checks is empty at the end.
    plain.set_body("/FW.bin", std::string(5000, 'f'));
    // The address carries a path of 100 * 1024 = 102400 letters, so the Location header alone
    // exceeds what the window will read.
    const std::string huge = server.url("/" + std::string(100 * 1024, 'a'));
    struct Case {
        const char* what;
        std::string location; // "": the address itself (a loop)
        std::string text;
    } cases[] = {
        {"to a plain address", plain.url("/FW.bin"),
         "The server sent the request on to an address that is not https, which is not followed (" +
             plain.url("/FW.bin") + ")."},
        {"to a file", "file:///etc/passwd",
         "The server sent the request on to an address that is neither http nor https, which is not "
         "followed (file:///etc/passwd)."},
        {"to itself", "", "The server sent the request on more than 10 times; it was not followed further."},
        {"to an address of 100 KB", huge,
         "The server sent the request on with an answer too large to read; it was not followed."},
    };
    const std::string file_path = "/moved/tarsel_bendro_eng/FW_1020305.bin";
    const std::string manifest_path = "/moved/firmware/update.txt";
    for (const Case& c : cases) {
        // The firmware's address, then the manifest's own.
        for (const std::string& moved : {file_path, manifest_path}) {
            boxes.clear();
            server.set_body(kFirmwareManifestPath, firmware_manifest(server.url(file_path), "5000"));
            // The file path first serves the real file; the next line replaces that route only
            // when the file path is the one being moved.
            server.set(file_path, Route(200, std::string(5000, 'f')));
            // An empty location sends the path back to itself, an endless loop that the window
            // must stop after 10 hops.
            server.set(moved, Route(302, "", c.location.empty() ? server.url(moved) : c.location));
            // The viewer manifest has no body on the server; only the firmware manifest's address
            // changes from one case to the next.
            auto dlg = window(server.url(kViewerManifestPath),
                              server.url(moved == manifest_path ? manifest_path : kFirmwareManifestPath));
            dlg->FirmwareUpdate();
            EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateNotFollowed) << c.what << " " << moved;
            EXPECT_EQ(boxes, std::vector<std::string>{c.text}) << c.what << " " << moved;
            EXPECT_FALSE(card_has_firmware()) << c.what;
        }
    }
    EXPECT_TRUE(plain.requests().empty());
}

TEST_F(OmbrelReasons, AnAnswerWhoseSizeOrEndCannotBeTold) {
    // A response with no length of its own but two Content-Length headers that disagree; the
    // message must list both values, 5000 and 3000.
    Route two_lengths(200, std::string(5000, 'f'));
    two_lengths.send_length = false;
    two_lengths.headers = {"Content-Length: 5000", "Content-Length: 3000"};
    // An HTTP/1.0 response with no length that closes after 3000 of its 5000 bytes, with no TLS
    // close_notify, so nothing shows whether the body was complete.
    Route http10(200, std::string(5000, 'f'));
    http10.protocol = "HTTP/1.0";
    http10.send_length = false;
    http10.fault = Route::Fault::CloseMidBody;
    http10.fault_after = 3000;
    http10.tls_close_notify = false;
    // Two Content-Encoding headers; the message joins them in order as "identity, gzip".
    Route encoded(200, std::string(300, 'z'));
    encoded.headers = {"Content-Encoding: identity", "Content-Encoding: gzip"};
    // An HTTP/2 status line over this HTTP/1.1 connection, no length, cut after 2500 of 5000 bytes.
    auto labelled = [](const char* protocol) {
        Route r(200, std::string(5000, 'f'));
        r.protocol = protocol;
        r.send_length = false;
        r.fault = Route::Fault::CloseMidBody;
        r.fault_after = 2500;
        r.tls_close_notify = false;
        return r;
    };
    // A carriage return, an escape sequence, DEL and a C1 control in what the server names.
    Route escaped(200, std::string(300, 'z'));
    // The expected message keeps only "[2Jgzip": every control byte named above is dropped before
    // the text reaches a box.
    escaped.headers = {"Content-Encoding: \x1b[2Jgzip\x7f\xc2\x9b\r"};
    const std::string no_end =
        "The server's answer does not show where the file ends, so a broken connection "
        "could not be told from the whole file. Nothing was saved.";
    struct Case {
        Route route;
        std::string text;
    } cases[] = {
        {labelled("HTTP/2"), no_end},
        {labelled("HTTP/2.0"), no_end},
        {escaped, "The server sent the file encoded ([2Jgzip), not as the file itself."},
        {two_lengths, "The server's answer gives no single size for the file (5000, 3000)."},
        {http10, "The server's answer does not show where the file ends, so a broken connection could not be "
                 "told from the whole file. Nothing was saved."},
        {encoded, "The server sent the file encoded (identity, gzip), not as the file itself."},
    };
    for (const Case& c : cases) {
        boxes.clear();
        server.set_body(kFirmwareManifestPath, firmware_manifest(server.url(kFirmwarePath), "0"));
        // Replaces the firmware route for each case; the manifest stays the same apart from its
        // address.
        server.set(kFirmwarePath, c.route);
        auto dlg = window(server.url(kViewerManifestPath), server.url(kFirmwareManifestPath));
        dlg->FirmwareUpdate();
        // Exactly one box per case, and the loop below finds no byte under 0x20 and no 0x7f in it.
        EXPECT_EQ(boxes, std::vector<std::string>{c.text});
        EXPECT_FALSE(card_has_firmware()) << c.text;
        for (const std::string& box : boxes)
            EXPECT_EQ(std::count_if(box.begin(), box.end(),
                                    [](unsigned char ch) { return ch < 0x20 || ch == 0x7f; }),
                      0)
                << box;
    }
}

TEST_F(OmbrelReasons, AManifestCutShortIsAFailedRead) {
    server.set_body(kFirmwarePath, std::string(5000, 'f'));
    const std::string manifest = firmware_manifest(server.url(kFirmwarePath), "5000");
    // Pads the body to 500 bytes with spaces; this relies on the manifest being shorter than 500
    // bytes, or the unsigned subtraction would wrap.
    Route cut(200, manifest + std::string(500 - manifest.size(), ' '));
    cut.fault = Route::Fault::CloseMidBody;
    // The connection drops right after the full manifest text, including its "end" line, so the
    // text would look whole on its own; the test requires that the short body still counts as a
    // failed read.
    cut.fault_after = manifest.size();
    server.set(kFirmwareManifestPath, cut);
    auto dlg = window(server.url(kViewerManifestPath), server.url(kFirmwareManifestPath));
    dlg->FirmwareUpdate();
    EXPECT_EQ(dlg->last_result(UpdateKind::Firmware), kUpdateReadFailed);
    // A failed read shows the general connection message, not one of the server-answer reasons.
    EXPECT_EQ(boxes,
              std::vector<std::string>{"Connection is not good with server.\nPlease, try again later."});
    EXPECT_FALSE(card_has_firmware());
}

} // namespace
