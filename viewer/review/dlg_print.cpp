/*
 * Shows a preview of a snapshot taken from the player control and prints it. Construction builds
 * the controls and takes the front snapshot. TakeSnapshot fills a fixed buffer from the player,
 * turns its rows upright into a second buffer, and copies that into the preview image. OK goes
 * through the print chooser, which is the system printer dialog unless replaced, and
 * draw_print_page draws the raw buffer flipped. m_view decides which cameras are previewed,
 * reloaded and printed; only the front camera is ever given a player, so the rear state stays
 * empty. Presses on the dialog surface drag the window.
 */
#include "viewer/review/dlg_print.h"

#include "print_picture.h"
#include "viewer/message_box.h"
#include "viewer/player_calls.h"
#include "viewer/ui_helpers.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>

namespace trevik {

namespace {

// Template 218: 316 x 183 dialog units; the preview frame at 1, 2, 313 x 154 units.
constexpr QSize kClientSize(474, 297);
constexpr QRect kPreviewRect(2, 3, 470, 250);
constexpr int kBandHeight = 23;
const QColor kBandColour(57, 57, 57);
const QColor kNoPictureColour(255, 137, 3);
// What the control is asked for: any channel, on-screen text flag set, no timestamp.
constexpr std::int32_t kSnapshotChannel = 255;

} // namespace

// The work buffer is read as 24-bit RGB rows of width times 3 bytes, and print_placement fits it
// to the page for the given orientation.
void draw_print_page(QPainter& painter, QSize page, int orientation, const std::uint8_t* snapshot,
                     std::size_t snapshot_bytes, int width, int height) {
    // Before any snapshot (width 0) the page stays empty.
    const std::vector<std::uint8_t> work = print_work_buffer(snapshot, snapshot_bytes, width, height);
    if (work.empty())
        return;
    const QImage rows(work.data(), width, height, width * 3, QImage::Format_RGB888);
    const PrintPlacement place = print_placement(page.width(), page.height(), width, height, orientation);
    // The rows are bottom-up: drawn flipped, the picture comes out upright.
    painter.drawImage(QRect(place.x, place.y, place.width, place.height), rows.mirrored(false, true));
}

SystemPrintChooser::SystemPrintChooser() = default;
SystemPrintChooser::~SystemPrintChooser() = default;

bool SystemPrintChooser::has_default_printer() {
    return !QPrinterInfo::defaultPrinter().isNull();
}

// A fresh printer on the default device is made on each call and kept in m_printer, so the
// returned pointer stays valid until the next call or destruction; a cancelled dialog gives null.
QPrinter* SystemPrintChooser::choose_printer(QWidget* parent) {
    m_printer = std::make_unique<QPrinter>(QPrinterInfo::defaultPrinter(), QPrinter::HighResolution);
    QPrintDialog dialog(m_printer.get(), parent);
    // All pages, copies and collation; no page numbers, no selection, no print-to-file box.
    dialog.setOptions(QAbstractPrintDialog::PrintCollateCopies | QAbstractPrintDialog::PrintShowPageSize);
    if (dialog.exec() != QDialog::Accepted)
        return nullptr;
    return m_printer.get();
}

CDlgPrint::CDlgPrint(PlayerCalls* front_player, QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_chooser(std::make_unique<SystemPrintChooser>()) {
    use_dialog_font(*this);
    m_cameras[kFront].player = front_player;
    // Each camera gets two zero-filled buffers of kSnapshotBufferBytes: the raw snapshot, and the
    // rows turned upright.
    for (auto& c : m_cameras) {
        c.snapshot.assign(kSnapshotBufferBytes, 0);
        c.upright.assign(kSnapshotBufferBytes, 0);
    }
    setModal(true);
    setFixedSize(kClientSize);

    // The black frame only outlines the preview; presses on it move the dialog like the free surface.
    m_preview = new QFrame(this);
    m_preview->setObjectName(QStringLiteral("1120"));
    m_preview->setFrameStyle(QFrame::Box | QFrame::Plain);
    QPalette black = m_preview->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    m_preview->setPalette(black);
    // Mouse events pass through the frame, so a press on the preview reaches the dialog's drag
    // handler.
    m_preview->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_preview->setGeometry(kPreviewRect);

    auto radio = [this](int id, int x) {
        auto* r = new QRadioButton(this);
        r->setObjectName(QString::number(id));
        r->setGeometry(x, 262, 66, 22);
        // The view choices sit on white.
        r->setAutoFillBackground(true);
        QPalette white = r->palette();
        white.setColor(QPalette::Window, Qt::white);
        r->setPalette(white);
        return r;
    };
    m_front_choice = radio(IDC_VIEW_FRONT, 8);
    m_rear_choice = radio(IDC_VIEW_REAR, 78);
    m_both_choice = radio(IDC_VIEW_BOTH, 148);
    m_both_choice->setText(QStringLiteral("Both"));
    m_reload = new QPushButton(this);
    m_reload->setObjectName(QString::number(IDC_RELOAD));
    m_reload->setGeometry(300, 262, 80, 26);
    m_ok = new QPushButton(this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setGeometry(386, 262, 80, 26);
    m_ok->setDefault(true);

    connect(m_ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(m_reload, &QPushButton::clicked, this, [this] { OnReload(); });
    connect(m_front_choice, &QRadioButton::clicked, this, [this] { OnViewFront(); });
    connect(m_rear_choice, &QRadioButton::clicked, this, [this] { OnViewRear(); });
    connect(m_both_choice, &QRadioButton::clicked, this, [this] { OnViewBoth(); });

    // Runs during construction, so the first snapshot needs the parent and front player to exist
    // already.
    OnInitDialog();
}

CDlgPrint::~CDlgPrint() = default;

void CDlgPrint::set_print_chooser(std::unique_ptr<PrintChooser> chooser) {
    // A null chooser is ignored, and the current one stays.
    if (chooser)
        m_chooser = std::move(chooser);
}

void CDlgPrint::OnInitDialog() {
    setWindowTitle(language_qtext("IDS_CAPTION_PRINT"));
    m_front_choice->setText(language_qtext("IDS_CAPTION_VIEW_FRONT"));
    m_rear_choice->setText(language_qtext("IDS_CAPTION_VIEW_REAR"));
    m_reload->setText(language_qtext("IDS_CAPTION_PRINT_RELOAD"));
    m_both_choice->hide();
    m_ok->setText(language_qtext("IDS_CAPTION_OK"));
    TakeSnapshot(kFront);
    m_front_choice->setChecked(true);
    // Only the front player is ever given: no view to choose.
    m_front_choice->hide();
    m_rear_choice->hide();
}

QRect CDlgPrint::preview_rect() const {
    return m_preview->geometry();
}

int CDlgPrint::TakeSnapshot(Camera camera) {
    CameraState& c = m_cameras[camera];
    // The picture is cleared first, so any failure below leaves the preview showing the no-picture
    // text.
    c.picture = QImage();
    if (parentWidget() == nullptr || c.player == nullptr)
        return 0;
    c.player->zur_settimeformat(0);
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t bpp = 0;
    const std::int32_t ret =
        c.player->zur_getsnapshot(kSnapshotChannel, c.snapshot.data(), &width, &height, &bpp, 1, 0, 0,
                                  static_cast<std::int32_t>(c.snapshot.size()));
    // The dialog returns 0 on a negative result, on a depth other than 32 or 16 bits, or when the
    // rows do not fit the buffers.
    if (ret < 0)
        return 0;
    // The sizes come from the control; a picture that does not fit the buffers is not shown.
    const QImage::Format format = bpp == 32   ? QImage::Format_RGB32
                                  : bpp == 16 ? QImage::Format_RGB16
                                              : QImage::Format_Invalid;
    if (format == QImage::Format_Invalid || !upright_rows(c.snapshot.data(), c.snapshot.size(), width, height,
                                                          bpp, c.upright.data(), c.upright.size()))
        return 0;
    c.width = width;
    c.height = height;
    c.bpp = bpp;
    // copy() detaches the image from c.upright, which the next snapshot overwrites. Its stride is
    // width times bpp over 8; for example, 640 pixels at 32 bits gives 2560 bytes.
    c.picture = QImage(c.upright.data(), width, height, width * bpp / 8, format).copy();
    return 1;
}

int CDlgPrint::PrintPicture(Camera camera) {
    // Returns 0 without a default printer (after a message), when the dialog is cancelled, or when
    // painting cannot begin.
    if (!m_chooser->has_default_printer()) {
        message_box_localized(language_qtext("IDS_ERROR_CANNOT_FIND_DEFAULT_PRINTER"), QMessageBox::NoIcon,
                              QMessageBox::Ok, this);
        return 0;
    }
    QPrinter* printer = m_chooser->choose_printer(this);
    if (printer == nullptr)
        return 0;
    printer->setDocName(QStringLiteral("Print"));
    QPainter painter;
    if (!painter.begin(printer))
        return 0;
    const CameraState& c = m_cameras[camera];
    const int orientation = printer->pageLayout().orientation() == QPageLayout::Landscape
                                ? kOrientationLandscape
                                : kOrientationPortrait;
    // The raw buffer is printed with the last stored size; before any successful snapshot the
    // width is 0 and the page stays empty.
    draw_print_page(painter, QSize(printer->width(), printer->height()), orientation, c.snapshot.data(),
                    c.snapshot.size(), c.width, c.height);
    painter.end();
    return 1;
}

void CDlgPrint::OnOK() {
    switch (m_view) {
    case kViewFront:
        PrintPicture(kFront);
        break;
    case kViewRear:
        PrintPicture(kRear);
        break;
    case kViewBoth:
        PrintPicture(kFront);
        PrintPicture(kRear);
        break;
    }
    // The dialog closes whether or not anything was printed.
    accept();
}

void CDlgPrint::OnReload() {
    if (m_view == kViewFront)
        TakeSnapshot(kFront);
    else if (m_view == kViewRear)
        TakeSnapshot(kRear);
    update();
}

void CDlgPrint::OnViewFront() {
    m_view = kViewFront;
    TakeSnapshot(kFront);
    update();
}

void CDlgPrint::OnViewRear() {
    m_view = kViewRear;
    TakeSnapshot(kRear);
    update();
}

void CDlgPrint::OnViewBoth() {
    m_view = kViewBoth;
    TakeSnapshot(kFront);
    TakeSnapshot(kRear);
    update();
}

// A picture is scaled from its full source size into the area; without one, the area is black with
// orange text.
void CDlgPrint::paint_preview(QPainter& p, Camera camera, const QRect& area) {
    const CameraState& c = m_cameras[camera];
    if (!c.picture.isNull()) {
        p.drawImage(area, c.picture, QRect(0, 0, c.width, c.height));
        return;
    }
    p.fillRect(area, Qt::black);
    draw_transparent_text(p, language_qtext("IDS_CAPTION_NO_PICTURE"), kNoPictureColour, area,
                          Qt::AlignCenter | Qt::TextSingleLine);
}

void CDlgPrint::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect client = rect();
    // A dark band of kBandHeight pixels runs across the top, with white below it inside a
    // one-pixel black outline.
    p.fillRect(QRect(0, 0, client.width(), kBandHeight), kBandColour);
    p.fillRect(QRect(1, kBandHeight, client.width() - 2, client.height() - kBandHeight - 1), Qt::white);
    p.setPen(Qt::black);
    p.drawRect(client.adjusted(0, 0, -1, -1));

    const QRect r = preview_rect();
    const int half = r.width() / 2;
    switch (m_view) {
    case kViewFront:
        paint_preview(p, kFront, r);
        break;
    case kViewRear:
        paint_preview(p, kRear, r);
        break;
    case kViewBoth:
        paint_preview(p, kFront, QRect(r.left(), r.top(), half, r.height()));
        paint_preview(p, kRear, QRect(half, r.top(), half, r.height()));
        break;
    }
}

void CDlgPrint::mousePressEvent(QMouseEvent* event) {
    // The free surface moves the dialog as its caption bar would.
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        // The offset from the frame's top-left keeps the grabbed point under the cursor while the
        // dialog moves.
        m_drag_offset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void CDlgPrint::mouseMoveEvent(QMouseEvent* event) {
    // The dialog moves only after a left press on it and only while the left button stays held.
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(event->globalPosition().toPoint() - m_drag_offset);
    QDialog::mouseMoveEvent(event);
}

void CDlgPrint::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

} // namespace trevik
