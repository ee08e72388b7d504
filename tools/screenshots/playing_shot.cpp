// Writes PNG pictures of the main window playing a card: the card is chosen through the card
// manager with every recording ticked, the player control shows the four cameras.
#include "card_shot_support.h"
#include "map_shot_support.h"
#include "tool_usage.h"

#include <QApplication>
#include <QDir>

namespace {

constexpr const char* kUsage =
    "Usage: trevik_playing_shot NIVORA_SO OUTPUT_FOLDER\n"
    "Writes pictures of the main window playing the card of drive E (TREVIK_DRIVES) into\n"
    "OUTPUT_FOLDER: the card is chosen through the card manager with every recording ticked.\n"
    "NIVORA_SO is the player control to register (build/bin/nivora.so). Needs a display;\n"
    "tools/screenshots/playing.sh runs it under Xvfb with the sample card. Writes no picture and\n"
    "ends with 1, the reason on stderr, when the map could not be shown (no Leaflet).\n"
    "  -h, --help  this text\n";

} // namespace

int main(int argc, char* argv[]) {
    const tool_cli::ToolUsage usage("trevik_playing_shot", kUsage);
    // Takes exactly two values: the control library and the output folder.
    if (const auto stop = usage.check_values_only(argc, argv, 2, 2))
        return *stop;
    if (const auto stop = usage.check_output_folder(argc, argv, 2))
        return *stop;
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QDir folder;
    // Creates the folder from argv[2] and registers the library in argv[1]. It runs after the
    // application exists.
    if (auto code = shots::prepare(argv, folder))
        return *code;

    CLumeoDlg dlg;
    // Shows the window and confirms the card manager with every recording ticked.
    shots::load_card(dlg);
    if (!shots::main_map_shown("trevik_playing_shot", *dlg.Map()))
        return 1;
    // Two pictures three seconds apart, with the map checked once before the first.
    bool ok = shots::save(dlg, folder, "main_window_playing.png");
    shots::settle(3000);
    ok = shots::save(dlg, folder, "main_window_playing_later.png") && ok;
    return ok ? 0 : 1;
}
