/*
 * Builds the update checker's about box with a fixed size and positions in dialog units. It holds
 * an icon label named kIconName, the version text and an OK button that accepts the dialog.
 */
#include "updater/about_dlg.h"
#include "viewer/ui_helpers.h"

#include "pictures.h"
#include "viewer/dlg_progress.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    use_dialog_font(*this);
    // "About Ombrel" and "Ombrel, version 1.0" with an "OK" button, in the program's own Korean.
    setWindowTitle(QString::fromUtf8("Ombrel 정보"));
    // The size is fixed, so the layout set with dialog_rect never reflows.
    setFixedSize(dialog_units_x(170), dialog_units_y(62));
    setWindowIcon(pictures::load_pixmap(162));
    auto* icon = new QLabel(this);
    icon->setObjectName(kIconName);
    icon->setPixmap(pictures::load_pixmap(kIconId));
    icon->setGeometry(dialog_rect(14, 14, 21, 20));
    auto* text = new QLabel(QString::fromUtf8("Ombrel, 버전 1.0"), this);
    text->setGeometry(dialog_rect(42, 14, 114, 8));
    auto* ok = new QPushButton(QString::fromUtf8("확인"), this);
    ok->setObjectName("1");
    ok->setGeometry(dialog_rect(113, 41, 50, 14));
    // Enter also accepts.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
