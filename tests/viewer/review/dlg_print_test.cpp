// The picture print dialog with a player that answers its snapshot calls in the test, and a PDF
// printer in place of the print dialog.
#include "platform/ini/atomic_file.h"
#include "print_picture.h"
#include "viewer/model_names.h"
#include "viewer/player_calls.h"
#include "viewer/program_folder.h"
#include "viewer/review/dlg_print.h"
#include "viewer/ui_helpers.h"

#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace {

using plat::HRESULT;
using trevik::CDlgPrint;

constexpr QRgb kTopRed = 0xFFFF0000;
constexpr QRgb kBottomBlue = 0xFF0000FF;

// A player control that answers zur_settimeformat and zur_getsnapshot.
class FakeControl final : public plat::IDispatch {
public:
    // Hands out this object itself for IUnknown and IDispatch and clears the out pointer for any
    // other interface.
    HRESULT QueryInterface(plat::REFIID iid, void** object) override {
        if (iid == plat::IID_IUnknown || iid == plat::IID_IDispatch) {
            *object = this;
            return plat::S_OK;
        }
        *object = nullptr;
        return plat::E_NOINTERFACE;
    }
    // Fixed counts: Release never deletes, so the player can hold and release the fixture's member
    // without freeing it.
    plat::ULONG AddRef() override { return 2; }
    plat::ULONG Release() override { return 1; }
    HRESULT GetTypeInfoCount(std::uint32_t* count) override {
        *count = 0;
        return plat::S_OK;
    }
    HRESULT GetTypeInfo(std::uint32_t, plat::LCID, plat::ITypeInfo**) override { return plat::E_NOTIMPL; }
    HRESULT GetIDsOfNames(plat::REFIID, plat::OLECHAR**, std::uint32_t, plat::LCID, plat::DISPID*) override {
        return plat::E_NOTIMPL;
    }
    HRESULT Invoke(plat::DISPID member, plat::REFIID, plat::LCID, std::uint16_t, plat::DISPPARAMS* params,
                   plat::VARIANT* result, plat::EXCEPINFO*, std::uint32_t*) override {
        // Arguments arrive last first.
        auto arg = [&](std::uint32_t n) -> const plat::VARIANT& {
            // DISPPARAMS holds arguments in reverse order, so argument n sits at cArgs - 1 - n.
            // With nine arguments, argument 0 is rgvarg[8].
            return params->rgvarg[params->cArgs - 1 - n];
        };
        std::int32_t ret = 0;
        // Every member id is logged in call order, including ids the fake otherwise ignores, so a
        // test can check exactly which calls were made.
        calls.push_back(member);
        if (member == 0x40) {
            time_format = arg(0).lVal;
        } else if (member == 0x4e) {
            // Arguments 1 to 4 are addresses passed as 64-bit integers for the buffer, width,
            // height and bits per pixel. The others are plain numbers kept for the test to
            // compare.
            EXPECT_EQ(params->cArgs, 9u);
            channel = arg(0).lVal;
            osd = arg(5).lVal;
            time = arg(6).lVal;
            dls = arg(7).lVal;
            capacity = arg(8).lVal;
            // With no picture the call writes nothing and returns -1, as a player without a frame
            // would. Otherwise write_snapshot fills the caller's buffers and returns 0.
            ret = picture ? write_snapshot(arg(1).llVal, arg(2).llVal, arg(3).llVal, arg(4).llVal) : -1;
        }
        // result may be null. When given, it receives a 32-bit code, which is 0 for every call
        // other than a failed snapshot.
        if (result) {
            result->vt = plat::VT_I4;
            result->lVal = ret;
        }
        return plat::S_OK;
    }

    // Copies the picture bottom-up at 4 bytes per pixel, image row y landing at buffer row
    // height-1-y. For 1920 x 1080, row 0 goes to byte 1079*1920*4. The buffer must hold
    // width*height*4 bytes; the capacity argument is not checked. It then stores width, height and
    // 32 through the other addresses.
    std::int32_t write_snapshot(std::int64_t buffer, std::int64_t w, std::int64_t h, std::int64_t bpp) {
        const QImage& img = *picture;
        auto* out = reinterpret_cast<std::uint8_t*>(static_cast<std::intptr_t>(buffer));
        for (int y = 0; y < img.height(); ++y)
            std::memcpy(out + static_cast<std::size_t>(img.height() - 1 - y) * img.width() * 4,
                        img.constScanLine(y), static_cast<std::size_t>(img.width()) * 4);
        *reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(w)) = img.width();
        *reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(h)) = img.height();
        *reinterpret_cast<std::int32_t*>(static_cast<std::intptr_t>(bpp)) = 32;
        return 0;
    }

    // Empty means the control has no frame, which makes the snapshot call fail.
    std::optional<QImage> picture;
    std::vector<plat::DISPID> calls;
    // -1 marks an argument that was never received.
    std::int32_t time_format = -1, channel = -1, osd = -1, time = -1, dls = -1, capacity = -1;
};

// Red above blue.
QImage two_colour_picture(int w, int h) {
    // Filled blue first, then the top h/2 rows are painted red. With odd h the middle row stays
    // blue, e.g. h = 5 gives red rows 0-1 and blue rows 2-4.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kBottomBlue);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, kTopRed);
    return img;
}

// Stands in for the print dialog. It reports a default printer per printer_exists, counts each
// request in asked, and returns null when cancel is set. Otherwise it returns a printer that
// writes a PDF to the given file.
class PdfChooser final : public trevik::PrintChooser {
public:
    explicit PdfChooser(QString file) : m_file(std::move(file)) {}
    bool has_default_printer() override { return printer_exists; }
    QPrinter* choose_printer(QWidget*) override {
        ++asked;
        if (cancel)
            return nullptr;
        // The chooser owns the printer. Each call replaces the previous one, so the returned
        // pointer lasts until the next call or until the chooser is destroyed.
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer->setOutputFormat(QPrinter::PdfFormat);
        m_printer->setOutputFileName(m_file);
        return m_printer.get();
    }
    bool printer_exists = true;
    bool cancel = false;
    int asked = 0;

private:
    QString m_file;
    std::unique_ptr<QPrinter> m_printer;
};

class DlgPrintTest : public ::testing::Test {
protected:
    // The language file as start-up leaves it beside the program, so that the boxes carry the real
    // texts whichever test ran before.
    static void SetUpTestSuite() {
        // The file is read from the source tree and written next to the executable in one atomic
        // write. If either step fails, the whole suite stops.
        const auto bytes = plat::read_whole_file(std::filesystem::path(TREVIK_TEST_SOURCE_DIR) /
                                                 "viewer/res" / kLanguageFileName);
        ASSERT_TRUE(bytes && plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *bytes));
    }
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_log = m_dir.filePath("log.txt");
        // Each test logs to its own file in the temporary folder; the no-printer test reads the
        // error message back through log().
        qputenv("TREVIK_TEST_LOG", m_log.toUtf8());
        // Attached before each test so the dialog's constructor can call the control. It is
        // detached in TearDown, while the fixture's control still exists.
        m_player.AttachControl(plat::ComPtr<plat::IDispatch>(&m_control));
    }
    void TearDown() override {
        m_player.DetachControl();
        qunsetenv("TREVIK_TEST_LOG");
    }
    QString log() {
        QFile f(m_log);
        // Yields an empty string when nothing was logged, as the file may then not exist.
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir m_dir;
    QString m_log;
    FakeControl m_control;
    trevik::PlayerCalls m_player;
    QWidget m_parent;
};

TEST_F(DlgPrintTest, StartTakesTheFrontSnapshotAsTheViewerAsksForIt) {
    m_control.picture = two_colour_picture(1920, 1080);
    CDlgPrint dialog(&m_player, &m_parent);
    // The time format call must come before the snapshot call, and there must be no other calls.
    EXPECT_EQ(m_control.calls, (std::vector<plat::DISPID>{0x40, 0x4e}));
    EXPECT_EQ(m_control.time_format, 0);
    EXPECT_EQ(m_control.channel, 255);
    EXPECT_EQ(m_control.osd, 1);
    EXPECT_EQ(m_control.time, 0);
    EXPECT_EQ(m_control.dls, 0);
    EXPECT_EQ(m_control.capacity, 8355840);
    const QImage& picture = dialog.picture(CDlgPrint::kFront);
    // The fake wrote the rows bottom-up, so red at the top left shows the dialog turned them back.
    ASSERT_EQ(picture.size(), QSize(1920, 1080));
    // The preview holds the rows top-down.
    EXPECT_EQ(picture.pixel(0, 0), kTopRed);
    EXPECT_EQ(picture.pixel(1919, 1079), kBottomBlue);
    EXPECT_EQ(dialog.windowTitle(), language_qtext("IDS_CAPTION_PRINT"));
    EXPECT_EQ(dialog.size(), QSize(474, 297));
    // Each view choice is found through its id used as object name. All three must exist and be
    // hidden, with front checked.
    for (int id : {CDlgPrint::IDC_VIEW_FRONT, CDlgPrint::IDC_VIEW_REAR, CDlgPrint::IDC_VIEW_BOTH}) {
        auto* choice = dialog.findChild<QRadioButton*>(QString::number(id));
        ASSERT_NE(choice, nullptr);
        EXPECT_TRUE(choice->isHidden()) << id;
    }
    EXPECT_TRUE(dialog.findChild<QRadioButton*>(QString::number(CDlgPrint::IDC_VIEW_FRONT))->isChecked());
    EXPECT_EQ(dialog.view(), CDlgPrint::kViewFront);
}

TEST_F(DlgPrintTest, PreviewShowsThePictureInTheFrameAndNoPictureInOrange) {
    m_control.picture = two_colour_picture(1920, 1080);
    CDlgPrint dialog(&m_player, &m_parent);
    const QRect r = dialog.preview_rect();
    // The preview is 470 x 250 at (2, 3) inside the 474 x 297 dialog; later pixel checks sample
    // relative to this rectangle.
    EXPECT_EQ(r, QRect(2, 3, 470, 250));
    QImage shot = dialog.grab().toImage();
    EXPECT_EQ(shot.pixel(100, 1), qRgb(57, 57, 57));               // the band above the preview
    EXPECT_EQ(shot.pixel(r.left(), r.top() + 100), qRgb(0, 0, 0)); // the preview frame
    EXPECT_EQ(shot.pixel(0, 150), qRgb(0, 0, 0));                  // the border
    EXPECT_EQ(shot.pixel(2, 280), qRgb(255, 255, 255));            // below the preview
    // Sampling 20 pixels inside the preview's top and bottom edges finds the red and blue halves,
    // so the picture is drawn upright inside the frame.
    EXPECT_EQ(shot.pixel(r.center().x(), r.top() + 20), kTopRed);
    EXPECT_EQ(shot.pixel(r.center().x(), r.bottom() - 20), kBottomBlue);

    // Reload after the picture went away: no preview, "No Picture" in orange on black.
    m_control.picture.reset();
    // OnReload takes a new snapshot. The fake now returns -1, so the stored front picture becomes
    // null.
    dialog.OnReload();
    EXPECT_TRUE(dialog.picture(CDlgPrint::kFront).isNull());
    shot = dialog.grab().toImage();
    EXPECT_EQ(shot.pixel(r.left() + 10, r.top() + 10), qRgb(0, 0, 0));
    // Orange, or orange smoothed into the black at the letters' edges (the 8-point dialog font has
    // thin strokes, so few of its pixels are fully covered).
    auto is_orange = [](QRgb c) {
        const int r = qRed(c);
        // Orange blended into black keeps green near 137/255 of red and blue near 0. For example,
        // red 200 allows green 101 to 113. Requiring red of at least 96 drops faint edge pixels.
        return r >= 96 && std::abs(qGreen(c) - r * 137 / 255) <= 6 && qBlue(c) <= 8;
    };
    int orange = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (is_orange(shot.pixel(x, y))) {
                ++orange;
                // Every orange pixel lies within 80 pixels across and 15 down of the preview's
                // centre, so the text is centred.
                EXPECT_LT(std::abs(x - r.center().x()), 80);
                EXPECT_LT(std::abs(y - r.center().y()), 15);
            }
    EXPECT_GT(orange, 10);
}

TEST_F(DlgPrintTest, WithoutAParentNoSnapshotIsTaken) {
    m_control.picture = two_colour_picture(64, 32);
    // Without a parent, the constructor makes no player calls at all.
    CDlgPrint dialog(&m_player, nullptr);
    EXPECT_TRUE(m_control.calls.empty());
    EXPECT_TRUE(dialog.picture(CDlgPrint::kFront).isNull());
    EXPECT_EQ(dialog.TakeSnapshot(CDlgPrint::kRear), 0); // no rear player
}

TEST_F(DlgPrintTest, NoDefaultPrinterTellsTheUserAndPrintsNothing) {
    CDlgPrint dialog(&m_player, &m_parent);
    auto chooser = std::make_unique<PdfChooser>(m_dir.filePath("out.pdf"));
    chooser->printer_exists = false;
    PdfChooser& c = *chooser;
    dialog.set_print_chooser(std::move(chooser));
    // With no default printer, PrintPicture returns 0 before asking the chooser, logs the error
    // text and writes no PDF.
    EXPECT_EQ(dialog.PrintPicture(CDlgPrint::kFront), 0);
    EXPECT_EQ(c.asked, 0);
    EXPECT_TRUE(log().contains(language_qtext("IDS_ERROR_CANNOT_FIND_DEFAULT_PRINTER")))
        << log().toStdString();
    EXPECT_FALSE(QFile::exists(m_dir.filePath("out.pdf")));
}

TEST_F(DlgPrintTest, CancelledPrintDialogPrintsNothing) {
    m_control.picture = two_colour_picture(64, 32);
    CDlgPrint dialog(&m_player, &m_parent);
    auto chooser = std::make_unique<PdfChooser>(m_dir.filePath("out.pdf"));
    chooser->cancel = true;
    PdfChooser& c = *chooser;
    dialog.set_print_chooser(std::move(chooser));
    // A null printer from the chooser also gives 0. asked shows the chooser was consulted once.
    EXPECT_EQ(dialog.PrintPicture(CDlgPrint::kFront), 0);
    EXPECT_EQ(c.asked, 1);
    EXPECT_FALSE(QFile::exists(m_dir.filePath("out.pdf")));
}

TEST_F(DlgPrintTest, OkPrintsThePictureToThePrinterAndEndsTheDialog) {
    m_control.picture = two_colour_picture(1920, 1080);
    CDlgPrint dialog(&m_player, &m_parent);
    dialog.set_print_chooser(std::make_unique<PdfChooser>(m_dir.filePath("out.pdf")));
    // OnOK prints the front picture through the chooser's PDF printer and then accepts the dialog.
    dialog.OnOK();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    QFile pdf(m_dir.filePath("out.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    // The PDF is searched for the image dictionary's entries, which show the printed picture kept
    // the snapshot's size.
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    // One picture on the page, 1920 x 1080 as the snapshot gave it.
    EXPECT_TRUE(bytes.contains("/Width 1920")) << "no picture of the snapshot's width";
    EXPECT_TRUE(bytes.contains("/Height 1080"));
}

TEST_F(DlgPrintTest, PrintBeforeAnySnapshotGivesAnEmptyPage) {
    CDlgPrint dialog(&m_player, &m_parent); // the control has no picture
    dialog.set_print_chooser(std::make_unique<PdfChooser>(m_dir.filePath("empty.pdf")));
    // Without a snapshot PrintPicture still returns 1 and writes a page. The missing "/Subtype
    // /Image" entry shows the page has no picture.
    EXPECT_EQ(dialog.PrintPicture(CDlgPrint::kFront), 1);
    QFile pdf(m_dir.filePath("empty.pdf"));
    ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
    const QByteArray bytes = pdf.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_FALSE(bytes.contains("/Subtype /Image"));
}

} // namespace

namespace {

TEST(DrawPrintPage, PictureComesOutUprightInItsColoursAtTheScaledPlace) {
    // A 40 x 20 picture, red above blue, as the control delivers it (bottom-up, B G R X).
    const QImage picture = two_colour_picture(40, 20);
    // 40*20*4 = 3200 bytes. Picture row y is copied to buffer row 19-y, 160 bytes each, the same
    // layout the fake control writes.
    std::vector<std::uint8_t> snapshot(40 * 20 * 4);
    for (int y = 0; y < 20; ++y)
        std::memcpy(snapshot.data() + static_cast<std::size_t>(19 - y) * 160, picture.constScanLine(y), 160);
    // Portrait page 100 x 140: factor 2.5, the picture printed 100 x 50 at the top.
    QImage page(100, 140, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
        QPainter p(&page);
        // Red rows 0-9 scale to page rows 0-24 and blue rows 10-19 to rows 25-49. The checks
        // sample both page edges of each band, and (50, 50) lies just below the picture.
        trevik::draw_print_page(p, page.size(), trevik::kOrientationPortrait, snapshot.data(),
                                snapshot.size(), 40, 20);
    }
    EXPECT_EQ(page.pixel(0, 0), kTopRed);
    EXPECT_EQ(page.pixel(99, 24), kTopRed);
    EXPECT_EQ(page.pixel(0, 25), kBottomBlue);
    EXPECT_EQ(page.pixel(99, 49), kBottomBlue);
    EXPECT_EQ(page.pixel(50, 50), qRgb(255, 255, 255));
    // Width 0 (no snapshot yet): nothing drawn.
    QImage empty(100, 140, QImage::Format_RGB32);
    empty.fill(Qt::white);
    {
        QPainter p(&empty);
        trevik::draw_print_page(p, empty.size(), trevik::kOrientationPortrait, snapshot.data(),
                                snapshot.size(), 0, 0);
    }
    EXPECT_EQ(empty.pixel(0, 0), qRgb(255, 255, 255));
}

} // namespace
