// Writes PNG pictures of the main window: windowed, with the map hidden, full screen, and full
// screen with the 4:3 box. Usage: trevik_main_window_shot <output folder>
#include "shot_support.h"
#include "viewer/lumeo_dlg.h"

#include "skin_button.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    CLumeoDlg dlg;
    dlg.show();
    shots::settle(3000);
    bool ok = shots::save(dlg, folder, "main_window.png");

    dlg.Button(main_dlg::kIdMapToggle)->click();
    shots::settle(300);
    ok = shots::save(dlg, folder, "main_window_map_hidden.png") && ok;
    dlg.Button(main_dlg::kIdMapToggle)->click();

    dlg.Button(main_dlg::kIdFullScreen)->click();
    shots::settle(1000);
    ok = shots::save(dlg, folder, "main_window_full_screen.png") && ok;

    dlg.Button(main_dlg::kIdFourThree)->click();
    shots::settle(500);
    ok = shots::save(dlg, folder, "main_window_full_screen_4_3.png") && ok;
    return ok ? 0 : 1;
}
