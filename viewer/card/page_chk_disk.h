// CPageChkDisk: the card manager's check page. Checks a FAT32 card for errors on a worker thread,
// optionally correcting them and looking for bad clusters, and lists the checker's output. A card
// without a file system is listed too, and answered that it has nothing to check.
#pragma once

#include "card_worker.h"

#include <QWidget>

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QListWidget;
class QProgressBar;

namespace card {
class VolumeChecker;
}

class CPageChkDisk : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 134;
    static constexpr int kDescriptionId = 1039;
    static constexpr int kFixErrorsId = 1040;
    static constexpr int kBadSectorsId = 1041;
    static constexpr int kDriveLabelId = 1035;
    static constexpr int kDriveBoxId = 1030;
    static constexpr int kStartId = 1043;
    static constexpr int kProgressId = 1044;
    static constexpr int kOutputId = 1046;

    explicit CPageChkDisk(QWidget* parent = nullptr);
    ~CPageChkDisk() override; // stops a check still running

    // What checks the volumes; dosfstools unless a test replaces it.
    void SetChecker(std::shared_ptr<card::VolumeChecker> checker);

    // Whether a check runs: the card manager and the format page refuse meanwhile.
    bool Running() const { return worker_.Running(); }
    int DriveCount() const { return drive_count_; }
    QComboBox* DriveBox() const { return drive_box_; }
    QListWidget* Output() const { return output_; }
    QProgressBar* Progress() const { return progress_; }

public slots:
    void OnStartCheck();
    // WM_CHECK_DONE.
    int OnCheckDone();
    void StopWorker();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    struct Job {
        char letter = 0;
        bool correct_errors = true;
        bool scan = false;
    };

    void StartWorker();
    void CheckWorker(Job job);
    void AddOutputLine(const std::string& text);
    template <typename F> void Post(F f);

    QCheckBox* fix_errors_ = nullptr;
    QCheckBox* bad_sectors_ = nullptr;
    QComboBox* drive_box_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QListWidget* output_ = nullptr;
    int drive_count_ = 0;
    std::string drive_letters_;
    std::string raw_letters_; // the listed cards without a file system
    std::shared_ptr<card::VolumeChecker> checker_;

    // Last, so that it stops before the controls it serves go.
    CardWorker worker_;
};
