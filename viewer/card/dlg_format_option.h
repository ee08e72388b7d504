// CDlgFormatOption: the modal format dialog. Shows the card's capacity, file system and cluster
// size, takes the label and the quick-format choice, and formats on a worker thread: the card's
// "setup/setup.ini" is kept, and "blackbox" and "setup" exist afterwards.
#pragma once

#include "card_worker.h"
#include "format_job.h"
#include "platform/drives/drive.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CDlgFormat;
class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

class CDlgFormatOption : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 139;
    static constexpr int kCapacityId = 1049;
    static constexpr int kFileSystemId = 1050;
    static constexpr int kClusterNowId = 1051;
    static constexpr int kClusterNewId = 1052;
    static constexpr int kLabelId = 1053;
    static constexpr int kQuickId = 1054;
    static constexpr int kProgressId = 1044;
    static constexpr int kStartId = 1048;
    static constexpr int kCloseId = 2;

    // drive_text: "E:".
    CDlgFormatOption(const QString& drive_text, CDlgFormat* owner,
                     std::shared_ptr<card::VolumeFormatter> formatter, QWidget* parent = nullptr);
    ~CDlgFormatOption() override; // stops the worker first

    bool Running() const { return worker_.Running(); }
    const QString& DriveText() const { return drive_text_; }

    // The start button: finds where the card's settings are (off the window's thread: a card that
    // nothing mounted is mounted through the disk service), asks before anything is deleted, then
    // formats.
    void OnStart();
    void StopWorker();
    void EnableControls(bool enable);

    // WM_FORMAT_DONE: wParam 1 for success.
    Q_INVOKABLE int OnFormatDone(int success);

    // Close, Escape and the window's close: refused while formatting.
    void reject() override;

private:
    struct Job {
        char letter = 0;
        bool quick = true;
        std::string label;
        bool over_32_gb = false;
        std::optional<card::SettingsSource> source; // found before the question, when it was asked for
    };

    // What the worker found of the card's settings, handed to the dialog's thread.
    struct Found {
        std::optional<plat::Drive> drive;
        std::optional<card::SettingsSource> source;
    };

    void OnInitDialog();
    // The found settings' source, taken once: by the question, or by the dialog going (whose queued
    // calls are dropped), which releases a card mounted only to be read.
    std::optional<Found> TakeFound();
    // The settings' source found (nullopt drive: the card is gone): the question, then the format
    // or, when cancelled, the card released again.
    void OnSettingsFound(const std::optional<plat::Drive>& drive,
                         const std::optional<card::SettingsSource>& source);
    void StartWorker(const std::optional<card::SettingsSource>& source);
    void PrepareWorker(char letter);
    void ReleaseWorker(plat::Drive drive, card::SettingsSource source);
    // The label as the format takes it: the typed text cut by the label rule (UTF-8).
    std::string LabelToFormat() const;
    // What the dialog shows of a drive: its volume's, or for a card without a folder its size.
    static card::VolumeFacts DriveFacts(const plat::Drive& drive);
    void ShowFacts(const card::VolumeFacts& facts);
    void SetProgress(int position);
    void FormatWorker(Job job);
    // Hands work to the dialog's thread; dropped when the dialog is gone.
    template <typename F> void Post(F f);

    QString drive_text_;
    CDlgFormat* owner_;
    std::shared_ptr<card::VolumeFormatter> formatter_;
    bool over_32_gb_ = false;
    std::string done_text_; // what the last format's message says ("" for "Format completed.")
    bool closing_ = false;  // the dialog is going: the worker's queued results ask nothing more
    std::mutex found_mutex_;
    std::optional<Found> found_; // guarded by found_mutex_
    const bool ntfs_ = false;    // never set: every format is FAT32

    QCheckBox* quick_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLineEdit* label_ = nullptr;
    QPushButton* start_ = nullptr;

    // Last, so that it stops before the controls it serves go.
    CardWorker worker_;
};
