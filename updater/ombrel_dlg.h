#pragma once
// The update checker's window: the PC-viewer update (manifest, installer download, signature check,
// install) and the firmware update (the card's firmware version, manifest, download to the card).
// Each download runs on a worker thread of its own while the wait dialog shows its progress; the
// worker reports through queued calls and its result is shown here, on the window's thread.

#include "updater/command_line.h"
#include "updater/installer_launch.h"
#include "updater/update_settings.h"
#include "updater/update_worker.h"

#include <QDialog>
#include <QMessageBox>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

class CWaitDialog;
class QComboBox;
class QTimer;

// Messages of the update window, kept with their numbers.
inline constexpr int WM_UPDATE_PROGRESS = 0x4C8; // worker -> window: percent
inline constexpr int WM_UPDATE_STATE = 0x4C9;    // worker -> window: 1 download starts, 0 worker ends
inline constexpr int WM_WAIT_CLOSE = 0x497;      // window -> wait dialog: close after a second

class COmbrelDlg : public QDialog {
public:
    static constexpr int kTemplateId = 102;
    static constexpr int kIconId = 162;
    static constexpr int kViewerGroupId = 1012;
    static constexpr int kViewerVersionId = 1006;
    static constexpr int kViewerUpdateId = 1000;
    static constexpr int kFirmwareGroupId = 1013;
    static constexpr int kFirmwareVersionId = 1007;
    static constexpr int kSavePathId = 1014;
    static constexpr int kDriveListId = 1009;
    static constexpr int kFirmwareUpdateId = 1011;
    static constexpr int kHomePageId = 1005;
    static constexpr int kCloseId = 1; // IDOK
    static constexpr int kTimerPeriodMs = 100;

    // What the window does outside itself; tests replace these.
    struct Hooks {
        // A message box with the model name as title and localized OK and Cancel.
        std::function<QMessageBox::StandardButton(const QString& text, QMessageBox::Icon icon,
                                                  QMessageBox::StandardButtons buttons)>
            message_box;
        // Asks the running viewer to quit and waits a while for it to go.
        std::function<void()> ask_viewer_to_quit;
        // Starts the installer from the open file that was checked (the sealed copy; installer:
        // the downloaded file's name); false when it cannot be started.
        std::function<bool(int fd, const std::filesystem::path& installer)> start_installer;
        std::function<void(const QString& url)> open_url;
    };

    COmbrelDlg(UpdateSettings settings, OmbrelCommandLine command_line, QWidget* parent = nullptr);
    ~COmbrelDlg() override;

    void set_hooks(Hooks hooks);
    // How long the wait dialog stays after its worker ended (1000 ms).
    void set_wait_close_delay(int ms) { wait_close_delay_ms_ = ms; }
    // Downloads pause 1 ms every fifth chunk; HTTP time-outs and the like.
    void set_http_options(const plat::HttpOptions& options) { http_ = options; }

    QWidget* control(int id) const;
    CWaitDialog* wait_dialog() const { return wait_.get(); }

    // Command 1000: fetch the viewer manifest and a newer installer; offer to install it.
    void ViewerUpdate();
    // Command 1011: fetch the firmware manifest and a newer firmware file to the selected card.
    void FirmwareUpdate();
    // Selection change of 1009 (and the initialisation): the selected card's firmware version.
    void ShowSelectedFirmwareVersion();
    // The 100-ms timer: buttons and the drive list off while a worker runs.
    void OnTimer();

    // The messages a worker sends, handled on the window's thread.
    void OnUpdateProgress(int percent);
    // 1: the download starts; 0: the worker ends with the outcome.
    void OnUpdateState(int state, const UpdateOutcome& outcome = {});
    // The viewer manifest's address did not open: said at once, and again with the result.
    void OnServerNotFoundNow();

    // The last result of each worker.
    int last_result(UpdateKind kind) const;
    // Why the installers' public key was not taken; empty when it was.
    const std::string& public_key_problem() const { return public_key_problem_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void done(int result) override;

private:
    struct Worker {
        std::atomic<bool> busy{false};
        std::atomic<bool> finished{true};
        std::atomic<bool> stop{false}; // the user (or closing the window) stops the download
        std::thread thread;
        UpdateOutcome outcome;
        int last_result = 0;
    };

    void OnInitDialog();
    void StartWorker(UpdateKind kind);
    void MakeJob(UpdateKind kind, UpdateJob& job);
    void WaitForWorker(Worker& worker);
    struct ResultMessage {
        QString text; // empty: nothing to say
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    // What a result says (for a viewer download, what precedes the install question).
    ResultMessage ResultOf(UpdateKind kind, const UpdateOutcome& outcome) const;
    void ShowResult(UpdateKind kind, const UpdateOutcome& outcome);
    void OfferInstall(const UpdateOutcome& outcome);
    char SelectedDriveLetter() const;
    QMessageBox::StandardButton Box(const QString& text, QMessageBox::Icon icon,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
    Worker& worker(UpdateKind kind) { return kind == UpdateKind::Viewer ? viewer_worker_ : firmware_worker_; }

    UpdateSettings settings_;
    // Why the key file gave no key (empty when it did), for the error stream.
    std::string public_key_problem_;
    // The publisher's key, read when the window opens: its folder may be renamed meanwhile.
    std::string public_key_;
    OmbrelCommandLine command_line_;
    Hooks hooks_;
    plat::HttpOptions http_;
    std::map<int, QWidget*> controls_;
    QComboBox* drive_list_ = nullptr;
    QTimer* timer_ = nullptr;
    std::unique_ptr<CWaitDialog> wait_;
    Worker viewer_worker_;
    Worker firmware_worker_;
    int wait_close_delay_ms_ = 1000;
    QString folder_problem_; // why the download folder was refused, for the result
    bool finishing_ = false;
    bool closed_ = false;                     // the window has been closed (done)
    UpdateKind running_ = UpdateKind::Viewer; // the worker of the wait window
    bool server_not_found_said_ = false;      // the viewer worker's early message was shown
    bool waiting_ = false;                    // the wait window is up
    bool close_requested_ = false;            // closed while it was: the window goes once it has closed
    int close_result_ = 0;
};

// The defaults of the hooks: localized boxes, the viewer asked over its single-instance channel,
// the installer started as a program with no arguments and no shell (installer_launch.h).
void ask_viewer_to_quit(int limit_ms = 10000);
