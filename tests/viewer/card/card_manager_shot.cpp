// Writes a screenshot of the card manager over a generated card on a test drive table.
// Usage: card_manager_shot <out.png>
#include "card_ui_support.h"
#include "colored_list_ctrl.h"
#include "dlg_disk_mgr.h"
#include "page_play_list.h"

#include <QApplication>
#include <QImage>
#include <QTreeWidgetItem>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: card_manager_shot <out.png>\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    if (!card_test::install_language_file()) {
        std::fprintf(stderr, "cannot write the language file beside the program\n");
        return 1;
    }
    const auto root =
        std::filesystem::temp_directory_path() / ("trevik_card_shot_" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    card_test::write_demo_card(root);
    card_test::use_card_drive(root);

    int rc = 0;
    {
        CDlgDiskMgr dlg(nullptr);
        // One row ticked off and one selected, so both looks show.
        dlg.PlayListPage()->List()->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
        dlg.PlayListPage()->List()->topLevelItem(2)->setSelected(true);
        dlg.show();
        QApplication::processEvents();
        const QImage shot = dlg.grab().toImage();
        if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[1]))) {
            std::fprintf(stderr, "cannot write %s\n", argv[1]);
            rc = 1;
        }
    }
    std::filesystem::remove_all(root);
    return rc;
}
