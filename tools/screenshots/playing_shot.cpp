// Writes PNG pictures of the main window playing a card: the card is chosen through the card
// manager with every recording ticked, the player control shows the four cameras.
// Usage: trevik_playing_shot <nivora.so> <output folder>; the card is drive E of TREVIK_DRIVES.
#include "card_shot_support.h"

#include <QApplication>
#include <QDir>

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QDir folder;
    if (auto code = shots::prepare(argc, argv, folder))
        return *code;

    CLumeoDlg dlg;
    shots::load_card(dlg);
    bool ok = shots::save(dlg, folder, "main_window_playing.png");
    shots::settle(3000);
    ok = shots::save(dlg, folder, "main_window_playing_later.png") && ok;
    return ok ? 0 : 1;
}
