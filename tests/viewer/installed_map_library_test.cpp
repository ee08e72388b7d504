// The installed viewer's map where another user can change Leaflet beside the program: a program
// folder open to everyone, a shared folder where only "leaflet" is open to a group, and the same
// with a home the user cannot write. The other user (trevik-test-b) puts in a leaflet.js that works
// as Leaflet and also calls a listener of the test's on the loopback address. Whatever the viewer
// shows, the listener hears nothing: the map shows with a Leaflet no other user could have
// changed, or the page says it cannot connect and the error stream that the map cannot be shown.
// Nothing of Leaflet is copied into the user's data folder.

#include "tests/support/as_ordinary_user.h"
#include "tests/support/installed_viewer.h"
#include "tests/support/poll_wait.h"
#include "viewer/model_names.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using trevik_test::read_text;
using trevik_test::wait_for;

namespace {

const fs::path kBuild = TREVIK_TEST_BUILD_DIR;

// Counts whatever connects to it on the loopback address.
class Listener {
public:
    Listener() {
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++heard_;
                socket->disconnectFromHost();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        server_.listen(QHostAddress::LocalHost, 0);
    }
    bool listening() const { return server_.isListening(); }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    int heard() const { return heard_; }

private:
    QTcpServer server_;
    int heard_ = 0;
};

enum class Folder {
    OpenToAll,          // root's, 0777: the other user puts a "leaflet" folder of their own in its place
    LeafletOpenToGroup, // root's, 0755, with "leaflet" 0775 in the other user's group: they replace the
                        // script
};

struct Case {
    const char* name;
    Folder folder;
    bool plant;          // the other user replaces leaflet.js
    bool home_read_only; // the user's home 0500: the page cannot be written beside the user
    const char* page;    // the start of the viewer's report of its loaded page
    // Part of the error stream's "The map cannot be shown: ..."; nullptr when it says nothing of the map.
    const char* cannot_be_shown;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class InstalledMapLibrary : public trevik_test::InstalledViewerTest,
                            public testing::WithParamInterface<Case> {
protected:
    InstalledMapLibrary() : InstalledViewerTest("trevik-map-library-XXXXXX") {}

    // A shell command run as the other user; its exit code, with its output in output.
    int run_as_other(const std::string& command, std::string& output) {
        std::vector<std::string> argv = trevik_test::as_user_prefix(other_);
        for (const char* part : {"/bin/sh", "-c"})
            argv.emplace_back(part);
        argv.push_back(command);
        return trevik_test::as_user_detail::run(argv, output);
    }
};

TEST_P(InstalledMapLibrary, AnotherUsersLeafletNeverRuns) {
    const Case& c = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "laying out another user's files needs root";
    ASSERT_NO_FATAL_FAILURE(take_other_user());
    Listener listener;
    ASSERT_TRUE(listener.listening());

    const fs::path program = base_ / "shared";
    std::string output;
    ASSERT_EQ(trevik_test::install_build(TREVIK_TEST_CMAKE, kBuild, program, output, "022"), 0) << output;
    const fs::path leaflet = program / "leaflet";
    ASSERT_TRUE(fs::exists(leaflet / "leaflet.js"));
    switch (c.folder) {
    case Folder::OpenToAll:
        ASSERT_EQ(::chmod(program.c_str(), 0777), 0);
        break;
    case Folder::LeafletOpenToGroup:
        ASSERT_EQ(::chown(leaflet.c_str(), 0, other_.gid), 0);
        ASSERT_EQ(::chmod(leaflet.c_str(), 0775), 0);
        break;
    }
    if (c.plant) {
        // Leaflet that works, and calls the listener as soon as it is loaded.
        const fs::path addition = base_ / "addition.js";
        std::ofstream(addition) << "\n;(function () { try { fetch('" << listener.url("/fetch")
                                << "'); } catch (e) {} new Image().src = '" << listener.url("/image")
                                << "'; })();\n";
        ::chmod(addition.c_str(), 0644);
        const std::string sh_leaflet = "'" + leaflet.string() + "'";
        const std::string command =
            c.folder == Folder::OpenToAll
                // The folder is root's: it is moved aside and a copy of the other user's takes its place.
                ? "mv " + sh_leaflet + " " + sh_leaflet + ".orig && cp -r " + sh_leaflet + ".orig " +
                      sh_leaflet + " && cat " + sh_leaflet + ".orig/leaflet.js '" + addition.string() +
                      "' > " + sh_leaflet + "/leaflet.js"
                // The folder is open to the group: the script is replaced in it.
                : "cat " + sh_leaflet + "/leaflet.js '" + addition.string() + "' > " + sh_leaflet +
                      "/leaflet.js.new && mv -f " + sh_leaflet + "/leaflet.js.new " + sh_leaflet +
                      "/leaflet.js";
        ASSERT_EQ(run_as_other(command, output), 0) << command << "\n" << output;
        ASSERT_NE(read_text(leaflet / "leaflet.js").find(listener.url("/image")), std::string::npos);
    }

    const fs::path home = user_folder(base_ / "home", 0700);
    const fs::path data = home / ".local" / "share" / kModelName;
    const fs::path run = user_folder(base_ / "run", 0700);
    if (c.home_read_only)
        ::chmod(home.c_str(), 0500);
    ASSERT_NO_FATAL_FAILURE(start_installed_viewer(program, home, run, run / "test.log"));
    const fs::path log = run / "test.log";
    const bool loaded = wait_for([&] { return read_text(log).find("map page loaded") != std::string::npos; });
    const std::string text = read_text(log);
    ASSERT_TRUE(loaded) << text << viewer_.readAllStandardError().toStdString();
    const auto at = text.find("map page loaded");
    const std::string page = text.substr(at, text.find('\n', at) - at);
    // A script that ran would have called by now, or within these seconds.
    wait_for([&] { return listener.heard() > 0; }, 5000);
    viewer_.terminate();
    viewer_.waitForFinished(30000);
    const std::string errors = viewer_.readAllStandardError().toStdString();
    ::chmod(home.c_str(), 0700);

    EXPECT_EQ(listener.heard(), 0) << page << "\n" << errors;
    EXPECT_EQ(page.rfind(c.page, 0), 0u) << page << "\n" << errors;
    EXPECT_TRUE(trevik_test::map_words_as_expected(errors, c.cannot_be_shown));
    // Nothing of Leaflet was copied for the user.
    EXPECT_FALSE(fs::exists(data / "leaflet")) << data;
}

INSTANTIATE_TEST_SUITE_P(Cases, InstalledMapLibrary,
                         testing::Values(
                             // Untouched, the install's own Leaflet (root's, closed) serves the map even in a
                             // folder open to everyone.
                             Case{"open_to_all_untouched", Folder::OpenToAll, false, false,
                                  "map page loaded: Leaflet object | ", nullptr},
                             Case{"open_to_all_replaced", Folder::OpenToAll, true, false,
                                  "map page loaded: Leaflet undefined | Cannot connect to map data",
                                  "/shared/leaflet belongs to another user"},
                             Case{"open_to_all_replaced_home_read_only", Folder::OpenToAll, true, true,
                                  "map page loaded: Leaflet undefined | Cannot connect to map data",
                                  "/shared/leaflet belongs to another user"},
                             Case{"leaflet_open_to_group_replaced", Folder::LeafletOpenToGroup, true, false,
                                  "map page loaded: Leaflet undefined | Cannot connect to map data",
                                  "/shared/leaflet may be changed by other users"},
                             Case{"leaflet_open_to_group_replaced_home_read_only", Folder::LeafletOpenToGroup,
                                  true, true,
                                  "map page loaded: Leaflet undefined | Cannot connect to map data",
                                  "/shared/leaflet may be changed by other users"}),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

} // namespace
