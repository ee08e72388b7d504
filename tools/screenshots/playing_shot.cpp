// Writes PNG pictures of the main window playing a card: the card is chosen through the card
// manager with every recording ticked, the player control shows the four cameras.
// Usage: trevik_playing_shot <nivora.so> <output folder>; the card is drive E of TREVIK_DRIVES.
#include "shot_support.h"
#include "viewer/lumeo_dlg.h"

#include "dlg_disk_mgr.h"
#include "platform/com/interfaces.h"
#include "skin_button.h"
#include "viewer/zenvo_player.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>

int main(int argc, char* argv[]) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <nivora.so> <output folder>\n", argv[0]);
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[2]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    // The control is registered as the viewer registers it at start.
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto reg = library ? reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"))
                       : nullptr;
    if (reg == nullptr || reg() != plat::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", argv[1]);
        return 1;
    }

    CLumeoDlg dlg;
    dlg.show();
    shots::settle(2000);
    // The card manager opens modally: confirm it with every recording ticked.
    QTimer confirm;
    confirm.setInterval(20);
    QObject::connect(&confirm, &QTimer::timeout, [&confirm] {
        if (auto* manager = qobject_cast<CDlgDiskMgr*>(QApplication::activeModalWidget())) {
            confirm.stop();
            manager->OnOkButton();
        }
    });
    confirm.start();
    dlg.Button(main_dlg::kIdCard)->click();
    shots::settle(4000);
    bool ok = shots::save(dlg, folder, "main_window_playing.png");
    shots::settle(3000);
    ok = shots::save(dlg, folder, "main_window_playing_later.png") && ok;
    return ok ? 0 : 1;
}
