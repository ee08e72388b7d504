// CDlgFormat: the card manager's format page. Lists the FAT32 volumes and the cards without a file
// system (RAW), and opens the format options dialog for the chosen one.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class CDlgDiskMgr;
class CPagePlayList;
class QComboBox;

namespace card {
class VolumeFormatter;
}

class CDlgFormat : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 133;
    static constexpr int kNoticeId = 1034;
    static constexpr int kDriveLabelId = 1035;
    static constexpr int kDriveBoxId = 1030;
    static constexpr int kStartId = 1038;

    // Builds the page and lists the drives. With none, the card manager is told (once the event
    // loop runs) and closes.
    explicit CDlgFormat(QWidget* parent = nullptr);
    ~CDlgFormat() override;

    // Set by the card manager.
    void SetDiskMgr(CDlgDiskMgr* disk_mgr) { disk_mgr_ = disk_mgr; }
    void SetPlayListPage(CPagePlayList* page) { play_list_ = page; }

    // The drive given to the options dialog at the last start ("E:"); empty before.
    const QString& FormattedDrive() const { return formatted_drive_; }
    int DriveCount() const { return drive_count_; }
    const std::string& DriveLetters() const { return drive_letters_; }
    QComboBox* DriveBox() const { return drive_box_; }

    // Runs modally; tests replace it to drive the options dialog themselves.
    std::function<void(class CDlgFormatOption&)> run_option_dialog;

public slots:
    void OnStartFormat();
    // WM_DRIVES_CHANGED from the options dialog: handed on to the play-list page.
    int OnDrivesChanged();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    void ReportNoDrive();

    QComboBox* drive_box_ = nullptr;
    QString formatted_drive_;
    CDlgDiskMgr* disk_mgr_ = nullptr;
    int drive_count_ = 0;
    std::string drive_letters_;
    CPagePlayList* play_list_ = nullptr;
    std::shared_ptr<card::VolumeFormatter> formatter_;
};
