/*
 * Builds the viewer settings page's controls at its first activation, fills them from the card's
 * setup text, and handles the capture folder, the WiFi pass phrase and the password buttons. The
 * capture folder lives in m_capturePath and, once OnInitDialog has run, also in the capture edit:
 * SetCapturePath may come before creation, ApplyCapturePath reads the edit when it exists and
 * writes the settings file. FillValues hands the driver fields and the WiFi delay to the settings
 * save. The password slots pass the section helpers' results to ShowPasswordMessage, which turns
 * each result into a message box.
 */
#include "setup_page.h"

#include "card_setup_file.h"
#include "password.h"
#include "platform/ini/private_profile.h"
#include "platform/text/path_qstring.h"
#include "setup_ini.h"
#include "viewer/capture_folder.h"
#include "viewer/folder_helpers.h"
#include "viewer/language.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <cerrno>
#include <cstring>

CSetupPage::CSetupPage(std::filesystem::path card_root, QWidget* parent)
    : SetupPropertyPage(std::move(card_root), kTemplateId, 282, 337, parent) {}

void CSetupPage::SetCapturePath(const QString& folder) {
    m_capturePath = folder;
    // Before OnInitDialog the edit does not exist yet; it then starts from m_capturePath.
    if (m_capture != nullptr)
        m_capture->setText(folder);
}

void CSetupPage::OnInitDialog() {
    // OnUpdatePassphrase filters the pass phrase edits only while this is 1.
    m_wifiSection = 1;
    // Group boxes first, so that the controls inside lie above them.
    auto* user_group = Place(new QGroupBox(this), 1257, 4, 69, 274, 73);
    auto* wifi_group = Place(new QGroupBox(this), 1338, 4, 156, 274, 138);
    auto* save_folder = Place(new QLabel(this), 1021, 10, 35, 68, 8);
    save_folder->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_capture = Place(new QLineEdit(m_capturePath, this), kCaptureEdit, 85, 33, 163, 14);
    auto* browse = Place(new QPushButton(QStringLiteral("..."), this), kBrowseButton, 250, 33, 24, 14);
    auto* name_label = Place(new QLabel(this), 1218, 20, 88, 74, 8);
    m_name = Place(new QLineEdit(this), kNameEdit, 96, 84, 163, 14);
    auto* number_label = Place(new QLabel(this), 1271, 20, 116, 72, 8);
    m_number = Place(new QLineEdit(this), kNumberEdit, 96, 114, 163, 14);
    auto* delay_label = Place(new QLabel(this), 1368, 20, 182, 139, 8);
    m_wifiDelay = Place(new QComboBox(this), kWifiDelayList, 159, 177, 73, 14);
    auto* delay_after = Place(new QLabel(this), 1369, 235, 180, 35, 8);
    auto* pwd1 = Place(new QLabel(this), 1339, 20, 205, 128, 8);
    m_passphrase = Place(new QLineEdit(this), kPassphraseEdit, 159, 203, 101, 14);
    // As wide as the label above it (the template's 73 units cut "Confirm WiFi password").
    auto* pwd2 = Place(new QLabel(this), 1340, 20, 227, 128, 8);
    m_confirm = Place(new QLineEdit(this), kConfirmEdit, 159, 225, 101, 14);
    m_savePassphrase = Place(new QPushButton(this), kSavePassphrase, 158, 250, 101, 14);

    save_folder->setText(language_qtext("IDS_CAPTION_SAVE_FOLDER"));
    user_group->setTitle(language_qtext("IDS_CAPTION_SETUP_USER_SETUP"));
    name_label->setText(language_qtext("IDS_CAPTION_SETUP_USER_NAME"));
    number_label->setText(language_qtext("IDS_CAPTION_SETUP_CAR_NUMBER"));

    // Without a card the fields show the defaults, as they do for settings that lead out of the card.
    const setup::CardSetupText card_text = setup::read_card_setup(m_cardRoot);
    // Every lookup goes through the text read once above, with the given fallback.
    auto read = [&](std::string_view section, std::string_view key, std::string_view fallback) {
        return QString::fromStdString(setup::card_setup_value(m_cardRoot, card_text, section, key, fallback));
    };
    m_name->setText(read("DRIVER", "NAME", " "));
    m_number->setText(read("DRIVER", "NUMBER", " "));
    // Without a card the driver fields stay read-only.
    if (m_cardRoot.empty()) {
        m_name->setEnabled(false);
        m_number->setEnabled(false);
    }

    wifi_group->setTitle(language_qtext("IDS_WIFI_SETUP"));
    pwd1->setText(language_qtext("IDS_WIFI_PWD1"));
    pwd2->setText(language_qtext("IDS_WIFI_PWD2"));
    m_savePassphrase->setText(language_qtext("IDS_WIFI_SAVE"));
    delay_label->setText(language_qtext("IDS_WIFI_TIMEOUT"));
    delay_after->setText(language_qtext("IDS_WIFI_TIMEOUT_AFTER"));

    for (QLineEdit* e : {m_passphrase, m_confirm}) {
        e->setEchoMode(QLineEdit::Password);
        // Eight characters at most, so the length check in OnSaveWifiPassphrase lets through
        // exactly eight.
        e->setMaxLength(8);
        connect(e, &QLineEdit::textChanged, this, [this, e] { OnUpdatePassphrase(e); });
    }

    const char* delays[] = {"IDS_WIFI_TIMEOUT_5M", "IDS_WIFI_TIMEOUT_30M", "IDS_WIFI_TIMEOUT_1H",
                            "IDS_WIFI_TIMEOUT_2H"};
    for (int i = 0; i < 4; ++i)
        m_wifiDelay->insertItem(i, language_qtext(delays[i]));
    const QString timeout = read("WIFI", "TIMEOUT", "30");
    // "5" gives 0, "60" gives 2, "120" gives 3; "30" and any other text, such as "45", give 1,
    // which the save writes back as "30".
    const int selection = timeout == "5" ? 0 : timeout == "60" ? 2 : timeout == "120" ? 3 : 1;
    m_wifiDelay->setCurrentIndex(selection);

    if (m_cardRoot.empty()) {
        for (QWidget* w :
             std::initializer_list<QWidget*>{m_passphrase, m_confirm, m_savePassphrase, m_wifiDelay})
            w->setEnabled(false);
    }
    connect(browse, &QPushButton::clicked, this, &CSetupPage::OnBrowseCaptureFolder);
    connect(m_savePassphrase, &QPushButton::clicked, this, &CSetupPage::OnSaveWifiPassphrase);
}

void CSetupPage::OnBrowseCaptureFolder() {
    QString folder;
    if (browse_save_folder(folder, language_qtext("IDS_DATA_PATH_CAPTURE"), window()))
        m_capture->setText(folder);
}

void CSetupPage::OnUpdatePassphrase(QLineEdit* edit) {
    // Returns at once unless OnInitDialog has set the section to 1.
    if (m_wifiSection != 1)
        return;
    const QString text = edit->text();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9')
            continue;
        // Removing one character changes the text again, which removes the next one.
        QString rest = text;
        rest.remove(i, 1);
        // For "12a4b", removing 'a' gives "124b"; the nested call removes 'b' and leaves "124".
        // This outer call then moves the cursor back to where 'a' was, at position 2.
        edit->setText(rest);
        // The clamp keeps the cursor within the text.
        edit->setCursorPosition(std::min(i, static_cast<int>(edit->text().size())));
        return;
    }
}

void CSetupPage::OnSaveWifiPassphrase() {
    const QString passphrase = m_passphrase->text();
    const QString confirmation = m_confirm->text();
    // The length is checked before the confirmation, so a short pass phrase never gets the
    // mismatch message.
    if (passphrase.size() < 8) {
        message_box_localized(language_qtext("IDS_NOTIFY_PASSWORD_CHECK8"));
        return;
    }
    if (passphrase != confirmation) {
        message_box_localized(language_qtext("IDS_ERROR_NOT_MATCH_PASSWORD") + "\n" +
                              language_qtext("IDS_ERROR_NOT_MATCH_PASSWORD2"));
        return;
    }
    // Without a card there is no place for the file (the controls are disabled then).
    if (m_cardRoot.empty() ||
        !setup::write_card_root_file(m_cardRoot, "wpa_passphrase.txt", passphrase.toStdString())) {
        message_box_localized(language_qtext("IDS_CAPTION_UPDATE_ERROR_CAN_NOT_SAVE_FILE"),
                              QMessageBox::Warning);
        return;
    }
    message_box_localized(language_qtext("IDS_NOTIFY_PASSWORD_SAVE_COMPLETED") + "\n\n" +
                          language_qtext("IDS_WIFI_SUCCESS"));
}

CSetupPage::CaptureApply CSetupPage::ApplyCapturePath(std::string* why) {
    // Before the page is created there is no edit, so the stored folder is checked instead.
    const QString text = m_capture != nullptr ? m_capture->text() : m_capturePath;
    const std::filesystem::path folder = plat::path_from_qstring(text);
    if (!is_valid_save_folder(folder))
        return CaptureApply::NotASaveFolder;
    const IniFile settings = config_file();
    // A folder already in force needs no write: a settings file that cannot be written does not
    // stand in the way of the other settings.
    if (capture_folder_setting(settings) != folder) {
        std::string reason;
        // On a failed write m_capturePath keeps its old folder.
        if (!write_ini_string(settings, "CAPTURE", "SAVEPATH", folder.native(), &reason)) {
            // The reason is copied only when the caller asked for it.
            if (why != nullptr)
                *why = reason;
            return CaptureApply::NotSaved;
        }
    }
    m_capturePath = text;
    return CaptureApply::Saved;
}

void CSetupPage::FillValues(setup::SetupValues& v) const {
    // A page that was never shown leaves v as it was passed in.
    if (!IsCreated())
        return;
    v.driver_name = m_name->text().toStdString();
    v.driver_number = m_number->text().toStdString();
    // The index is -1 when nothing is selected; wifi_timeout_text then gives "30".
    v.wifi_index = m_wifiDelay->currentIndex();
}

void CSetupPage::ShowPasswordMessage(setup::PasswordMessage message) {
    using setup::PasswordMessage;
    switch (message) {
    // None stands for a result with nothing to report, so no box opens.
    case PasswordMessage::None:
        return;
    case PasswordMessage::PasswordUnlocked:
        message_box_localized(language_qtext("IDS_NOTIFY_NOT_USE_PASSWORD"));
        return;
    case PasswordMessage::PasswordSaved:
        message_box_localized(language_qtext("IDS_NOTIFY_PASSWORD_SAVE_COMPLETED"));
        return;
    case PasswordMessage::PasswordNotMatch:
        message_box_localized(language_qtext("IDS_ERROR_NOT_MATCH_PASSWORD") + "\n" +
                              language_qtext("IDS_ERROR_NOT_MATCH_PASSWORD2"));
        return;
    case PasswordMessage::MosaicUnlocked:
        message_box_localized(language_qtext("IDS_NOTIFY_NOT_USE_MOSAIC_PASSWORD_WQ"));
        return;
    case PasswordMessage::MosaicSaved:
        message_box_localized(language_qtext("IDS_NOTIFY_MOSAIC_PASSWORD_SAVE_COMPLETED"));
        return;
    case PasswordMessage::MosaicNotCorrect:
        message_box_localized(language_qtext("IDS_ERROR_NOT_MATCH_MOSAIC_PASSWORD"));
        return;
    // Only a failed write is shown as a warning; every other result uses the default box.
    case PasswordMessage::WriteFailed:
        message_box_localized(language_qtext("IDS_CAPTION_UPDATE_ERROR_CAN_NOT_SAVE_FILE"),
                              QMessageBox::Warning);
        return;
    }
}

setup::PromptAnswer CSetupPage::AskViewerPassword() {
    return CPassword::Ask(m_passwordFile, window());
}

void CSetupPage::OnPasswordOff() {
    ShowPasswordMessage(setup::viewer_password_off(m_viewerPassword, m_passwordFile));
}

void CSetupPage::OnPasswordOn() {
    // Switching on shows no message.
    setup::viewer_password_on(m_viewerPassword);
}

void CSetupPage::OnSavePassword() {
    ShowPasswordMessage(setup::viewer_password_save(m_viewerPassword, m_passwordFile));
}

void CSetupPage::OnMosaicPasswordOff() {
    // The callback lets the mosaic helper ask for the viewer password through CPassword::Ask, with
    // this page's window as parent.
    ShowPasswordMessage(
        setup::mosaic_password_off(m_mosaicPassword, m_passwordFile, [this] { return AskViewerPassword(); }));
}

void CSetupPage::OnMosaicPasswordOn() {
    setup::mosaic_password_on(m_mosaicPassword);
}

void CSetupPage::OnSaveMosaicPassword() {
    ShowPasswordMessage(setup::mosaic_password_save(m_mosaicPassword, m_passwordFile,
                                                    [this] { return AskViewerPassword(); }));
}
