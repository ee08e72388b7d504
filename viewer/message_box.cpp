#include "viewer/message_box.h"

#include "platform/folders/user_folders.h"
#include "viewer/language.h"
#include "viewer/model_names.h"
#include "viewer/test_log.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QTextStream>

namespace {

// Room beside the title for the window manager's icon and buttons (with a generous margin).
constexpr int kTitleBarRoom = 160;

// A box sizes itself to its text and buttons when shown, so a short one would cut its title: a
// blank row as wide as the title (bold, as title bars draw it) keeps the box wide enough.
void keep_title_whole(QMessageBox& box) {
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid == nullptr)
        return;
    QFont bold = box.font();
    bold.setBold(true);
    const int width = QFontMetrics(bold).horizontalAdvance(box.windowTitle()) + kTitleBarRoom;
    // The layout owns the spacer.
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

std::unique_ptr<QMessageBox> build_box(const QString& text, QMessageBox::Icon icon,
                                       QMessageBox::StandardButtons buttons, const QString& ok_text,
                                       const QString& cancel_text, QWidget* parent) {
    auto box = std::make_unique<QMessageBox>(icon, QString::fromStdString(kModelName), text, buttons, parent);
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->setText(ok_text);
    if (QAbstractButton* cancel = box->button(QMessageBox::Cancel))
        cancel->setText(cancel_text);
    keep_title_whole(*box);
    return box;
}

QMessageBox::StandardButton run(QMessageBox& box) {
    if (test_log_enabled()) {
        QStringList labels;
        for (QAbstractButton* b : box.buttons())
            labels << b->text();
        test_log("message_box: " + box.text() + " [" + labels.join("|") + "]");
        // A notice with OK alone decides nothing, so a logged run goes on without a click. A box
        // that asks (format, defaults, install) always waits for its user: nothing outside the
        // program may answer a question that deletes or overwrites.
        if (box.buttons().size() == 1 && box.button(QMessageBox::Ok) != nullptr)
            return QMessageBox::Ok;
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

std::unique_ptr<QMessageBox> make_localized_message_box(const QString& text, QMessageBox::Icon icon,
                                                        QMessageBox::StandardButtons buttons,
                                                        QWidget* parent) {
    return build_box(text, icon, buttons, QString::fromStdString(language_text("IDS_CAPTION_OK")),
                     QString::fromStdString(language_text("IDS_CAPTION_CANCEL")), parent);
}

QMessageBox::StandardButton message_box_localized(const QString& text, QMessageBox::Icon icon,
                                                  QMessageBox::StandardButtons buttons, QWidget* parent) {
    auto box = make_localized_message_box(text, icon, buttons, parent);
    return run(*box);
}

QMessageBox::StandardButton message_box_with_texts(const QString& text, QMessageBox::Icon icon,
                                                   QMessageBox::StandardButtons buttons,
                                                   const QString& ok_text, const QString& cancel_text,
                                                   QWidget* parent) {
    auto box = build_box(text, icon, buttons, ok_text, cancel_text, parent);
    return run(*box);
}

bool stop_without_user_folders() {
    std::optional<std::string> problem = plat::user_folder_problem();
    if (!problem)
        return false;
    const QString text = QString::fromStdString(kModelName) +
                         " keeps its files only in folders of your own, and none was found: " +
                         QString::fromStdString(*problem) +
                         ".\n\nSet HOME to your home folder (and XDG_CONFIG_HOME, XDG_DATA_HOME and "
                         "XDG_CACHE_HOME, where set, to folders of yours) and start it again.";
    QTextStream(stderr) << text << "\n";
    message_box_with_texts(text, QMessageBox::Critical, QMessageBox::Ok, "OK", "Cancel");
    return true;
}
