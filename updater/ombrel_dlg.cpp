#include "updater/ombrel_dlg.h"

#include "pictures.h"
#include "platform/fd/unique_fd.h"
#include "platform/folders/user_folders.h"
#include "platform/instance/single_instance.h"
#include "updater/about_dlg.h"
#include "updater/signature.h"
#include "updater/update_texts.h"
#include "updater/version_text.h"
#include "updater/wait_dialog.h"
#include "viewer/dlg_progress.h"
#include "viewer/message_box.h"
#include "viewer/model_names.h"
#include "viewer/ui_helpers.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

namespace {

// The about item of the window's menu: "About Ombrel(&A)...".
const char* const kAboutItem = "Ombrel 정보(&A)...";

QString text_of(const char* key) {
    return language_qtext(key);
}

// Reports of a worker, carried to the window's thread as queued calls.
class QueuedReporter : public UpdateReporter {
public:
    explicit QueuedReporter(COmbrelDlg* dlg) : dlg_(dlg) {}

    void server_not_found_now() override {
        post([](COmbrelDlg* d) { d->OnServerNotFoundNow(); });
    }
    void download_started() override {
        post([](COmbrelDlg* d) { d->OnUpdateState(1); });
    }
    void progress(int percent) override {
        post([percent](COmbrelDlg* d) { d->OnUpdateProgress(percent); });
    }
    void worker_ending(const UpdateOutcome& outcome) override {
        post([outcome](COmbrelDlg* d) { d->OnUpdateState(0, outcome); });
    }

private:
    template <typename F> void post(F f) {
        COmbrelDlg* d = dlg_;
        QMetaObject::invokeMethod(
            d, [d, f] { f(d); }, Qt::QueuedConnection);
    }
    COmbrelDlg* dlg_;
};

} // namespace

COmbrelDlg::COmbrelDlg(UpdateSettings settings, OmbrelCommandLine command_line, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      settings_(std::move(settings)),
      public_key_(settings_.public_key_folder != nullptr
                      ? read_public_key_file(*settings_.public_key_folder,
                                             settings_.public_key_file.filename().native(),
                                             &public_key_problem_)
                      : read_public_key_file(settings_.public_key_file, &public_key_problem_)),
      command_line_(std::move(command_line)) {
    use_dialog_font(*this);
    if (public_key_.empty() && public_key_problem_.empty())
        public_key_problem_ = settings_.public_key_file.string() + " holds no key";
    if (!public_key_.empty())
        public_key_problem_.clear();
    else
        QTextStream(stderr) << "installers' public key not used, every installer is refused: "
                            << QString::fromStdString(public_key_problem_) << "\n";
    http_.user_agent = "Update search";
    hooks_.message_box = [this](const QString& text, QMessageBox::Icon icon, QMessageBox::StandardButtons b) {
        return message_box_localized(text, icon, b, this);
    };
    hooks_.ask_viewer_to_quit = [] { ask_viewer_to_quit(); };
    hooks_.start_installer = [](int fd, const std::filesystem::path& p) { return start_installer(fd, p); };
    hooks_.open_url = [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); };
    OnInitDialog();
}

COmbrelDlg::~COmbrelDlg() {
    // WM_DESTROY: stop the timer, stop both workers and let them finish, drop the wait dialog.
    if (timer_)
        timer_->stop();
    viewer_worker_.stop = true;
    firmware_worker_.stop = true;
    WaitForWorker(viewer_worker_);
    WaitForWorker(firmware_worker_);
    wait_.reset();
}

void COmbrelDlg::set_hooks(Hooks hooks) {
    if (hooks.message_box)
        hooks_.message_box = std::move(hooks.message_box);
    if (hooks.ask_viewer_to_quit)
        hooks_.ask_viewer_to_quit = std::move(hooks.ask_viewer_to_quit);
    if (hooks.start_installer)
        hooks_.start_installer = std::move(hooks.start_installer);
    if (hooks.open_url)
        hooks_.open_url = std::move(hooks.open_url);
}

QWidget* COmbrelDlg::control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

int COmbrelDlg::last_result(UpdateKind kind) const {
    return kind == UpdateKind::Viewer ? viewer_worker_.last_result : firmware_worker_.last_result;
}

void COmbrelDlg::OnInitDialog() {
    setFixedSize(dialog_units_x(258), dialog_units_y(222));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setWindowTitle(text_of("IDS_CAPTION_UPDATE_MANAGER"));
    // Icon 162, as big and small window icon.
    setWindowIcon(pictures::load_pixmap(kIconId));

    auto place = [this](QWidget* w, int id, QRect r) {
        w->setObjectName(QString::number(id));
        w->setGeometry(r);
        controls_[id] = w;
    };
    // Group boxes first, so that the controls inside lie above them.
    place(new QGroupBox(text_of("IDS_CAPTION_UPDATE_PCVIEWER"), this), kViewerGroupId,
          dialog_rect(7, 7, 244, 73));
    place(new QGroupBox(text_of("IDS_CAPTION_UPDATE_FIRMWARE"), this), kFirmwareGroupId,
          dialog_rect(7, 91, 244, 90));
    auto* viewer_version = new QLabel(this);
    place(viewer_version, kViewerVersionId, dialog_rect(15, 27, 233, 8));
    auto* viewer_button = new QPushButton(text_of("IDS_CAPTION_UPDATE"), this);
    place(viewer_button, kViewerUpdateId, dialog_rect(98, 50, 60, 14));
    place(new QLabel(this), kFirmwareVersionId, dialog_rect(17, 112, 218, 8));
    // The template's 49 units cut "Storage location" in our font; the label may use the room up to
    // the drive list.
    place(new QLabel(text_of("IDS_CAPTION_UPDATE_SAVE_PATH"), this), kSavePathId,
          dialog_rect(17, 132, 79, 8));
    drive_list_ = new QComboBox(this);
    place(drive_list_, kDriveListId, dialog_rect(98, 130, 142, 12));
    auto* firmware_button = new QPushButton(text_of("IDS_CAPTION_UPDATE"), this);
    place(firmware_button, kFirmwareUpdateId, dialog_rect(98, 156, 60, 14));
    auto* home_button = new QPushButton(text_of("IDS_CAPTION_UPDATE_HOMEPAGE"), this);
    place(home_button, kHomePageId, dialog_rect(66, 199, 59, 14));
    auto* close_button = new QPushButton(text_of("IDS_CAPTION_UPDATE_CLOSE"), this);
    place(close_button, kCloseId, dialog_rect(131, 199, 59, 14));
    close_button->setDefault(true);

    connect(viewer_button, &QPushButton::clicked, this, [this] { ViewerUpdate(); });
    connect(firmware_button, &QPushButton::clicked, this, [this] { FirmwareUpdate(); });
    connect(home_button, &QPushButton::clicked, this,
            [this] { hooks_.open_url(QString::fromStdString(settings_.home_page_url)); });
    connect(close_button, &QPushButton::clicked, this, &QDialog::accept);

    if (!settings_.download_folder.empty())
        plat::make_private_folder(settings_.download_folder);

    std::optional<std::string> shown = viewer_version_display(command_line_.viewer_version);
    viewer_version->setText(
        text_of("IDS_CAPTION_UPDATE_PCVIEWER_VERSION") +
        (shown ? QString::fromStdString(*shown) : text_of("IDS_CAPTION_UPDATE_NONE_VERSION")));

    if (command_line_.drive_letters != "N/A") {
        for (char letter : command_line_.drive_letters)
            drive_list_->addItem(text_of("IDS_CAPTION_UPDATE_USB") +
                                     QString(" (%1:)").arg(QChar::fromLatin1(letter)),
                                 QVariant(static_cast<int>(static_cast<unsigned char>(letter))));
        drive_list_->setCurrentIndex(0);
    } else {
        drive_list_->addItem(text_of("IDS_CAPTION_UPDATE_NONE_DRIVE"), QVariant(0));
        drive_list_->setCurrentIndex(0);
        drive_list_->setEnabled(false);
        firmware_button->setEnabled(false);
    }
    connect(drive_list_, &QComboBox::currentIndexChanged, this, [this] { ShowSelectedFirmwareVersion(); });
    ShowSelectedFirmwareVersion();

    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { OnTimer(); });
    timer_->start(kTimerPeriodMs);
}

char COmbrelDlg::SelectedDriveLetter() const {
    return static_cast<char>(drive_list_->currentData().toInt());
}

void COmbrelDlg::ShowSelectedFirmwareVersion() {
    std::string value = "N/A";
    char letter = SelectedDriveLetter();
    if (letter != 0 && settings_.card_root)
        if (auto root = settings_.card_root(letter))
            value = read_card_firmware_version(*root);
    std::optional<std::string> shown = firmware_version_display(value);
    control(kFirmwareVersionId)
        ->setProperty("text", text_of("IDS_CAPTION_UPDATE_FIRMWARE_VERSION") +
                                  (shown ? QString::fromStdString(*shown)
                                         : text_of("IDS_CAPTION_UPDATE_NONE_VERSION")));
}

void COmbrelDlg::OnTimer() {
    bool busy = viewer_worker_.busy || firmware_worker_.busy;
    bool have_cards = command_line_.drive_letters != "N/A";
    control(kViewerUpdateId)->setEnabled(!busy);
    control(kFirmwareUpdateId)->setEnabled(!busy && have_cards);
    control(kDriveListId)->setEnabled(!busy && have_cards);
}

void COmbrelDlg::ViewerUpdate() {
    StartWorker(UpdateKind::Viewer);
}

void COmbrelDlg::FirmwareUpdate() {
    StartWorker(UpdateKind::Firmware);
}

void COmbrelDlg::MakeJob(UpdateKind kind, UpdateJob& job) {
    job.kind = kind;
    job.model_marker = settings_.model_marker;
    job.http = http_;
    if (kind == UpdateKind::Viewer) {
        job.manifest_url = settings_.viewer_manifest_url;
        // Only a folder of the user's own, closed to others (checked again now: it may have been
        // removed or changed since the window opened); else the installer cannot be saved. The
        // folder the checks reached is the one written to, its links and ".." resolved once.
        std::string why;
        folder_problem_.clear();
        std::filesystem::path real;
        if (plat::make_private_folder(settings_.download_folder, &why, &real)) {
            job.folder = real;
        } else {
            // Said with the result: which folder on the way is not the user's alone.
            folder_problem_ = QString::fromStdString(why);
            QTextStream(stderr) << "download folder: " << folder_problem_ << "\n";
        }
        job.current_version = current_viewer_version(command_line_.viewer_version);
        return;
    }
    job.manifest_url = settings_.firmware_manifest_url;
    char letter = SelectedDriveLetter();
    std::optional<std::filesystem::path> root;
    if (letter != 0 && settings_.card_root)
        root = settings_.card_root(letter);
    // A card that went away leaves no folder: the download cannot be saved.
    job.folder = root ? *root : std::filesystem::path();
    job.current_version = current_firmware_version(root ? read_card_firmware_version(*root) : "N/A");
}

void COmbrelDlg::StartWorker(UpdateKind kind) {
    Worker& w = worker(kind);
    if (wait_) {
        wait_->hide();
        wait_.reset();
    }
    WaitForWorker(w);
    running_ = kind;
    server_not_found_said_ = false;
    UpdateJob job;
    MakeJob(kind, job);
    w.stop = false;
    job.stop = &w.stop;
    // The wait dialog exists before the worker starts, so its reports always find it.
    wait_ = std::make_unique<CWaitDialog>(this);
    wait_->set_stop_handler([&w] { w.stop = true; });
    QEventLoop waiting;
    connect(wait_.get(), &QDialog::finished, &waiting, &QEventLoop::quit);
    w.busy = true;
    w.finished = false;
    w.outcome = UpdateOutcome{};
    w.thread = std::thread([this, &w, job] {
        QueuedReporter reporter(this);
        w.outcome = run_update(job, reporter);
        w.busy = false;
        w.finished = true;
    });
    // Shown as a modal window behaves, but not modal for Qt: Qt drops the close request of a window
    // that a modal one blocks, and closing the update window must stop the download. The update
    // window's own input is held back meanwhile (eventFilter).
    wait_->show();
    waiting_ = true;
    qApp->installEventFilter(this);
    waiting.exec(QEventLoop::DialogExec);
    qApp->removeEventFilter(this);
    waiting_ = false;
    WaitForWorker(w);
    w.last_result = w.outcome.code;
    if (close_requested_) {
        // The window was asked to close during the download. Stopped: the wait window said so, and
        // the window goes without a result box. Otherwise the stop came too late (the file was
        // already in place) or the download ended on its own: the result is said as always before
        // the window goes.
        close_requested_ = false;
        if (w.outcome.code != kUpdateStopped)
            ShowResult(kind, w.outcome);
        if (!closed_)
            done(close_result_);
        return;
    }
    if (!finishing_)
        ShowResult(kind, w.outcome);
}

bool COmbrelDlg::eventFilter(QObject* watched, QEvent* event) {
    if (!waiting_ || !watched->isWidgetType() || static_cast<QWidget*>(watched)->window() != this)
        return QDialog::eventFilter(watched, event);
    if (event->type() == QEvent::WindowActivate && watched == this && wait_) {
        // A click on the update window gives the keyboard back to the wait window, where Escape
        // stops the download (asked after this activation has been handled).
        QTimer::singleShot(0, wait_.get(), [wait = wait_.get()] {
            wait->raise();
            wait->activateWindow();
        });
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        // While the wait window is up the update window takes no input, as under a modal window.
        return true;
    default:
        return QDialog::eventFilter(watched, event);
    }
}

void COmbrelDlg::WaitForWorker(Worker& w) {
    if (!w.thread.joinable())
        return;
    // The busy flag only drives the buttons; a running download goes on to its end. Meanwhile the
    // window keeps handling events, so the worker's reports are not held up.
    w.busy = false;
    while (!w.finished)
        pump_messages();
    w.thread.join();
}

void COmbrelDlg::OnUpdateProgress(int percent) {
    if (wait_)
        wait_->SetPercent(percent);
}

void COmbrelDlg::OnUpdateState(int state, const UpdateOutcome& outcome) {
    if (!wait_)
        return;
    if (state == 1) {
        wait_->SetText(text_of("IDS_CAPTION_UPDATE_DOWNLOADING"));
        return;
    }
    // The window says what the worker did, not what was asked of it: a stop that came after the
    // file was in place did not stop it. A stopped download did not get to its end: the bar stays
    // where it was.
    if (outcome.code == kUpdateStopped) {
        wait_->SetText(update_text(kTextStopped));
    } else {
        if (wait_->progress()->value() != 100)
            wait_->progress()->setValue(100);
        if (wait_->stop_requested())
            wait_->SetText(ResultOf(running_, outcome).text.section('\n', 0, 0));
    }
    wait_->CloseLater(0, wait_close_delay_ms_);
}

void COmbrelDlg::OnServerNotFoundNow() {
    server_not_found_said_ = true;
    Box(text_of("IDS_CAPTION_UPDATE_ERROR_SERVER_NOT_FOUND"), QMessageBox::Warning);
}

QMessageBox::StandardButton COmbrelDlg::Box(const QString& text, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons) {
    return hooks_.message_box(text, icon, buttons);
}

COmbrelDlg::ResultMessage COmbrelDlg::ResultOf(UpdateKind kind, const UpdateOutcome& outcome) const {
    // Failures whose reason lies in the server's answer say which.
    if (const QString reason = update_reason_text(outcome); !reason.isEmpty())
        return {reason, QMessageBox::Warning};
    switch (outcome.code) {
    case kUpdateDone:
        if (kind == UpdateKind::Viewer)
            return {text_of("IDS_CAPTION_UPDATE_UPDATE_COMPLETE"), QMessageBox::Information};
        return {text_of("IDS_CAPTION_UPDATE_DOWNLOAD_COMPLETE"), QMessageBox::Information};
    case kUpdateNoEnd:
    case kUpdateNoVersion:
    case kUpdateNoPathOrSize:
    case kUpdateFileNotOpened:
    case kUpdateNoMarker:
    case kUpdateEmptyManifest:
        return {text_of("IDS_CAPTION_UPDATE_NONE_UPDATE"), QMessageBox::Warning};
    case kUpdateCannotSave:
        if (kind == UpdateKind::Viewer && !folder_problem_.isEmpty())
            return {text_of("IDS_CAPTION_UPDATE_ERROR_CAN_NOT_SAVE_FILE") + "\n" + folder_problem_,
                    QMessageBox::Warning};
        return {text_of("IDS_CAPTION_UPDATE_ERROR_CAN_NOT_SAVE_FILE"), QMessageBox::Warning};
    case kUpdateReadFailed:
        return {text_of("IDS_CAPTION_UPDATE_ERROR_SERVER_CONNECT") + "\n" +
                    text_of("IDS_CAPTION_UPDATE_ERROR_RETRY"),
                QMessageBox::Warning};
    case kUpdateUpToDate:
        return {text_of("IDS_CAPTION_UPDATE_LATEST_VERSION"), QMessageBox::Warning};
    case kUpdateServerNotFound:
        return {text_of("IDS_CAPTION_UPDATE_ERROR_SERVER_NOT_FOUND"), QMessageBox::Warning};
    case kUpdateNotFoundPage:
    case kUpdateUnsafeManifest:
        return {text_of("IDS_CAPTION_UPDATE_ERROR_UPDATE_INFORMATION"), QMessageBox::Warning};
    case kUpdateStopped:
        return {update_text(kTextStopped), QMessageBox::Information};
    case kUpdateStalled: {
        const long floor = http_.min_bytes_per_second;
        const QString rate =
            floor % 1024 == 0 ? QString("%1 KiB").arg(floor / 1024) : QString("%1 bytes").arg(floor);
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(http_.stall_timeout).count();
        return {update_text(kTextStalled).arg(rate).arg(seconds) + "\n" +
                    text_of("IDS_CAPTION_UPDATE_ERROR_RETRY"),
                QMessageBox::Warning};
    }
    case kUpdateNoFileInAnswer:
        return {update_text(kTextNoFileInAnswer).arg(QString::fromStdString(outcome.detail)),
                QMessageBox::Warning};
    case kUpdateEncodedBody:
        return {update_text(kTextEncodedBody).arg(QString::fromStdString(outcome.detail)),
                QMessageBox::Warning};
    case kUpdateEmptyFile:
        return {update_text(kTextEmptyFile), QMessageBox::Warning};
    case kUpdateWrongSize:
        return {update_text(kTextWrongSize), QMessageBox::Warning};
    case kUpdateNameNotFlushed:
        return {update_text(kind == UpdateKind::Firmware ? kTextFirmwareNameNotFlushed
                                                         : kTextInstallerNameNotFlushed),
                QMessageBox::Warning};
    default:
        return {};
    }
}

void COmbrelDlg::ShowResult(UpdateKind kind, const UpdateOutcome& outcome) {
    if (outcome.code == kUpdateDone && kind == UpdateKind::Viewer) {
        OfferInstall(outcome);
        return;
    }
    // Said at once already: once is enough.
    if (outcome.code == kUpdateServerNotFound && server_not_found_said_)
        return;
    if (const ResultMessage message = ResultOf(kind, outcome); !message.text.isEmpty())
        Box(message.text, message.icon);
}

void COmbrelDlg::OfferInstall(const UpdateOutcome& outcome) {
    const QString file_problem =
        text_of("IDS_CAPTION_UPDATE_ERROR_FILE_1") + "\n" + text_of("IDS_CAPTION_UPDATE_ERROR_FILE_2");
    // Nothing downloaded runs, and the viewer is not disturbed, unless the publisher signed it; and
    // the user is asked only about an installer that can run. The file is copied once, from a folder
    // nobody else can write, into a sealed memory file; the signature is checked on that copy before
    // the question and that same copy is started after it, so the bytes checked are the bytes that
    // run, whatever happens to the file while the question is up.
    plat::UniqueFd installer;
    std::string why;
    SignatureCheck check = SignatureCheck::FileUnreadable;
    if (plat::make_private_folder(outcome.file.parent_path(), &why)) {
        // A sealed copy in memory: not even the user's own processes can change it between the
        // check and the start.
        installer.reset(open_installer(outcome.file, kDefaultMaxFileBytes));
        if (installer)
            check = verify_fd_signature_with_key(installer.get(), outcome.signature, public_key_);
    } else {
        QTextStream(stderr) << "download folder: " << QString::fromStdString(why) << "\n";
    }
    if (check != SignatureCheck::Valid) {
        QTextStream(stderr) << "installer not started: " << signature_check_text(check) << "\n";
        Box(file_problem, QMessageBox::NoIcon);
        return;
    }
    const QString question = text_of("IDS_CAPTION_UPDATE_UPDATE_COMPLETE") + "\n\n" +
                             text_of("IDS_CAPTION_UPDATE_UPDATE_COMPLETE_2") + "\n\n" +
                             text_of("IDS_CAPTION_UPDATE_UPDATE_COMPLETE_3");
    if (Box(question, QMessageBox::Information, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    hooks_.ask_viewer_to_quit();
    if (!hooks_.start_installer(installer.get(), outcome.file)) {
        Box(file_problem, QMessageBox::NoIcon);
        return;
    }
    accept();
}

void COmbrelDlg::done(int result) {
    if (waiting_) {
        // Closed during a download (the window's close button, the window manager): stopped as
        // Escape stops it; the window goes once the wait window has said so and closed.
        close_requested_ = true;
        close_result_ = result;
        finishing_ = true;
        if (wait_)
            wait_->RequestStop();
        return;
    }
    // Closing stops the workers and waits for them, still handling events, before the window goes.
    finishing_ = true;
    closed_ = true;
    viewer_worker_.stop = true;
    firmware_worker_.stop = true;
    WaitForWorker(viewer_worker_);
    WaitForWorker(firmware_worker_);
    QDialog::done(result);
}

void COmbrelDlg::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void COmbrelDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* about = menu.addAction(QString::fromUtf8(kAboutItem));
    if (menu.exec(event->globalPos()) == about) {
        CAboutDlg dlg(this);
        dlg.exec();
    }
}

void ask_viewer_to_quit(int limit_ms) {
    plat::SingleInstance viewer(QString::fromStdString(kModelName));
    QElapsedTimer timer;
    timer.start();
    // Ask again until nobody answers any more: the viewer has ended.
    while (timer.elapsed() < limit_ms) {
        if (!viewer.send_command("quit", 300))
            return;
        QThread::msleep(10);
    }
    QTextStream(stderr) << kModelName.c_str() << " did not quit; the installer starts anyway\n";
}
