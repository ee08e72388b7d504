// Resident memory of the viewer's process, and of the web engine's processes it started, while the
// main window's map page (with Leaflet read into it through its held folder) is shown once and then
// hidden and shown again, as the map button and every card load do. Each showing waits until the
// page has loaded, then lets the engine settle before memory is read.
#include "gps_map.h"
#include "map_page_source.h"
#include "process_memory.h"
#include "tool_usage.h"
#include "web_engine_start.h"

#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <optional>
#include <string>

#include <unistd.h>

namespace {

constexpr int kLoadTimeoutMs = 60000;
constexpr int kSettleMs = 1000;

constexpr const char* kUsage =
    "Usage: trevik_map_memory_bench [RESHOWS]\n"
    "Shows the main window's map page once, with the build's Leaflet read into it, then hides and\n"
    "shows it again RESHOWS times (default 40), as the map button does, each time waiting for the\n"
    "page to load. Prints the resident memory of this process and of the web engine's processes\n"
    "below it after the first showing and after the last, and the growth. Without a display it\n"
    "draws off screen. As root the web engine runs without its sandbox; a machine without a GPU\n"
    "may want QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu. Writes nothing.\n"
    "  -h, --help  this text\n";

double mib(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

void report(const char* when, const bench::ProcessMemory& m) {
    std::printf("%-28s viewer %8.1f MiB   web engine (%d processes) %8.1f MiB   total %8.1f MiB\n", when,
                mib(m.own), m.processes_below, mib(m.below), mib(m.own + m.below));
}

double growth(std::uint64_t before, std::uint64_t after) {
    return mib(after) - mib(before);
}

// Shows the page again (or the first time) and waits until it has loaded and settled.
bool wait_loaded(QSignalSpy& loaded) {
    if (loaded.isEmpty() && !loaded.wait(kLoadTimeoutMs))
        return false;
    const bool ok = loaded.takeFirst().first().toBool();
    loaded.clear();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("trevik_map_memory_bench", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 0, 1))
        return *stop;
    const std::optional<int> given = argc > 1 ? tool_cli::to_int(argv[1]) : 40;
    if (!given || *given < 1)
        return usage.refuse(std::string("RESHOWS is a number of 1 or more, not '") + argv[1] + "'");
    const int reshows = *given;

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    start_web_engine();

    QFile file(QStringLiteral(TREVIK_MAP_PAGE));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "trevik_map_memory_bench: cannot read the map page %s\n", TREVIK_MAP_PAGE);
        return 1;
    }
    const std::string page = file.readAll().toStdString();
    std::string why;
    const plat::HeldFolder folder = plat::HeldFolder::open(TREVIK_LEAFLET_PARENT, &why);
    if (!folder) {
        std::fprintf(stderr, "trevik_map_memory_bench: %s\n", why.c_str());
        return 1;
    }
    const plat::HeldFolder* folders[] = {&folder};
    // Composed at every showing, as the main window does.
    const auto compose = [&] { return choose_map_page(page, folders, folder.path()); };
    if (const MapPageSource first = compose(); !first.leaflet_usable) {
        std::fprintf(stderr, "trevik_map_memory_bench: the map cannot be shown: %s\n", first.why.c_str());
        return 1;
    }

    // The main window's map area; hidden, it keeps its place with no size.
    const QRect shown(0, 0, 240, 180);
    const QRect hidden(shown.topLeft(), QSize(0, 0));
    QWidget window;
    window.resize(800, 600);
    GPSMap map(nullptr, MapSettings{QString(), QString(), QString()});
    map.Create(shown, &window, 1);
    window.show();
    QSignalSpy loaded(&map, &GPSMap::PageLoaded);
    map.ShowPage(compose);
    if (!wait_loaded(loaded)) {
        std::fprintf(stderr, "trevik_map_memory_bench: the map page did not load\n");
        return 1;
    }
    QTest::qWait(kSettleMs);
    const auto first = bench::process_tree_memory(::getpid());
    if (!first) {
        std::fprintf(stderr, "trevik_map_memory_bench: the process's memory cannot be read\n");
        return 1;
    }

    for (int i = 0; i < reshows; ++i) {
        map.setGeometry(hidden);
        QTest::qWait(10);
        map.setGeometry(shown);
        map.Refresh();
        if (!wait_loaded(loaded)) {
            std::fprintf(stderr, "trevik_map_memory_bench: showing %d did not load\n", i + 1);
            return 1;
        }
    }
    QTest::qWait(kSettleMs);
    const auto last = bench::process_tree_memory(::getpid());
    if (!last) {
        std::fprintf(stderr, "trevik_map_memory_bench: the process's memory cannot be read\n");
        return 1;
    }

    std::printf("map page shown once, then hidden and shown again %d times\n", reshows);
    report("after the first showing", *first);
    report(("after " + std::to_string(reshows) + " showings again").c_str(), *last);
    std::printf("%-28s viewer %+8.1f MiB   web engine                %+8.1f MiB   total %+8.1f MiB\n",
                "growth", growth(first->own, last->own), growth(first->below, last->below),
                growth(first->own + first->below, last->own + last->below));
    return 0;
}
