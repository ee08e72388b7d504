// CSetupPage: the "Viewer" tab of the settings sheet: the capture folder, the driver's name and
// number, and the recorder's WiFi pass phrase and switch-off delay.
#pragma once

#include "password_file.h"
#include "setup_property_page.h"
#include "setup_values.h"

class QComboBox;
class QLineEdit;
class QPushButton;

class CSetupPage : public SetupPropertyPage {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 195;
    static constexpr int kCaptionId = 145;
    static constexpr int kCaptureEdit = 1024, kBrowseButton = 1217;
    static constexpr int kNameEdit = 1273, kNumberEdit = 1274;
    static constexpr int kPassphraseEdit = 1341, kConfirmEdit = 1342, kSavePassphrase = 1344;
    static constexpr int kWifiDelayList = 1106;

    explicit CSetupPage(std::filesystem::path card_root, QWidget* parent = nullptr);

    // The capture folder as the settings dialog set it or ApplyCapturePath stored it.
    QString GetCapturePath() const { return m_capturePath; }
    // Set by the settings dialog before the page is shown: the folder and the edit's text.
    void SetCapturePath(const QString& folder);
    enum class CaptureApply { Saved, NotASaveFolder, NotSaved };
    // Checks the capture edit's folder; when it is a valid save folder, writes it to CAPTURE /
    // SAVEPATH of the settings file (unless the setting already gives that folder) and, once it is
    // there, stores it as the page's capture folder. NotSaved when the file could not be written:
    // the old folder stays in force, and why tells the reason.
    CaptureApply ApplyCapturePath(std::string* why = nullptr);

    // This page's part of the settings save (driver fields, WiFi delay).
    void FillValues(setup::SetupValues& values) const;

    // The mosaic password section. Its controls are not on this page's layout, so only this call
    // reaches it; it holds the switch and the texts its edits would carry.
    setup::PasswordSection& MosaicPasswordSection() { return m_mosaicPassword; }
    // The password file ("Tarsel Bendro_pw.ini" beside the program unless set otherwise).
    void SetPasswordFile(std::filesystem::path path) {
        m_passwordFile = setup::PasswordFile(std::move(path));
    }
    const setup::PasswordFile& PasswordFile() const { return m_passwordFile; }

public slots:
    void OnBrowseCaptureFolder();
    // Writes "wpa_passphrase.txt" when the pass phrase has eight digits and is confirmed.
    void OnSaveWifiPassphrase();
    void OnPasswordOff();
    void OnPasswordOn();
    void OnSavePassword();
    void OnMosaicPasswordOff();
    void OnMosaicPasswordOn();
    void OnSaveMosaicPassword();

protected:
    void OnInitDialog() override;

private:
    void OnUpdatePassphrase(QLineEdit* edit);
    void ShowPasswordMessage(setup::PasswordMessage message);
    setup::PromptAnswer AskViewerPassword();

    QString m_capturePath;
    QLineEdit* m_capture = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_number = nullptr;
    QLineEdit* m_passphrase = nullptr;
    QLineEdit* m_confirm = nullptr;
    QComboBox* m_wifiDelay = nullptr;
    QPushButton* m_savePassphrase = nullptr;
    int m_wifiSection = 0;
    setup::PasswordSection m_viewerPassword;
    setup::PasswordSection m_mosaicPassword;
    setup::PasswordFile m_passwordFile{setup::program_password_file()};
};
