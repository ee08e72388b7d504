// Writes PNG pictures of the main window: windowed, with the map hidden, full screen, and full
// screen with the 4:3 box.
#include "map_shot_support.h"
#include "shot_support.h"
#include "tool_usage.h"
#include "viewer/lumeo_dlg.h"

#include "skin_button.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

namespace {

constexpr const char* kUsage =
    "Usage: trevik_main_window_shot OUTPUT_FOLDER\n"
    "Writes pictures of the main window into OUTPUT_FOLDER (made when missing): windowed, with the\n"
    "map hidden, full screen, and full screen with the 4:3 box. Needs a display (X, or\n"
    "QT_QPA_PLATFORM=offscreen); tools/screenshots/main_window.sh runs it under Xvfb. Writes no\n"
    "picture and ends with 1, the reason on stderr, when the map could not be shown (no Leaflet).\n"
    "  -h, --help  this text\n";

} // namespace

int main(int argc, char* argv[]) {
    const tool_cli::ToolUsage usage("trevik_main_window_shot", kUsage);
    // Takes exactly one value, the output folder.
    if (const auto stop = usage.check_values_only(argc, argv, 1, 1))
        return *stop;
    if (const auto stop = usage.check_output_folder(argc, argv, 1))
        return *stop;
    // This attribute must be set before the QApplication is constructed.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    CLumeoDlg dlg;
    dlg.show();
    shots::settle(3000);
    // Checked before any picture, so no picture is written when the map could not be shown.
    if (!shots::main_map_shown("trevik_main_window_shot", *dlg.Map()))
        return 1;
    // Later saves chain on ok, so every picture is still tried after one fails.
    bool ok = shots::save(dlg, folder, "main_window.png");

    dlg.Button(main_dlg::kIdMapToggle)->click();
    shots::settle(300);
    ok = shots::save(dlg, folder, "main_window_map_hidden.png") && ok;
    // Toggled back, so the full-screen pictures show the map again.
    dlg.Button(main_dlg::kIdMapToggle)->click();

    dlg.Button(main_dlg::kIdFullScreen)->click();
    shots::settle(1000);
    ok = shots::save(dlg, folder, "main_window_full_screen.png") && ok;

    // Full screen is never left, so this picture shows the 4:3 box in full screen.
    dlg.Button(main_dlg::kIdFourThree)->click();
    shots::settle(500);
    ok = shots::save(dlg, folder, "main_window_full_screen_4_3.png") && ok;
    return ok ? 0 : 1;
}
