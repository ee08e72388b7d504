/*
 * Runs the two test commands for the main dialog: a click is deferred to the event loop and aimed
 * at whichever window is modal when it runs, and a report writes one test-log line with the open
 * dialog's tab and button texts and four colour samples of the player's control window.
 */
#include "viewer/test_commands.h"

#include "viewer/lumeo_dlg.h"
#include "viewer/test_log.h"
#include "viewer/zenvo_player.h"

#include "skin_button.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QTabBar>
#include <QTimer>

namespace {

QString modal_texts(const QWidget& window) {
    QStringList texts;
    // findChildren searches all descendants, so tabs and buttons of nested pages count too; tab
    // texts come first, then the non-empty button texts.
    for (const QTabBar* tabs : window.findChildren<QTabBar*>())
        for (int i = 0; i < tabs->count(); ++i)
            texts << tabs->tabText(i);
    for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->text().isEmpty())
            texts << button->text();
    return texts.join('|');
}

QString player_tiles(CLumeoDlg& dlg) {
    QWidget* control = dlg.Player() != nullptr ? dlg.Player()->ControlWindow() : nullptr;
    if (control == nullptr)
        return QStringLiteral("none");
    const QImage image = control->grab().toImage();
    QStringList tiles;
    for (int tile = 0; tile < 4; ++tile) {
        // Samples the centre of each quadrant, with tiles 0 and 1 on top and 2 and 3 below: for a
        // 200 by 100 image, tile 1 reads (150, 25).
        const int x = (tile % 2) * image.width() / 2 + image.width() / 4;
        const int y = (tile / 2) * image.height() / 2 + image.height() / 4;
        tiles << QColor(image.pixel(x, y)).name();
    }
    return "tiles " + tiles.join(' ');
}

} // namespace

bool run_test_command(CLumeoDlg& dlg, const QString& command) {
    if (command.startsWith(QLatin1String("click "))) {
        const QString id = command.mid(6).trimmed();
        // After the channel's answer: the press may open a dialog of its own, whose loop must not
        // hold the answer back.
        QTimer::singleShot(0, &dlg, [&dlg, id] {
            // The modal window is looked up when the timer fires, not when the command arrived; in
            // a modal dialog the id is an object name, in the main dialog a control number.
            QWidget* window = QApplication::activeModalWidget();
            QAbstractButton* button = nullptr;
            if (window != nullptr && window != &dlg)
                button = window->findChild<QAbstractButton*>(id);
            else
                button = dlg.Button(id.toInt());
            // Logged before the click, because click() may run a dialog's loop and not return
            // until that dialog closes.
            test_log("clicked " + id + (button != nullptr ? QString() : QStringLiteral(": no such button")));
            if (button != nullptr)
                button->click();
        });
        return true;
    }
    if (command == QLatin1String("report")) {
        const QWidget* window = QApplication::activeModalWidget();
        const bool dialog = window != nullptr && window != &dlg;
        test_log("report: modal " +
                 (dialog ? window->objectName() + " texts " + modal_texts(*window) : QStringLiteral("none")) +
                 " | player " + player_tiles(dlg));
        return true;
    }
    return false;
}
