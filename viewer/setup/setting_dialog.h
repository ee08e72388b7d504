// CSettingDialog: the settings window. A caption-less white dialog with its own title band that
// hosts the setup sheet (viewer, recorder, time and about pages). OK makes sure the card has a
// "setup" folder, writes every page's values into "setup/setup.ini" and stores the capture folder.
#pragma once

#include "about_page.h"
#include "black_box_setup_page.h"
#include "page_setup_av.h"
#include "setup_page.h"
#include "setup_prop_sheet.h"
#include "time_setup_page.h"

#include <QDialog>
#include <QFont>

#include <filesystem>
#include <memory>

class QPushButton;

namespace skin {
class CxSkinButton;
}

class CSettingDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 245;
    static constexpr int kOkButtonId = 1027, kCloseButtonId = 1028, kPlaceholderId = 1029;
    static constexpr int kCancelButtonId = 1030, kDefaultButtonId = 1031;
    static constexpr int kTitleBandHeight = 23;
    static constexpr std::uint32_t kTitleBandColor = 0x393939;
    enum Tab { kUserTab = 0, kRecorderTab = 1, kTimeTab = 2, kAboutTab = 3 };

    // card_root: the loaded card's root folder, empty when no card is loaded.
    explicit CSettingDialog(std::filesystem::path card_root, QWidget* parent = nullptr);
    ~CSettingDialog() override;

    CSetupPropSheet* Sheet() const { return m_sheet; }
    CSetupPage* UserPage() const { return m_userPage; }
    BlackBoxSetupPage* RecorderPage() const { return m_recorderPage; }
    TimeSetupPage* TimePage() const { return m_timePage; }
    CAboutPage* AboutPage() const { return m_aboutPage; }
    // The two-channel page: kept with the dialog, not on its sheet.
    CPageSetupAV* AvPage() const { return m_avPage.get(); }
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* CancelButton() const { return m_cancel; }
    QPushButton* DefaultButton() const { return m_default; }
    skin::CxSkinButton* CloseButton() const { return m_close; }

    // Writes the pages' values into the card's setup.ini, read and written from the card alone.
    // Returns false, with the reason in why (when given), when the file could not be written or the
    // settings lead out of the card; true also when there is no card (nothing to write).
    bool SaveSetup(std::string* why = nullptr);

public slots:
    void OnOkButton();
    void OnCancelButton();
    void OnDefaultButton();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void OnInitDialog();
    // The warning for a settings file beside the program that could not be written; why is the
    // system's reason, when known.
    QString ViewerSettingsNotSavedText(const std::string& why) const;
    // The warning for the card's settings that were not saved, with why.
    void CardSettingsNotSaved(const std::string& why);

    std::filesystem::path m_cardRoot;
    skin::CxSkinButton* m_close = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_default = nullptr;
    QFont m_titleFont;
    // Owned by the sheet's tab strip once added.
    CAboutPage* m_aboutPage;
    CSetupPage* m_userPage;
    BlackBoxSetupPage* m_recorderPage;
    TimeSetupPage* m_timePage;
    CSetupPropSheet* m_sheet;
    // No parent: it is not on the sheet, so it must never show on the dialog.
    std::unique_ptr<CPageSetupAV> m_avPage;
    QString m_capturePath;
    int m_startPage = 0;
};
