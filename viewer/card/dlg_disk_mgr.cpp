/*
 * Runs the frameless card manager. The constructor builds the tab strip, the three pages as the
 * strip's children laid out below its captions, and a skinned close button, then links the format
 * page to this dialog and to the play-list page. Only one page is visible at a time: current_page_
 * tracks it and OnTabSelChange swaps it. Every way of closing or accepting passes through
 * RefuseWhileChecking while the check page's worker runs. Accepting on the play-list tab hands the
 * ticked rows to the target and records the selected drive and tab.
 */
#include "dlg_disk_mgr.h"

#include "colorref_qt.h"
#include "dlg_format.h"
#include "page_chk_disk.h"
#include "page_play_list.h"
#include "skin_button.h"
#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"
#include "white_tab_ctrl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

namespace {

// Height of the title font's character cell, in pixels.
constexpr int kTitleFontHeight = 18;

} // namespace

CDlgDiskMgr::CDlgDiskMgr(card::PlayListTarget* target, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), target_(target) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));
    setWindowTitle(QStringLiteral(TREVIK_MODEL_NAME));
    setFixedSize(dialog_units_x(340), dialog_units_y(418));

    auto* ok = new QPushButton(language_qtext("IDS_CAPTION_OK2"), this);
    ok->setObjectName(QString::number(kOkButtonId));
    ok->setGeometry(dialog_rect(229, 402, 50, 14));
    auto* cancel = new QPushButton(language_qtext("IDS_CAPTION_CANCEL2"), this);
    cancel->setObjectName(QString::number(kCancelButtonId));
    cancel->setGeometry(dialog_rect(283, 402, 50, 14));
    connect(ok, &QPushButton::clicked, this, &CDlgDiskMgr::OnOkButton);
    connect(cancel, &QPushButton::clicked, this, &CDlgDiskMgr::reject);

    // The cell height of a LOGFONT of 18 holds about 16 pixels of em.
    title_font_.setPixelSize(kTitleFontHeight * 7 / 8);

    tabs_ = new skin::CWhiteTabCtrl(this);
    tabs_->setObjectName(QString::number(kTabStripId));
    tabs_->setGeometry(dialog_rect(7, 17, 326, 369));
    // The pages are sized from the strip's pixel size, after dialog_rect has converted the dialog
    // units.
    const int w = tabs_->width();
    const int h = tabs_->height();

    const char* captions[] = {"IDS_CAPTION_LIST", "IDS_CAPTION_DISK_FORMAT_SD", "IDS_CAPTION_DISK_CHECK"};
    for (int tab = 0; tab < 3; ++tab) {
        // The tab strip only switches captions; the pages are its children, placed by the dialog.
        tabs_->addTab(new QWidget, language_qtext(captions[tab]));
        QWidget* page = nullptr;
        if (tab == kPlayListTab) {
            play_list_ = new CPagePlayList(tabs_); // scans the card
            page = play_list_;
        } else if (tab == kFormatTab) {
            format_page_ = new CDlgFormat(tabs_); // lists the FAT32 drives
            format_page_->SetDiskMgr(this);
            page = format_page_;
        } else {
            check_page_ = new CPageChkDisk(tabs_);
            page = check_page_;
        }
        // Each page sits 5 pixels in from the left and 25 down, below the captions, leaving 5
        // pixels of margin on the right and at the bottom.
        page->setGeometry(5, 25, w - 10, h - 30);
        // The final hide() marks each page as explicitly hidden, so showing the dialog does not
        // show all three pages; only the current page is shown again.
        page->show();
        page->hide();
    }
    // The index is set before currentChanged is connected, so OnTabSelChange does not run here and
    // the first page is shown by hand.
    tabs_->setCurrentIndex(kPlayListTab);
    play_list_->show();
    play_list_->raise();
    current_page_ = play_list_;
    tabs_->SetBandStart(kTabBandStart);
    connect(tabs_, &QTabWidget::currentChanged, this, &CDlgDiskMgr::OnTabSelChange);

    close_ = new skin::CxSkinButton(skin::ButtonKind::Push, this);
    close_->setObjectName(QString::number(kCloseButtonId));
    close_->SetSkin(136, 137, 138, 0);
    // A 17-pixel button, 3 pixels from the top and with its right edge 3 pixels inside the frame,
    // sits within the 23-pixel title band.
    close_->setGeometry(width() - 20, 3, 17, 17);
    connect(close_, &QAbstractButton::clicked, this, &CDlgDiskMgr::OnCloseButton);
    // With this link the format page can forward drive changes to the play-list page.
    format_page_->SetPlayListPage(play_list_);
    // OK is the first control made; without this it would hold the focus when the dialog opens.
    FocusIntoPage(play_list_);
}

void CDlgDiskMgr::FocusIntoPage(QWidget* page) {
    // The walk stops when it wraps back to the page or leaves the page's subtree, so focus never
    // lands on OK or Cancel; a page with no focusable child leaves the focus unchanged.
    for (QWidget* w = page->nextInFocusChain(); w != nullptr && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w))
            break;
        // isHidden is used rather than isVisible because, during the constructor, the dialog
        // itself is not yet visible.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

CDlgDiskMgr::~CDlgDiskMgr() = default;

bool CDlgDiskMgr::CheckRunning() const {
    return check_page_ != nullptr && check_page_->Running();
}

QString CDlgDiskMgr::FormattedDrive() const {
    return format_page_ != nullptr ? format_page_->FormattedDrive() : QString();
}

bool CDlgDiskMgr::RefuseWhileChecking() {
    if (check_page_ != nullptr && CheckRunning()) {
        message_box_localized(language_qtext("IDS_CAPTION_DISK_SD_CHECKING"), QMessageBox::Critical,
                              QMessageBox::Ok, this);
        return true;
    }
    return false;
}

void CDlgDiskMgr::reject() {
    if (RefuseWhileChecking()) {
        return;
    }
    QDialog::reject();
}

void CDlgDiskMgr::OnCloseButton() {
    reject();
}

// Returns 1 whether or not the dialog closed; a running check keeps it open.
int CDlgDiskMgr::OnCloseRequest() {
    reject();
    return 1;
}

void CDlgDiskMgr::OnOkButton() {
    if (RefuseWhileChecking()) {
        return;
    }
    // Only the play-list tab hands over rows and sets the drive; OK on any other tab just records
    // the tab index.
    if (current_page_ == play_list_ && play_list_ != nullptr) {
        if (target_ != nullptr) {
            card::hand_over_checked_rows(play_list_->Rows(), *target_);
        }
        selected_drive_ = play_list_->SelectedDriveText();
    }
    selected_tab_ = tabs_->currentIndex();
    accept();
}

void CDlgDiskMgr::OnTabSelChange(int tab) {
    // The old page is hidden first, so a tab outside 0 to 2 or a missing page leaves no page
    // shown.
    if (current_page_ != nullptr) {
        current_page_->hide();
        current_page_ = nullptr;
    }
    QWidget* pages[] = {play_list_, format_page_, check_page_};
    if (tab >= 0 && tab < 3 && pages[tab] != nullptr) {
        current_page_ = pages[tab];
        current_page_->show();
        current_page_->raise();
        FocusIntoPage(current_page_);
    }
}

void CDlgDiskMgr::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int h = height();
    // A dark band kTitleBandHeight pixels high spans the full width; below it the surface is
    // filled white inside a one-pixel black frame drawn as a closed polyline.
    p.fillRect(QRect(0, 0, w, kTitleBandHeight), skin::colorref_color(kTitleBandColor));
    p.fillRect(QRect(1, kTitleBandHeight, w - 2, h - kTitleBandHeight - 1), Qt::white);
    p.setPen(QPen(Qt::black, 1));
    const QPoint outline[] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}, {0, 0}};
    p.drawPolyline(outline, 5);
    p.setPen(Qt::white);
    p.setFont(title_font_);
    p.drawText(QRect(QPoint(9, 4), QPoint(499, 21)), Qt::AlignLeft | Qt::AlignTop,
               language_qtext("IDS_CAPTION_TOOLTIP_DISK"));
}

void CDlgDiskMgr::mousePressEvent(QMouseEvent* e) {
    // A press anywhere on the dialog's own surface moves the window, as on a caption bar.
    if (e->button() == Qt::LeftButton && windowHandle() != nullptr) {
        windowHandle()->startSystemMove();
    }
    QDialog::mousePressEvent(e);
}

void CDlgDiskMgr::keyPressEvent(QKeyEvent* e) {
    // Return and keypad Enter are swallowed before QDialog, which would otherwise press the
    // default or focused button; Escape still reaches QDialog and so reject().
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}
