// Writes screenshots of the settings dialog, one per tab, over a card holding the default
// setup.ini. Usage: setup_dialog_shot <out-prefix>  (writes <out-prefix>_0.png to _3.png)
#include "platform/ini/atomic_file.h"
#include "setting_dialog.h"
#include "setup_ini.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <QApplication>
#include <QImage>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: setup_dialog_shot <out-prefix>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    namespace fs = std::filesystem;
    auto language =
        plat::read_whole_file(fs::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" / kLanguageFileName);
    if (!language || !plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *language)) {
        std::fprintf(stderr, "cannot write the language file beside the program\n");
        return 1;
    }
    const fs::path root = fs::temp_directory_path() / ("trevik_setup_shot_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    setup::ensure_setup_folder(root);

    int rc = 0;
    {
        CSettingDialog dlg(root);
        dlg.show();
        for (int tab = 0; tab < dlg.Sheet()->PageCount(); ++tab) {
            dlg.Sheet()->SetActivePage(tab);
            QApplication::processEvents();
            const QString name = QString::fromLocal8Bit(argv[1]) + QStringLiteral("_%1.png").arg(tab);
            const QImage shot = dlg.grab().toImage();
            if (shot.isNull() || !shot.save(name)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
                rc = 1;
            }
        }
    }
    fs::remove_all(root);
    return rc;
}
