// What the screenshot tools that play a card share: their arguments, the control registered as the
// viewer registers it at start, and the card chosen through the card manager with every recording
// ticked.
#pragma once

#include "shot_support.h"
#include "viewer/lumeo_dlg.h"
#include "viewer/main_dlg_layout.h"

#include "dlg_disk_mgr.h"
#include "platform/com/interfaces.h"
#include "skin_button.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <dlfcn.h>
#include <optional>

namespace shots {

// Makes the output folder of the arguments <nivora.so> <output folder> (checked before the
// application was made) and registers the control. Returns the process's exit code when the tool
// cannot go on.
inline std::optional<int> prepare(char* argv[], QDir& folder) {
    folder = QDir(QString::fromLocal8Bit(argv[2]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto reg = library ? reinterpret_cast<plat::DllRegisterServerFn>(::dlsym(library, "DllRegisterServer"))
                       : nullptr;
    if (reg == nullptr || reg() != plat::S_OK) {
        std::fprintf(stderr, "cannot register %s\n", argv[1]);
        return 1;
    }
    return std::nullopt;
}

// Shows the main window and loads the card through the card manager, which opens modally and is
// confirmed with every recording ticked.
inline void load_card(CLumeoDlg& dlg) {
    dlg.show();
    settle(2000);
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
    settle(4000);
}

} // namespace shots
