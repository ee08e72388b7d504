// CDlgPrint: a snapshot of the player's picture as a preview, printed on a printer the user picks.
// It is given the front player only; the rear player and the view choices stay for an
// integration that supplies a rear camera.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QSize>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QFrame;
class QPainter;
class QPrinter;
class QPushButton;
class QRadioButton;

namespace trevik {

class PlayerCalls;

// The printer side of the dialog: the default-printer check and the print dialog. Tests hand in
// a PDF printer instead.
class PrintChooser {
public:
    virtual ~PrintChooser() = default;
    virtual bool has_default_printer() = 0;
    // Shows the print dialog for the default printer; the printer to print on, or null when the user
    // cancelled. The printer stays the chooser's.
    virtual QPrinter* choose_printer(QWidget* parent) = 0;
};

class SystemPrintChooser final : public PrintChooser {
public:
    SystemPrintChooser();
    ~SystemPrintChooser() override;
    bool has_default_printer() override;
    QPrinter* choose_printer(QWidget* parent) override;

private:
    std::unique_ptr<QPrinter> m_printer;
};

// Draws a snapshot (bottom-up rows of 4-byte pixels) on a page of page device pixels as the print
// does: scaled by print_placement, upright, centred across the top.
void draw_print_page(QPainter& painter, QSize page, int orientation, const std::uint8_t* snapshot,
                     std::size_t snapshot_bytes, int width, int height);

class CDlgPrint : public QDialog {
public:
    enum Camera { kFront = 0, kRear = 1 };
    enum View { kViewFront = 1, kViewRear = 2, kViewBoth = 3 };
    // Controls of template 218.
    static constexpr int IDC_PREVIEW = 1120;
    static constexpr int IDC_RELOAD = 1117;
    static constexpr int IDC_VIEW_FRONT = 1118;
    static constexpr int IDC_VIEW_REAR = 1119;
    static constexpr int IDC_VIEW_BOTH = 1122;

    // The front player is the caller's and must outlive the dialog.
    CDlgPrint(PlayerCalls* front_player, QWidget* parent);
    ~CDlgPrint() override;

    // 1 when a picture was taken, else 0.
    int TakeSnapshot(Camera camera);
    // 1 when a page was printed, else 0.
    int PrintPicture(Camera camera);

    void set_print_chooser(std::unique_ptr<PrintChooser> chooser);

    // Commands.
    void OnOK();
    void OnReload();
    void OnViewFront();
    void OnViewRear();
    void OnViewBoth();

    View view() const { return m_view; }
    // The preview bitmap of a camera (null when it has none).
    const QImage& picture(Camera camera) const { return m_cameras[camera].picture; }
    QRect preview_rect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct CameraState {
        PlayerCalls* player = nullptr;
        QImage picture;
        std::vector<std::uint8_t> snapshot;
        std::vector<std::uint8_t> upright;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t bpp = 0;
    };

    void OnInitDialog();
    void paint_preview(QPainter& p, Camera camera, const QRect& area);

    std::array<CameraState, 2> m_cameras;
    std::unique_ptr<PrintChooser> m_chooser;
    QFrame* m_preview = nullptr;
    QPushButton* m_ok = nullptr;
    QPushButton* m_reload = nullptr;
    QRadioButton* m_front_choice = nullptr;
    QRadioButton* m_rear_choice = nullptr;
    QRadioButton* m_both_choice = nullptr;
    // Every position change keeps the dialog shown; nothing changes it.
    std::int32_t m_show_on_move = 1;
    View m_view = kViewFront;
    // Moving the dialog by its free surface.
    bool m_dragging = false;
    QPoint m_drag_offset;
};

} // namespace trevik
