/*
 * Runs the format dialog for one card drive. The constructor lays out captions, read-only fact
 * boxes, the label edit, the quick-format box, the bar and two buttons, and each control is found
 * again later by its numeric object name. Start checks the label first. A worker then finds where
 * the card's settings are and hands the result back through found_, guarded by found_mutex_, and a
 * queued call. The question follows on the window's thread, and after it either a format worker or
 * a release worker runs. Results, progress and re-read drive facts all come back as queued calls,
 * and closing_ makes late ones do nothing once the dialog is going.
 */
#include "dlg_format_option.h"

#include "card_error.h"
#include "card_format.h"
#include "dlg_format.h"
#include "fat_label.h"
#include "format_job.h"
#include "platform/drives/drive_table.h"
#include "setup_ini.h"
#include "viewer/dlg_progress.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// Makes a read-only box whose object name is its numeric id, so that ShowFacts and EnableControls
// can find it again through findChild.
QLineEdit* read_only_edit(QWidget* parent, int id, const QRect& rect) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setReadOnly(true);
    edit->setGeometry(rect);
    return edit;
}

} // namespace

CDlgFormatOption::CDlgFormatOption(const QString& drive_text, CDlgFormat* owner,
                                   std::shared_ptr<card::VolumeFormatter> formatter, QWidget* parent)
    : QDialog(parent), drive_text_(drive_text), owner_(owner), formatter_(std::move(formatter)) {
    use_dialog_font(*this);
    setObjectName(QString::number(kTemplateId));
    setFixedSize(dialog_units_x(250), dialog_units_y(217));

    const struct {
        int id;
        const char* key;
        QRect rect;
    } statics[] = {
        // Wider than the template's 82 units, up to the edit boxes, so that "Allocation unit after
        // format" fits.
        {1055, "IDS_CAPTION_DISK_SPACE", dialog_rect(18, 14, 87, 8)},
        {1056, "IDS_CAPTION_DISK_FILESYSTEM", dialog_rect(18, 42, 87, 8)},
        {1057, "IDS_CAPTION_DISK_CLUSTERSIZE_NOW", dialog_rect(18, 70, 87, 8)},
        {1058, "IDS_CAPTION_DISK_CLUSTERSIZE_NEW", dialog_rect(18, 98, 87, 8)},
        {1059, "IDS_CAPTION_DISK_LABEL", dialog_rect(18, 126, 87, 8)},
    };
    // Each caption takes its text from the language table by key and its id as object name. The
    // dialog owns every label as its parent.
    for (const auto& s : statics) {
        auto* label = new QLabel(language_qtext(s.key), this);
        label->setObjectName(QString::number(s.id));
        label->setGeometry(s.rect);
    }
    read_only_edit(this, kCapacityId, dialog_rect(107, 12, 131, 14));
    read_only_edit(this, kFileSystemId, dialog_rect(107, 40, 131, 14));
    read_only_edit(this, kClusterNowId, dialog_rect(107, 68, 131, 14));
    read_only_edit(this, kClusterNewId, dialog_rect(107, 96, 131, 14));
    label_ = new QLineEdit(this);
    label_->setObjectName(QString::number(kLabelId));
    label_->setGeometry(dialog_rect(107, 124, 131, 14));
    // Ten characters can be typed here, but LabelToFormat passes on only the first nine.
    label_->setMaxLength(10);
    quick_ = new QCheckBox(language_qtext("IDS_CAPTION_DISK_QUICK_FORMAT"), this);
    quick_->setObjectName(QString::number(kQuickId));
    quick_->setGeometry(dialog_rect(16, 146, 196, 10));
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QString::number(kProgressId));
    progress_->setGeometry(dialog_rect(10, 166, 229, 20));
    progress_->setTextVisible(false);
    start_ = new QPushButton(language_qtext("IDS_CAPTION_DISK_START"), this);
    start_->setObjectName(QString::number(kStartId));
    start_->setGeometry(dialog_rect(140, 199, 50, 14));
    // As the default button, Start is what Enter presses.
    start_->setDefault(true);
    auto* close = new QPushButton(language_qtext("IDS_CAPTION_CLOSE"), this);
    close->setObjectName(QString::number(kCloseId));
    close->setGeometry(dialog_rect(194, 199, 50, 14));
    connect(start_, &QPushButton::clicked, this, &CDlgFormatOption::OnStart);
    // Close goes through reject, which refuses to close while the worker runs.
    connect(close, &QPushButton::clicked, this, &CDlgFormatOption::reject);

    OnInitDialog();
}

CDlgFormatOption::~CDlgFormatOption() {
    // closing_ is raised before the worker is stopped, so that any queued result still served
    // afterwards asks and shows nothing.
    closing_ = true;
    StopWorker();
    // The worker may have mounted the card to read its settings after the last queued call was
    // served: that call goes with the dialog, so the card is released here.
    if (const std::optional<Found> found = TakeFound(); found && found->drive && found->source)
        card::release_settings_source(*found->drive, *found->source, *formatter_, nullptr);
}

// std::exchange hands out found_ and leaves it empty in one locked step, so the queued call and
// the destructor never both get the same source. Whichever takes it is the one that must release a
// card mounted only for reading.
std::optional<CDlgFormatOption::Found> CDlgFormatOption::TakeFound() {
    std::lock_guard lock(found_mutex_);
    return std::exchange(found_, std::nullopt);
}

// The functor is queued to this object, so it runs later in the dialog thread's event loop, not on
// the worker that posts it.
template <typename F> void CDlgFormatOption::Post(F f) {
    QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

// The drive is looked up by the first character of drive_text_, for example 'E' for "E:", or 0
// when the text is empty. An unknown drive shows only the default label, and the bar and quick box
// keep their defaults.
void CDlgFormatOption::OnInitDialog() {
    setWindowTitle(language_qtext("IDS_CAPTION_DISK_FORMAT") + " " + drive_text_);
    const std::optional<plat::Drive> drive =
        plat::drive_table().find(drive_text_.isEmpty() ? 0 : drive_text_[0].toLatin1());
    label_->setText(QString::fromLatin1(card::kDefaultLabel));
    if (!drive)
        return;
    const card::VolumeFacts facts = DriveFacts(*drive);
    ShowFacts(facts);
    label_->setText(QString::fromLatin1(card::kDefaultLabel));
    // Without a known size, none of the 32 GB flag, the quick tick or the bar's range is set.
    if (!facts.total_bytes)
        return;
    over_32_gb_ = card::over_32_gb(*facts.total_bytes);
    quick_->setChecked(true);
    progress_->setRange(0, 100);
}

// A mounted drive is read through its root folder. Otherwise only the file system and size held by
// the table are reported, and no cluster size is filled in.
card::VolumeFacts CDlgFormatOption::DriveFacts(const plat::Drive& drive) {
    if (drive.mounted())
        return card::read_volume_facts(drive.root, drive.file_system);
    // No volume to ask: the card's own size, and no clusters.
    card::VolumeFacts facts;
    facts.file_system = drive.file_system;
    facts.total_bytes = drive.size_bytes;
    return facts;
}

void CDlgFormatOption::ShowFacts(const card::VolumeFacts& facts) {
    // The boxes are searched by object name on each call. All four ids used here are made in the
    // constructor.
    auto edit = [this](int id) { return findChild<QLineEdit*>(QString::number(id)); };
    edit(kFileSystemId)->setText(QString::fromStdString(facts.file_system));
    edit(kClusterNowId)
        ->setText(facts.cluster_bytes ? QString::fromStdString(card::cluster_text(facts.cluster_bytes))
                                      : QString());
    // ntfs_ is const false, so this box always shows 32 KB.
    edit(kClusterNewId)->setText(ntfs_ ? "4 KB" : "32 KB");
    // When the size is unknown, the capacity box keeps whatever it showed before.
    if (facts.total_bytes)
        edit(kCapacityId)->setText(QString::fromStdString(card::capacity_text(*facts.total_bytes)));
}

void CDlgFormatOption::SetProgress(int position) {
    progress_->setValue(position);
}

std::string CDlgFormatOption::LabelToFormat() const {
    // At most nine typed characters go to card::format_label. Its UTF-16 result comes back as
    // UTF-8 for plan_fat_label and the job.
    const QString typed = label_->text().left(9);
    return QString::fromStdU16String(card::format_label(typed.toStdU16String())).toStdString();
}

void CDlgFormatOption::OnStart() {
    // A second press while a worker runs does nothing.
    if (worker_.Running())
        return;
    // A label the volume cannot hold is refused before the card is touched.
    std::string why;
    const std::string label = LabelToFormat();
    if (!card::plan_fat_label(label, &why)) {
        message_box_localized(
            QString("The label \"%1\" cannot be written to the card.\n%2\nNothing on the card "
                    "was changed.")
                .arg(QString::fromStdString(label), QString::fromStdString(card::as_sentence(why))),
            QMessageBox::Critical, QMessageBox::Ok, this);
        return;
    }
    // Where the card's settings are is found off the window's thread: a card with a file system
    // that nothing mounted is mounted through the disk service first, which may wait for polkit. The
    // bar runs meanwhile; the question follows.
    const char letter = drive_text_.isEmpty() ? 0 : drive_text_[0].toLatin1();
    EnableControls(false);
    // A range of 0 to 0 makes the bar show a busy indicator until OnSettingsFound sets 0 to 100
    // again.
    progress_->setRange(0, 0);
    // Only the letter is captured, so the worker reads no widget.
    worker_.Start([this, letter] { PrepareWorker(letter); });
}

void CDlgFormatOption::PrepareWorker(char letter) {
    // The table is searched again on the worker, so a card removed since the dialog opened gives a
    // nullopt drive and no source.
    const std::optional<plat::Drive> drive = plat::drive_table().find(letter);
    std::optional<card::SettingsSource> source;
    if (drive)
        source = card::find_settings_source(*drive, *formatter_);
    {
        std::lock_guard lock(found_mutex_);
        // found_ is stored before the post, so that if the dialog goes before the queued call
        // runs, the destructor still finds the source and releases it.
        found_ = Found{drive, source};
    }
    Post([this] {
        if (const std::optional<Found> found = TakeFound())
            OnSettingsFound(found->drive, found->source);
    });
}

void CDlgFormatOption::OnSettingsFound(const std::optional<plat::Drive>& drive,
                                       const std::optional<card::SettingsSource>& source) {
    if (closing_) {
        // Nobody to ask: a card mounted only to be read is left unmounted, as it was.
        if (drive && source)
            card::release_settings_source(*drive, *source, *formatter_, nullptr);
        return;
    }
    // The prepare worker is done by now, and stopping it frees worker_ for the next Start.
    StopWorker();
    progress_->setRange(0, 100);
    progress_->setValue(0);
    // The loss sentence goes between the two fixed warning parts only when the source reports one.
    const std::string loss = source ? card::settings_loss_warning(*source) : std::string();
    QString text = language_qtext("IDS_CAPTION_DISK_FORMAT_WARNING_1") + "\n";
    if (!loss.empty())
        text += QString::fromStdString(loss) + "\n";
    text += language_qtext("IDS_CAPTION_DISK_FORMAT_WARNING_2");
    if (message_box_localized(text, QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel, this) !=
        QMessageBox::Ok) {
        // Only a card this program mounted in order to read is unmounted again, and off the
        // window's thread like the mount. The controls come back when ReleaseWorker's queued call
        // runs.
        if (drive && source && source->mounted_here) {
            // These are copies because the lambda outlives the references passed in.
            const plat::Drive card = *drive;
            const card::SettingsSource read = *source;
            worker_.Start([this, card, read] { ReleaseWorker(card, read); });
            return;
        }
        EnableControls(true);
        return;
    }
    // A value of 1 shows that the format has begun before any progress arrives.
    progress_->setValue(1);
    StartWorker(source);
}

void CDlgFormatOption::ReleaseWorker(plat::Drive drive, card::SettingsSource source) {
    std::string why;
    const bool released = card::release_settings_source(drive, source, *formatter_, &why);
    // why is copied into the call because the worker's local goes away before the call runs.
    Post([this, released, why] {
        if (closing_)
            return;
        StopWorker();
        EnableControls(true);
        if (!released)
            message_box_localized(QString::fromStdString(card::release_failed_text(why)),
                                  QMessageBox::Warning, QMessageBox::Ok, this);
    });
}

void CDlgFormatOption::EnableControls(bool enable) {
    // Close and the bar are not in this list, so Close stays clickable while everything else is
    // greyed out.
    for (int id : {kClusterNewId, kClusterNowId, kFileSystemId, kLabelId, kCapacityId, kQuickId, kStartId}) {
        if (QWidget* w = findChild<QWidget*>(QString::number(id)))
            w->setEnabled(enable);
    }
}

void CDlgFormatOption::StartWorker(const std::optional<card::SettingsSource>& source) {
    // What the worker needs of the controls is read here, on the dialog's thread.
    Job job;
    // The letter comes from drive_text_ by the same rule as in OnStart.
    job.letter = drive_text_.isEmpty() ? 0 : drive_text_[0].toLatin1();
    job.quick = quick_->isChecked();
    job.label = LabelToFormat();
    job.over_32_gb = over_32_gb_;
    job.source = source;
    worker_.Start([this, job] { FormatWorker(job); });
}

void CDlgFormatOption::StopWorker() {
    worker_.Stop();
}

void CDlgFormatOption::FormatWorker(Job job) {
    bool formatted = false;
    std::optional<std::string> label_read;
    // The loop acts on worker_.Wait's result. kWaitTimeout sleeps 100 ms and asks again, any other
    // non-zero value runs a format, and 0 or a worker no longer running ends the loop.
    int r = worker_.Wait(std::chrono::milliseconds(0));
    while (r != 0 && worker_.Running()) {
        if (r == plat::kWaitTimeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } else {
            if (job.over_32_gb && !ntfs_ && job.letter == 'C') {
                Post([this] { EnableControls(true); });
                return;
            }
            card::FormatJobInput input;
            input.letter = job.letter;
            input.label = job.label;
            input.quick = job.quick;
            input.default_setup = std::string(setup::default_setup_body());
            input.source = job.source;
            // The question told the user that the card's settings could not be kept.
            input.settings_loss_agreed = job.source && !job.source->cannot_read.empty();
            // Large cards: the bar counts the formatter's running time up to 95.
            const int cap = job.over_32_gb ? 95 : 100;
            // Each progress step from the formatter is posted and clipped to cap. For example, a
            // large card reporting 98 shows 95 until the done call sets 100.
            const card::FormatJobResult result = card::run_format_job(input, *formatter_, [this, cap](int p) {
                Post([this, p, cap] { SetProgress(std::min(p, cap)); });
            });
            formatted = result.completed;
            label_read = result.label_read;
            if (!formatted)
                std::fprintf(stderr, "trevik: format of %c: %s\n", job.letter, result.message.c_str());
            // result is copied into the call. done_text_ is set first because OnFormatDone chooses
            // its message from it.
            Post([this, result] {
                if (closing_)
                    return;
                done_text_ = result.message;
                if (result.completed)
                    SetProgress(100);
                OnFormatDone(result.completed ? 1 : 0);
            });
            // With ntfs_ always false, a card over 32 GB leaves the loop after its one format.
            // Other cards wait up to 500 ms on worker_ for the next status.
            if (job.over_32_gb && !ntfs_)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        r = worker_.Wait(std::chrono::milliseconds(500));
    }
    // The worker is marked not running before the controls come back, so OnStart and reject accept
    // again.
    worker_.SetRunning(false);
    Post([this] { EnableControls(true); });

    // What the card has now: a remounted volume may sit at a new folder, so look the letter up again.
    const std::optional<plat::Drive> drive = plat::drive_table().find(job.letter);
    if (drive) {
        const card::VolumeFacts facts = DriveFacts(*drive);
        // The label the job read back from the card is shown when there is one; otherwise the
        // table's label for the drive is shown.
        const std::string label = label_read.value_or(drive->label);
        Post([this, facts, label, formatted] {
            ShowFacts(facts);
            if (formatted)
                label_->setText(QString::fromStdString(label));
        });
    }
}

int CDlgFormatOption::OnFormatDone(int success) {
    // The bar is taken to 101 of 101 and then back to 100 of 100, so it ends full with its usual
    // range.
    if (success == 1) {
        progress_->setRange(0, 101);
        progress_->setValue(101);
        progress_->setValue(100);
        progress_->setRange(0, 100);
        // A format that could not keep the card's settings says so, never only "Format completed.".
        if (done_text_.empty())
            message_box_localized(language_qtext("IDS_CAPTION_DISK_FORMAT_COMPLETE"), QMessageBox::NoIcon,
                                  QMessageBox::Ok, this);
        else
            message_box_localized(QString::fromStdString(done_text_), QMessageBox::Warning, QMessageBox::Ok,
                                  this);
    } else {
        progress_->setValue(0);
        message_box_localized(QString::fromStdString(done_text_), QMessageBox::Critical, QMessageBox::Ok,
                              this);
    }
    // The owner is asked by method name, through a queued call, to refresh its drives once the
    // message box above has been answered.
    if (owner_ != nullptr)
        QMetaObject::invokeMethod(owner_, "OnDrivesChanged", Qt::QueuedConnection);
    StopWorker();
    return 1;
}

void CDlgFormatOption::reject() {
    // While a worker runs, whether preparing, formatting or releasing, the dialog stays open and
    // says so.
    if (worker_.Running()) {
        message_box_localized(language_qtext("IDS_CAPTION_DISK_FORMAT_FORMATTING"), QMessageBox::Critical,
                              QMessageBox::Ok, this);
        return;
    }
    QDialog::reject();
}
