// Pictures of every window of the viewer and the update checker, one PNG per window and tab, over a
// generated card, and a list of any text that does not fit its place.
#include "tests/support/window_fit.h"
#include "tool_usage.h"
#include "tools/screenshots/shot_support.h"
#include "tools/screenshots/window_catalogue.h"

#include <QApplication>
#include <QDir>

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "Usage: trevik_all_windows_shot [OUTPUT_FOLDER]\n"
    "Writes a picture of every window of the viewer and the update checker, each tab and mode, into\n"
    "OUTPUT_FOLDER (default: screenshots), over a card generated in the temporary folder, and lists\n"
    "on stderr any text that does not fit its place (exit code 3). Writes the language file beside\n"
    "itself, as the viewer does: tools/screenshots/all_windows.sh runs a copy in a folder of its own.\n"
    "  -h, --help  this text\n";

} // namespace

int main(int argc, char* argv[]) {
    const tool_cli::ToolUsage usage("trevik_all_windows_shot", kUsage);
    // Takes zero or one value: the optional output folder.
    if (const auto stop = usage.check_values_only(argc, argv, 0, 1))
        return *stop;
    if (const auto stop = usage.check_output_folder(argc, argv, 1))
        return *stop;
    // Defaults to offscreen, but a platform the caller sets is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots"));
    if (!QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(folder.path()));
        return 1;
    }
    // Writes the language file and the card. On failure the tool ends before any window is built.
    if (!window_catalogue::prepare())
        return 1;
    bool ok = true;
    int problems = 0;
    for (const std::string& name : window_catalogue::names()) {
        window_catalogue::each_view(name, [&](QWidget& window, const QString& view) {
            // The call comes before && ok, so every view is still saved after an earlier failure.
            ok = shots::save(window, folder, qPrintable(view + QStringLiteral(".png"))) && ok;
            // A fresh check for each view, named after it.
            trevik_test::WindowFit fit(view);
            fit.check(window);
            for (const auto& p : fit.problems()) {
                std::fprintf(stderr, "does not fit: %s\n", p.describe().c_str());
                ++problems;
            }
        });
    }
    window_catalogue::clean_up();
    // A failed picture (1) takes precedence over fit problems (3). clean_up runs before either is
    // returned.
    return ok ? (problems == 0 ? 0 : 3) : 1;
}
