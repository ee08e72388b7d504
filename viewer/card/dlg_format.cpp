/*
 * Builds the format page: a notice, a drive drop-down filled from the card drives, and a start
 * button. Starting first checks that no disk check runs and that a drive exists, then opens
 * CDlgFormatOption for the chosen letter with the shared formatter. Drive changes reported back
 * from the options dialog are passed on to the play-list page through a queued call.
 */
#include "dlg_format.h"

#include "card_format.h"
#include "card_worker.h"
#include "dlg_disk_mgr.h"
#include "dlg_format_option.h"
#include "page_play_list.h"
#include "platform/drives/drive.h"
#include "udisks_tools.h"
#include "viewer/dlg_progress.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

// The formatter is made once and shared with every options dialog this page opens.
CDlgFormat::CDlgFormat(QWidget* parent) : QWidget(parent), formatter_(card::make_card_formatter()) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));

    auto* notice = new QLabel(language_qtext("IDS_CAPTION_DISK_FORMAT_NOTIFY_1_NONMICRO"), this);
    notice->setObjectName(QString::number(kNoticeId));
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notice->setGeometry(dialog_rect(14, 51, 247, 44));
    auto* label = new QLabel(language_qtext("IDS_CAPTION_DISK_FORMAT_DRIVE"), this);
    label->setObjectName(QString::number(kDriveLabelId));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setGeometry(dialog_rect(27, 123, 82, 23));
    drive_box_ = new QComboBox(this);
    drive_box_->setObjectName(QString::number(kDriveBoxId));
    // A drop-down's template height includes its list; the closed box is one line high.
    const QRect box = dialog_rect(137, 121, 119, 30);
    // Only x, y and width come from the template; the height is 12 dialog units.
    drive_box_->setGeometry(box.x(), box.y(), box.width(), dialog_units_y(12));
    auto* start = new QPushButton(language_qtext("IDS_CAPTION_DISK_FORMAT_START"), this);
    start->setObjectName(QString::number(kStartId));
    start->setGeometry(dialog_rect(89, 222, 96, 21));
    connect(start, &QPushButton::clicked, this, &CDlgFormat::OnStartFormat);

    // A card without a file system is offered too: formatting is what makes it usable.
    fill_card_drive_box(*drive_box_, drive_letters_);
    // OnStartFormat indexes drive_letters_ by the box's row, so the letters and the rows are used
    // as parallel lists.
    drive_count_ = static_cast<int>(drive_letters_.size());
    if (drive_count_ == 0) {
        // Told once the card manager runs, so that the message stands over it.
        QTimer::singleShot(0, this, &CDlgFormat::ReportNoDrive);
    }
}

CDlgFormat::~CDlgFormat() = default;

void CDlgFormat::ReportNoDrive() {
    message_box_localized(language_qtext("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"), QMessageBox::Critical,
                          QMessageBox::Ok, window());
    if (disk_mgr_ != nullptr)
        QMetaObject::invokeMethod(disk_mgr_, "OnCloseRequest", Qt::QueuedConnection);
}

void CDlgFormat::OnStartFormat() {
    if (disk_mgr_ != nullptr && disk_mgr_->CheckRunning()) {
        message_box_localized(language_qtext("IDS_CAPTION_DISK_SD_CHECKING"), QMessageBox::Critical,
                              QMessageBox::Ok, window());
        return;
    }
    if (drive_count_ == 0) {
        message_box_localized(language_qtext("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"), QMessageBox::Critical,
                              QMessageBox::Ok, window());
        return;
    }
    // currentIndex is -1 when nothing is selected, so it is clamped to row 0; for example, letters
    // "EF" with row 1 give "F:".
    const int index = std::max(0, drive_box_->currentIndex());
    const QString drive = QString(QChar(drive_letters_[static_cast<std::size_t>(index)])) + ":";
    CDlgFormatOption option(drive, this, formatter_, window());
    // Recorded before the options dialog runs, so FormattedDrive reports this drive even if that
    // dialog is cancelled.
    formatted_drive_ = drive;
    if (run_option_dialog)
        run_option_dialog(option);
    else
        option.exec();
}

int CDlgFormat::OnDrivesChanged() {
    if (play_list_ != nullptr)
        QMetaObject::invokeMethod(play_list_, "OnDrivesChanged", Qt::QueuedConnection);
    return 0;
}

void CDlgFormat::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}
