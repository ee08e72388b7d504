// The card manager's scan as the user sees it: the loading window comes up over the card manager,
// is on the screen before the scan walks the card, and its bar is painted at the steps in between
// while the scan holds the thread.
#include "card_ui_support.h"
#include "colored_list_ctrl.h"
#include "dlg_disk_mgr.h"
#include "page_play_list.h"
#include "viewer/dlg_progress.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QProgressBar>
#include <QWindow>

#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Notes every paint of a loading window's bar: the value painted and whether the window system
// showed the window at that moment.
class BarPaints : public QObject {
public:
    struct Paint {
        int value;
        bool exposed;
        QRect window;
    };
    std::vector<Paint> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* bar = qobject_cast<QProgressBar*>(watched);
            auto* dlg = bar != nullptr ? dynamic_cast<DlgProgress*>(bar->window()) : nullptr;
            if (dlg != nullptr) {
                paints.push_back({bar->value(),
                                  dlg->windowHandle() != nullptr && dlg->windowHandle()->isExposed(),
                                  dlg->frameGeometry()});
            }
        }
        return false;
    }
};

TEST(PlayListProgress, ScanShowsItsProgressOverTheCardManager) {
    ASSERT_TRUE(card_test::install_language_file());
    const fs::path card = fs::temp_directory_path() / ("trevik_scan_progress_" + std::to_string(::getpid()));
    fs::remove_all(card);
    // Enough recordings for many steps.
    cardgen::CardSpec plan;
    plan.hours.clear();
    for (int hour = 0; hour < 4; ++hour)
        plan.hours.push_back(cardgen::CardTime{2014, 3, 15, hour, 0, 0});
    plan.minutes.clear();
    for (int minute = 0; minute < 60; ++minute)
        plan.minutes.push_back(minute);
    plan.seconds = 1;
    plan.width = 176;
    plan.height = 144;
    cardgen::write_card(card, plan);
    card_test::use_card_drive(card);
    {
        CDlgDiskMgr manager(nullptr);
        manager.show();
        QApplication::processEvents();
        ASSERT_EQ(manager.PlayListPage()->List()->GetItemCount(), 240);

        BarPaints watch;
        qApp->installEventFilter(&watch);
        // A change of filter rescans the card.
        manager.PlayListPage()->findChild<QCheckBox*>(QString::number(CPagePlayList::kAllId))->click();
        manager.PlayListPage()->findChild<QCheckBox*>(QString::number(CPagePlayList::kAllId))->click();
        qApp->removeEventFilter(&watch);

        std::set<int> middle;
        for (const auto& p : watch.paints) {
            EXPECT_TRUE(p.exposed) << p.value;
            EXPECT_LE((p.window.center() - manager.frameGeometry().center()).manhattanLength(), 2);
            if (p.value > 0 && p.value < 98)
                middle.insert(p.value);
        }
        EXPECT_GE(middle.size(), 10u);
        EXPECT_FALSE(manager.PlayListPage()->Progress()->isVisible());
    }
    ::unsetenv("TREVIK_DRIVES");
    fs::remove_all(card);
}

} // namespace
