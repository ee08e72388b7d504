/*
 * Builds the check page and, on a worker thread, runs a volume check on the card chosen in the
 * drive box. OnStartCheck turns away a running check, an empty drive list and a card without a
 * file system; StartWorker then packs the choices into a Job for CheckWorker. The worker never
 * touches a control: progress, output lines and the end of the check return through Post to the
 * page's thread, where OnCheckDone stops the worker. drive_letters_ matches the drive box entry
 * for entry, and the box's index picks the letter.
 */
#include "page_chk_disk.h"

#include "card_check.h"
#include "card_format.h"
#include "drive_requests.h"
#include "platform/drives/drive_table.h"
#include "udisks_tools.h"
#include "viewer/dlg_progress.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

// Each control is placed in dialog units, and its object name is its id as a number.
CPageChkDisk::CPageChkDisk(QWidget* parent) : QWidget(parent), checker_(card::make_card_checker()) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));

    auto* description = new QLabel(language_qtext("IDS_CAPTION_DISK_CHECK_DESCRIPTION"), this);
    description->setObjectName(QString::number(kDescriptionId));
    description->setWordWrap(true);
    description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    description->setGeometry(dialog_rect(10, 15, 295, 29));
    fix_errors_ = new QCheckBox(language_qtext("IDS_CAPTION_DISK_CHECK_ERROR_NONMICRO"), this);
    fix_errors_->setObjectName(QString::number(kFixErrorsId));
    fix_errors_->setGeometry(dialog_rect(11, 56, 288, 10));
    bad_sectors_ = new QCheckBox(language_qtext("IDS_CAPTION_DISK_CHECK_BADSECTOR_NONMICRO"), this);
    bad_sectors_->setObjectName(QString::number(kBadSectorsId));
    bad_sectors_->setGeometry(dialog_rect(11, 75, 288, 10));
    auto* drive_label = new QLabel(language_qtext("IDS_CAPTION_DISK_CHECK_DRIVE"), this);
    drive_label->setObjectName(QString::number(kDriveLabelId));
    drive_label->setGeometry(dialog_rect(11, 103, 67, 8));
    drive_box_ = new QComboBox(this);
    drive_box_->setObjectName(QString::number(kDriveBoxId));
    // The rect's 30 units are the open list's height; the closed box keeps the rect's position and
    // width but is made 12 units high.
    const QRect box = dialog_rect(104, 99, 87, 30);
    drive_box_->setGeometry(box.x(), box.y(), box.width(), dialog_units_y(12));
    auto* start = new QPushButton(language_qtext("IDS_CAPTION_DISK_CHECK_START"), this);
    start->setObjectName(QString::number(kStartId));
    start->setGeometry(dialog_rect(242, 99, 63, 14));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QString::number(kProgressId));
    progress_->setGeometry(dialog_rect(5, 128, 305, 16));
    progress_->setTextVisible(false);
    output_ = new QListWidget(this);
    output_->setObjectName(QString::number(kOutputId));
    output_->setGeometry(dialog_rect(5, 155, 305, 164));
    output_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The list has no room sideways: a reason longer than its width wraps, so that it is read whole.
    output_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    output_->setWordWrap(true);
    output_->setTextElideMode(Qt::ElideNone);
    output_->setResizeMode(QListView::Adjust);
    connect(start, &QPushButton::clicked, this, &CPageChkDisk::OnStartCheck);

    progress_->setRange(0, 100);
    progress_->setValue(0);
    fix_errors_->setChecked(true);
    // fill_card_drive_box fills the box and drive_letters_ in step, and drive_letters_'s size is
    // the drive count. Cards without a file system also go into raw_letters_.
    for (const plat::Drive& d : fill_card_drive_box(*drive_box_, drive_letters_))
        if (d.raw())
            raw_letters_.push_back(d.letter);
    drive_count_ = static_cast<int>(drive_letters_.size());
}

CPageChkDisk::~CPageChkDisk() {
    // The destructor body runs before any member is destroyed, so the worker is stopped while
    // checker_ and the controls still exist.
    StopWorker();
}

void CPageChkDisk::SetChecker(std::shared_ptr<card::VolumeChecker> checker) {
    checker_ = std::move(checker);
}

template <typename F> void CPageChkDisk::Post(F f) {
    // A queued call runs f later on the thread that owns the page, from its event loop, so the
    // worker never uses a widget directly. Each f captures this.
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

void CPageChkDisk::OnStartCheck() {
    // A click while a check runs does nothing.
    if (worker_.Running())
        return;
    if (drive_count_ == 0) {
        // Nothing to check: answered as the format page answers it.
        message_box_localized(language_qtext("IDS_CAPTION_DISK_SD_FAIL_NONMICRO"), QMessageBox::Critical,
                              QMessageBox::Ok, window());
        return;
    }
    // currentIndex is -1 when nothing is chosen; it is clamped to 0, the first letter.
    const char letter = drive_letters_[static_cast<std::size_t>(std::max(0, drive_box_->currentIndex()))];
    if (raw_letters_.find(letter) != std::string::npos) {
        // Listed so that the user learns why it cannot be checked, rather than missing it.
        output_->clear();
        progress_->setValue(0);
        // AddOutputLine splits this text at the newline into two list entries.
        AddOutputLine(std::string("The card in ") + letter +
                      ": has no file system to check (RAW): it holds no recordings.\nFormatting it on the "
                      "format tab makes it usable.");
        return;
    }
    StartWorker();
}

void CPageChkDisk::StartWorker() {
    // Only the last check's lines stay.
    output_->clear();
    // The choices are copied on the page's thread, so the worker reads no check box.
    Job job;
    const int index = std::max(0, drive_box_->currentIndex());
    job.letter = drive_letters_[static_cast<std::size_t>(index)];
    job.correct_errors = fix_errors_->isChecked();
    job.scan = bad_sectors_->isChecked();
    // The job is captured by value; CheckWorker runs on the worker's thread.
    worker_.Start([this, job] { CheckWorker(job); });
}

void CPageChkDisk::StopWorker() {
    worker_.Stop();
}

void CPageChkDisk::CheckWorker(Job job) {
    // The drive table is read again on the worker, so a card removed since the box was filled is
    // found missing here.
    const std::optional<plat::Drive> drive = plat::drive_table().find(job.letter);
    // A card that nothing mounted is checked as it is and left unmounted.
    card::CheckRequest request = drive ? card::check_request_for(*drive) : card::CheckRequest();
    if (!drive)
        request.file_system = "FAT32";
    request.correct_errors = job.correct_errors;
    request.scan = job.scan;
    // The loop runs until Wait returns 0. A timeout sleeps 100 ms and asks again; any other result
    // runs one check, posts its end, and then waits up to 500 ms.
    int r = worker_.Wait(std::chrono::milliseconds(0));
    while (r != 0) {
        if (r == plat::kWaitTimeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            bool ok = false;
            if (!drive) {
                Post([this] { AddOutputLine("The drive is gone."); });
            } else {
                // Check blocks this thread; its progress values and each output line are posted to
                // the page as they come.
                ok = checker_->Check(
                    request, [this](int p) { Post([this, p] { progress_->setValue(p); }); },
                    [this](const std::string& line) { Post([this, line] { AddOutputLine(line); }); });
            }
            // Queued after every progress and line post from this thread, so it runs after them.
            // The list is complete when OnCheckDone stops the worker, and a failed check leaves
            // the bar at its last value.
            Post([this, ok] {
                if (ok)
                    progress_->setValue(100);
                OnCheckDone();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r = worker_.Wait(std::chrono::milliseconds(500));
    }
}

void CPageChkDisk::AddOutputLine(const std::string& text) {
    // One entry per line of the text; the whole line is also its tool tip.
    for (const QString& line : QString::fromLocal8Bit(text.c_str()).split('\n')) {
        auto* item = new QListWidgetItem(line, output_);
        item->setToolTip(line);
    }
}

int CPageChkDisk::OnCheckDone() {
    // Runs on the page's thread from the posted end of a check; it always returns 1.
    StopWorker();
    return 1;
}

void CPageChkDisk::paintEvent(QPaintEvent*) {
    // The page is painted white under its controls.
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
}
