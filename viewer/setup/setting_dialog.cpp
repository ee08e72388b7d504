/*
 * Builds the frameless settings window and runs its buttons. The constructor creates the pages and
 * the sheet, then OnInitDialog lays out the buttons, puts the pages on the sheet, sizes everything
 * from the user page and sets the captions. OK saves the card's setup.ini when a card root is set,
 * from the user, recorder and time pages, then applies the capture folder on the user page; that
 * step decides whether the dialog closes. Default writes factory values after a confirmation.
 * Having no caption bar, the dialog paints its own title band and border and moves on a left
 * press.
 */
#include "setting_dialog.h"

#include "colorref_qt.h"
#include "platform/ini/private_profile.h"
#include "platform/text/path_qstring.h"
#include "setup_ini.h"
#include "setup_values.h"
#include "skin_button.h"
#include "viewer/capture_folder.h"
#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "viewer/message_box.h"
#include "viewer/ui_helpers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWindow>

namespace {

// The title font: a cell height of 16 pixels, bold.
constexpr int kTitleFontHeight = 16;

} // namespace

// m_cardRoot is declared before the pages in the header, so it is already set when each page is
// built from it. OnInitDialog must come last, as it uses every member made here.
CSettingDialog::CSettingDialog(std::filesystem::path card_root, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_cardRoot(std::move(card_root)),
      m_aboutPage(new CAboutPage(m_cardRoot, this)), m_userPage(new CSetupPage(m_cardRoot, this)),
      m_recorderPage(new BlackBoxSetupPage(m_cardRoot, this)),
      m_timePage(new TimeSetupPage(m_cardRoot, this)), m_sheet(new CSetupPropSheet(this)),
      m_avPage(std::make_unique<CPageSetupAV>(m_cardRoot)) {
    setObjectName(QString::number(kTemplateId));
    setWindowTitle(QStringLiteral(TREVIK_MODEL_NAME));
    // Only a first size: step 7 of OnInitDialog fixes the real height from the user page.
    resize(dialog_units_x(314), dialog_units_y(403));
    use_dialog_font(*this);
    OnInitDialog();
}

CSettingDialog::~CSettingDialog() = default;

void CSettingDialog::OnInitDialog() {
    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setObjectName(QString::number(kOkButtonId));
    m_ok->setGeometry(dialog_rect(220, 386, 42, 14));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QString::number(kCancelButtonId));
    m_cancel->setGeometry(dialog_rect(266, 386, 42, 14));
    m_default = new QPushButton(QStringLiteral("Default"), this);
    m_default->setObjectName(QString::number(kDefaultButtonId));
    m_default->setGeometry(dialog_rect(174, 386, 42, 14));
    m_close = new skin::CxSkinButton(skin::ButtonKind::Push, this);
    m_close->setObjectName(QString::number(kCloseButtonId));
    m_close->setGeometry(dialog_rect(302, 0, 12, 11));
    connect(m_ok, &QPushButton::clicked, this, &CSettingDialog::OnOkButton);
    connect(m_cancel, &QPushButton::clicked, this, &CSettingDialog::OnCancelButton);
    connect(m_default, &QPushButton::clicked, this, &CSettingDialog::OnDefaultButton);
    connect(m_close, &QAbstractButton::clicked, this, &CSettingDialog::reject);

    // 1. Skin and fonts.
    m_close->SetSkin(136, 137, 138, 0);
    // Integer arithmetic: 16 * 7 / 8 gives a pixel size of 14.
    m_titleFont.setPixelSize(kTitleFontHeight * 7 / 8);
    m_titleFont.setBold(true);

    // 2. Pages in tab order.
    m_sheet->AddPage(m_userPage);
    m_sheet->AddPage(m_recorderPage);
    m_sheet->AddPage(m_timePage);
    m_sheet->AddPage(m_aboutPage);
    // Runs after the four AddPage calls, so the sheet sets itself up with all its pages.
    m_sheet->OnInitDialog();

    // 3. Into the placeholder's rectangle.
    const QRect placeholder = dialog_rect(0, 1, 314, 380);
    // The sheet starts 9 pixels right of and 25 below the placeholder's corner. Its width and
    // height run from there to the placeholder's far edges, so for a placeholder at x 0 and 600
    // wide the sheet is 591 wide.
    const int x = placeholder.left() + 9;
    const int y = placeholder.top() + 25;
    m_sheet->Place(
        QRect(x, y, placeholder.x() + placeholder.width() - x, placeholder.y() + placeholder.height() - y));

    // 4. Every page but the about page gets its controls now, for the save to read.
    m_sheet->SetActivePage(kRecorderTab);
    m_sheet->SetActivePage(kTimeTab);
    // Recorder and time were visited only to build their controls; this returns to m_startPage, 0,
    // the user tab.
    m_sheet->SetActivePage(m_startPage);

    // 5. Capture folder.
    const std::filesystem::path capture =
        capture_folder_setting(config_file()).value_or(std::filesystem::path());
    // Exact text: saved unchanged, a folder whose name is not UTF-8 keeps its bytes.
    m_capturePath = plat::path_to_qstring(capture);
    // The user page starts with the folder as read, so an unedited folder is written back the
    // same.
    m_userPage->SetCapturePath(m_capturePath);

    // 6. Title.
    setWindowTitle(language_qtext("IDS_CAPTION_SETUP_DIALOG"));

    // 7. Height from the user page; buttons 20 pixels below the sheet.
    const QRect page = m_userPage->geometry().translated(m_sheet->pos());
    // bottom() + 1 is the row just below the page, plus an 8-pixel margin, measured from the
    // sheet's top. A sheet at y 25 and a page whose bottom is 324 give 308, a dialog 383 high and
    // buttons at 353.
    const int sheet_height = page.bottom() + 1 + 8 - m_sheet->y();
    m_sheet->Place(QRect(m_sheet->x(), m_sheet->y(), m_sheet->width(), sheet_height));
    setFixedSize(width(), sheet_height + 75);
    const int buttons_top = m_sheet->y() + sheet_height + 20;
    // Default is left where it is, since it is hidden below.
    for (QPushButton* b : {m_ok, m_cancel})
        b->move(b->x(), buttons_top);

    // 8. Captions.
    m_ok->setText(language_qtext("IDS_CAPTION_OK"));
    m_cancel->setText(language_qtext("IDS_CAPTION_CANCEL"));
    m_default->hide();
    update();
}

// FillValues of both pages and the time page's zone make up the whole record; save_setup writes
// it.
bool CSettingDialog::SaveSetup(std::string* why) {
    if (m_cardRoot.empty())
        return true;
    setup::SetupValues values;
    m_userPage->FillValues(values);
    m_recorderPage->FillValues(values);
    values.timezone_entry = m_timePage->SelectedZone();
    return setup::save_setup(m_cardRoot, values, why);
}

void CSettingDialog::OnOkButton() {
    if (m_cardRoot.empty()) {
        accept();
    } else {
        // A folder that could not be made is told by the save, which then finds none.
        setup::ensure_setup_folder(m_cardRoot);
        std::string why;
        // A failed card save is only reported: the capture folder is still applied and may still
        // close the dialog.
        if (!SaveSetup(&why))
            CardSettingsNotSaved(why);
    }
    std::string why;
    switch (m_userPage->ApplyCapturePath(&why)) {
    case CSetupPage::CaptureApply::NotASaveFolder:
        // The folder typed on the user page is no save folder: show it again.
        m_sheet->SetActivePage(kUserTab);
        return;
    case CSetupPage::CaptureApply::NotSaved:
        // The dialog stays open with the folder typed: the user may choose another place, make the
        // file writable and press OK again, or cancel.
        message_box_localized(ViewerSettingsNotSavedText(why), QMessageBox::Warning, QMessageBox::Ok, this);
        m_sheet->SetActivePage(kUserTab);
        return;
    case CSetupPage::CaptureApply::Saved:
        break;
    }
    // Kept so that a later warning names the folder now in use.
    m_capturePath = m_userPage->GetCapturePath();
    accept();
}

// Builds, for example, "... could not be written (reason)." and then a second line with the
// capture folder. Each part is dropped when its text is empty.
QString CSettingDialog::ViewerSettingsNotSavedText(const std::string& why) const {
    QString text = QStringLiteral("The viewer's settings could not be saved: %1 could not be written")
                       .arg(plat::path_display(config_file_path()));
    if (!why.empty())
        text += QStringLiteral(" (%1)").arg(QString::fromStdString(why));
    text += QStringLiteral(".");
    if (!m_capturePath.isEmpty())
        text += QStringLiteral("\nCaptured pictures are still saved in %1.")
                    .arg(plat::path_display(plat::path_from_qstring(m_capturePath)));
    return text;
}

void CSettingDialog::OnCancelButton() {
    reject();
}

// Cancelling the question leaves the dialog and the card as they are. A failed reset is reported,
// and the dialog closes anyway.
void CSettingDialog::OnDefaultButton() {
    if (message_box_localized(language_qtext("IDS_CAPTION_SETUP_DEFAULT"), QMessageBox::Question,
                              QMessageBox::Ok | QMessageBox::Cancel, this) != QMessageBox::Ok)
        return;
    // Without a card there is no file to reset.
    std::string why;
    if (!m_cardRoot.empty() && !setup::write_default_setup(m_cardRoot, &why))
        CardSettingsNotSaved(why);
    accept();
}

// The localized caption comes first, then the card layer's explanation of why on a new line.
void CSettingDialog::CardSettingsNotSaved(const std::string& why) {
    message_box_localized(language_qtext("IDS_CAPTION_UPDATE_ERROR_CAN_NOT_SAVE_FILE") + "\n" +
                              QString::fromStdString(setup::card_setup_not_saved_text(why)),
                          QMessageBox::Warning, QMessageBox::Ok, this);
}

// The dark title band spans the full width. Below it the white body is inset one pixel on the
// left, right and bottom so the one-pixel black outline stays visible. The polyline returns to
// (0,0) to close the frame.
void CSettingDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = width();
    const int h = height();
    p.fillRect(QRect(0, 0, w, kTitleBandHeight), skin::colorref_color(kTitleBandColor));
    p.fillRect(QRect(1, kTitleBandHeight, w - 2, h - kTitleBandHeight - 1), Qt::white);
    p.setPen(QPen(Qt::black, 1));
    const QPoint outline[] = {{0, 0}, {0, h - 1}, {w - 1, h - 1}, {w - 1, 0}, {0, 0}};
    p.drawPolyline(outline, 5);
    p.setPen(Qt::white);
    p.setFont(m_titleFont);
    p.drawText(QRect(QPoint(9, 4), QPoint(149, 21)), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
               language_qtext("IDS_CAPTION_SETUP_DIALOG"));
}

void CSettingDialog::mousePressEvent(QMouseEvent* e) {
    // A press anywhere on the dialog's own surface moves the window, as on a caption bar.
    if (e->button() == Qt::LeftButton && windowHandle() != nullptr)
        windowHandle()->startSystemMove();
    // The press is still handed to QDialog after the move starts.
    QDialog::mousePressEvent(e);
}
