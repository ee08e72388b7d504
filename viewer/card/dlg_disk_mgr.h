// CDlgDiskMgr: the card manager. One tab strip with the play-list, format and check pages; OK on the
// play-list tab hands the ticked recordings to the main dialog and remembers the card's drive.
#pragma once

#include "disk_mgr_prop_sheet.h"
#include "play_list_entry.h"

#include <QDialog>
#include <QFont>
#include <QString>

class CDlgFormat;
class CPageChkDisk;
class CPagePlayList;
class QPushButton;

namespace skin {
class CWhiteTabCtrl;
class CxSkinButton;
} // namespace skin

class CDlgDiskMgr : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 131;
    static constexpr int kCloseButtonId = 1004;
    static constexpr int kOkButtonId = 1047;
    static constexpr int kCancelButtonId = 2;
    static constexpr int kTabStripId = 1386;
    static constexpr int kTitleBandHeight = 23;
    static constexpr std::uint32_t kTitleBandColor = 0x393939;
    static constexpr int kTabBandStart = 200;
    enum Tab { kPlayListTab = 0, kFormatTab = 1, kCheckTab = 2 };

    // target: the main dialog's recording list and PlayListEntry records (may be null: nothing is
    // handed over). Builds the pages, which scan the card at once.
    explicit CDlgDiskMgr(card::PlayListTarget* target, QWidget* parent = nullptr);
    ~CDlgDiskMgr() override;

    // Valid after the dialog ended with Accepted.
    const QString& SelectedDrive() const { return selected_drive_; }
    int SelectedTab() const { return selected_tab_; }

    CPagePlayList* PlayListPage() const { return play_list_; }
    CDlgFormat* FormatPage() const { return format_page_; }
    CPageChkDisk* CheckPage() const { return check_page_; }
    // The drive the format page formatted last ("E:"), empty when none.
    QString FormattedDrive() const;
    QWidget* CurrentPage() const { return current_page_; }
    skin::CWhiteTabCtrl* TabStrip() const { return tabs_; }
    skin::CxSkinButton* CloseButton() const { return close_; }

    // Whether the check page's worker runs; closing and formatting are refused meanwhile.
    bool CheckRunning() const;

public slots:
    void OnOkButton();
    void OnCloseButton();
    // WM_DISKMGR_CLOSE, posted by the format page.
    Q_INVOKABLE int OnCloseRequest();
    void OnTabSelChange(int tab);
    // Cancel, Escape and the close button.
    void reject() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    // Enter does nothing: the play list's OnOK is empty so that Enter does not close the manager.
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool RefuseWhileChecking();
    // Keyboard focus to the page's first control, so that it never rests on OK or Cancel unasked
    // (a focused button takes Enter).
    static void FocusIntoPage(QWidget* page);

    card::PlayListTarget* target_;
    CDiskMgrPropSheet sheet_;
    CPagePlayList* play_list_ = nullptr;
    CPageChkDisk* check_page_ = nullptr;
    CDlgFormat* format_page_ = nullptr;
    QString selected_drive_;
    int selected_tab_ = 0;
    skin::CxSkinButton* close_ = nullptr;
    QFont title_font_;
    QWidget* current_page_ = nullptr;
    skin::CWhiteTabCtrl* tabs_ = nullptr;
};
