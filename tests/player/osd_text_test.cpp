// On-screen text, snapshot and capture of the render engine on the offscreen platform: names,
// covert notice and picture sizes at their places, the snapshot copied bottom-up into a buffer of
// a given capacity, and the capture file written with a Save dialog that the test answers.
#include "player/render_engine.h"
#include "player/screen_capture.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nivora::CRenderEngine;
using nivora::TileRect;
using nivora::TileRectangle;

// The colours are opaque ARGB values compared with == against single pixels. Only pixels of
// exactly these values count, so anti-aliased edges of text are ignored.
constexpr QRgb kLogoBlue = 0xFF1030C0;
constexpr QRgb kYellow = 0xFFFFFF00;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kGreen = 0xFF006100;
constexpr QRgb kTopRed = 0xFFFF0000;
constexpr QRgb kBottomBlue = 0xFF0000FF;
constexpr std::uint32_t kJuly4 = 1372951743; // 2013-07-04 15:29:03

// Stands in for the window. Each frame the engine presents is kept under a lock, and any test
// thread waiting in wait_for is woken.
class FakeTarget final : public nivora::RenderTarget {
public:
    explicit FakeTarget(QSize size) : m_size(size) {}
    QSize target_size() const override { return m_size; }
    int screen_count() const override { return 1; }
    void present_image(const QImage& back_buffer) override {
        std::lock_guard guard(m_lock);
        // copy() gives the test its own pixels, independent of the image object the engine passes
        // in.
        m_image = back_buffer.copy();
        m_changed.notify_all();
    }
    QImage wait_for(const std::function<bool(const QImage&)>& ok, std::chrono::milliseconds limit = 30s) {
        std::unique_lock guard(m_lock);
        // The predicate runs under the lock against the latest frame. When the limit passes, the
        // last frame is returned anyway, so callers repeat their checks with EXPECTs on it.
        m_changed.wait_for(guard, limit, [&] { return !m_image.isNull() && ok(m_image); });
        return m_image;
    }

private:
    QSize m_size;
    std::mutex m_lock;
    std::condition_variable m_changed;
    QImage m_image;
};

class FakeOwner final : public nivora::RenderEngineOwner {
public:
    // pop_stream_frame returns -1 and so supplies no stream frames. Pictures reach the engine only
    // through store_picture and store_position_picture.
    std::int32_t logo_choice() override { return 2; }
    int pop_stream_frame(int, nivora::StreamFrameHeader&, std::uint8_t*, std::size_t) override { return -1; }
    void picture_decoded() override {}
};

// Pixels of exactly one colour inside and outside a region.
struct Count {
    int inside = 0;
    int outside = 0;
};
// Every pixel of `within` is visited, and exact matches are counted inside or outside `region`.
// With an empty QRect as the region, every match counts as outside, which the tests use to count a
// colour over a whole area.
Count count_colour(const QImage& img, QRgb colour, const QRect& region, const QRect& within) {
    Count c;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (img.pixel(x, y) == colour)
                ++(region.contains(x, y) ? c.inside : c.outside);
    return c;
}

QRect qrect(const TileRectangle& r) {
    return QRect(r.left, r.top, r.width(), r.height());
}
// Where a tile's name and its shadow may fall.
QRect name_area(const TileRectangle& r) {
    // Corners (left + 5, top + 5) and (right, top + 45), both inclusive.
    return QRect(QPoint(r.left + 5, r.top + 5), QPoint(r.right, r.top + 45));
}
QRect size_area(const TileRectangle& r) {
    return QRect(QPoint(r.left + 5, r.top + 20), QPoint(r.right, r.top + 40));
}

class OsdTextTest : public ::testing::Test {
protected:
    // The current directory is switched to the temporary one, and a 64x40 LOGO_1.bmp in kLogoBlue
    // is written there, so the relative name resolves inside it. TearDown restores the previous
    // directory.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_old_dir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QImage logo(64, 40, QImage::Format_RGB32);
        logo.fill(kLogoBlue);
        ASSERT_TRUE(logo.save(m_dir.filePath("LOGO_1.bmp"), "BMP"));
    }
    void TearDown() override { QDir::setCurrent(m_old_dir); }

    // A picture of width x height stored in tile's store: the top half red, the bottom half blue.
    static void store_picture(CRenderEngine& engine, int tile, int width, int height, QRgb top = kTopRed,
                              QRgb bottom = kBottomBlue) {
        // One 32-bit pixel per element, passed to store as bytes. Rows y < height / 2 get `top`:
        // for a height of 1080, rows 0 to 539 are top and 540 to 1079 are bottom.
        std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            std::fill_n(pixels.begin() + static_cast<std::ptrdiff_t>(y) * width, width,
                        y < height / 2 ? top : bottom);
        ASSERT_TRUE(engine.frame_store(tile).store(tile, 0, width, height, 4,
                                                   reinterpret_cast<const std::uint8_t*>(pixels.data())));
        // The stored picture becomes visible only after picture_stored is called for the tile.
        engine.picture_stored(tile);
    }

    QTemporaryDir m_dir;
    QString m_old_dir;
    FakeOwner m_owner;
};

TEST_F(OsdTextTest, ChannelNamesAreDrawnAtTheirPlacesWithTheSelectedTileInYellow) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    // With the kResolution text off, the name areas can hold only names and their shadows.
    engine.set_text_flag(nivora::kResolution, 0);
    ASSERT_EQ(engine.set_display_name(0, u"Front"), 0);
    ASSERT_EQ(engine.set_display_name(1, u"Rear"), 0);
    ASSERT_EQ(engine.set_display_name(3, u"Right"), 0);
    engine.signal_init_devices();
    auto rect = [](int p) { return TileRect(p, 4, 640, 360); };
    const QRect all(0, 0, 640, 360);
    // The first frame may come before the text is drawn, so the test waits for a frame that has
    // both tile 0's yellow name and tile 3's white name.
    QImage img = target.wait_for([&](const QImage& i) {
        return count_colour(i, kYellow, name_area(rect(0)), qrect(rect(0))).inside > 0 &&
               count_colour(i, kWhite, name_area(rect(3)), qrect(rect(3))).inside > 0;
    });
    // Selected tile 0: yellow, the others white; each name only in its own place, over a shadow.
    const Count yellow = count_colour(img, kYellow, name_area(rect(0)), all);
    EXPECT_GT(yellow.inside, 15);
    EXPECT_EQ(yellow.outside, 0);
    for (int p : {0, 1, 3}) {
        SCOPED_TRACE(p);
        // Black is the shadow: there must be more than 2 shadow pixels within the name area and
        // none elsewhere in the tile.
        EXPECT_GT(count_colour(img, kBlack, name_area(rect(p)), qrect(rect(p))).inside, 2);
        EXPECT_EQ(count_colour(img, kBlack, name_area(rect(p)), qrect(rect(p))).outside, 0);
    }
    // White may fall in the name areas of tiles 1 and 3 only. Tile 0's name is yellow while it is
    // selected.
    QRect names = name_area(rect(1)).united(name_area(rect(3)));
    EXPECT_GT(count_colour(img, kWhite, name_area(rect(1)), all).inside, 15);
    EXPECT_GT(count_colour(img, kWhite, name_area(rect(3)), all).inside, 15);
    EXPECT_EQ(count_colour(img, kWhite, names, all).outside, 0);
    // Tile 2 has no name: nothing but the logo and its frame.
    EXPECT_EQ(count_colour(img, kWhite, QRect(), qrect(rect(2))).outside, 0);
    EXPECT_EQ(count_colour(img, kBlack, QRect(), qrect(rect(2))).outside, 0);

    // Selecting tile 1 turns its name yellow and tile 0's white.
    ASSERT_EQ(engine.set_select_pos(1), 0);
    img = target.wait_for([&](const QImage& i) {
        return count_colour(i, kYellow, name_area(rect(1)), qrect(rect(1))).inside > 0;
    });
    EXPECT_EQ(count_colour(img, kYellow, name_area(rect(1)), all).outside, 0);
    EXPECT_GT(count_colour(img, kWhite, name_area(rect(0)), qrect(rect(0))).inside, 15);

    // Names switched off: no text anywhere.
    engine.set_text_flag(nivora::kChannelName, 0);
    engine.signal_refresh();
    img =
        target.wait_for([&](const QImage& i) { return count_colour(i, kBlack, QRect(), all).outside == 0; });
    EXPECT_EQ(count_colour(img, kWhite, QRect(), all).outside, 0);
    EXPECT_EQ(count_colour(img, kYellow, QRect(), all).outside, 0);
}

TEST_F(OsdTextTest, CovertNoticeReplacesTheTextOfItsTile) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    ASSERT_EQ(engine.set_display_name(2, u"Left"), 0);
    // with_layout hands over three per-tile structures. The third holds per-tile info, where tile
    // 2 is marked covert.
    engine.with_layout([](auto&, auto&, auto& infos) { infos[2].covert = 1; });
    engine.signal_init_devices();
    const TileRectangle r = TileRect(2, 4, 640, 360);
    // A 120x24 box around the centre of tile 2: the covert notice has to fall inside it.
    const QRect centre((r.left + r.right) / 2 - 60, (r.top + r.bottom) / 2 - 12, 120, 24);
    QImage img = target.wait_for(
        [&](const QImage& i) { return count_colour(i, kWhite, centre, qrect(r)).inside > 10; });
    const Count white = count_colour(img, kWhite, centre, qrect(r));
    EXPECT_GT(white.inside, 10);
    EXPECT_EQ(white.outside, 0);                                        // no name
    // Black would come from a shadow, so none anywhere in tile 2 shows that the notice is drawn
    // without one.
    EXPECT_EQ(count_colour(img, kBlack, QRect(), qrect(r)).outside, 0); // the notice has no shadow

    // An exempt tile shows its name again.
    engine.with_layout([](auto&, auto&, auto& infos) { infos[2].covert_exemption = 1; });
    engine.signal_refresh();
    img = target.wait_for(
        [&](const QImage& i) { return count_colour(i, kWhite, name_area(r), qrect(r)).inside > 10; });
    EXPECT_EQ(count_colour(img, kWhite, name_area(r), qrect(r)).outside, 0);
}

TEST_F(OsdTextTest, PictureSizeIsWrittenInGreenBelowTheName) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    ASSERT_EQ(engine.bind_tile(1, 1, 0, 1), 0);
    engine.signal_init_devices();
    // The first frame is awaited so that the devices exist before the picture is stored.
    target.wait_for([](const QImage&) { return true; });
    // Both halves are the same grey, so any green in the tile can come only from the size text.
    store_picture(engine, 1, 1280, 720, 0xFF303030, 0xFF303030);
    const TileRectangle r = TileRect(1, 4, 640, 360);
    const QRect all(0, 0, 640, 360);
    const QImage img = target.wait_for(
        [&](const QImage& i) { return count_colour(i, kGreen, size_area(r), qrect(r)).inside > 10; });
    const Count green = count_colour(img, kGreen, size_area(r), all);
    EXPECT_GT(green.inside, 10);
    EXPECT_EQ(green.outside, 0);
    EXPECT_EQ(engine.tile_view(1).picture, (TileRectangle{0, 0, 1280, 720}));
    // No picture, no size: the other tiles carry none.
    EXPECT_EQ(count_colour(img, kBlack, size_area(r), all).outside, 0);
}

// The picture size reads exactly "1280 × 720": the text drawn is compared glyph for glyph with that
// text in the same font at the same place (the pixels of full green coverage).
TEST_F(OsdTextTest, PictureSizeTextIsWidthTimesHeight) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    engine.set_text_flag(nivora::kChannelName, 0);
    // The picture size is set directly and DrawText is called on a hand-made adapter, so the text
    // is drawn synchronously into a known back buffer without waiting for frames.
    engine.with_layout([](auto&, auto& views, auto&) { views[1].picture = TileRectangle{0, 0, 1280, 720}; });
    nivora::AdapterDevices adapter;
    adapter.back_buffer = QImage(640, 360, QImage::Format_RGB32);
    adapter.back_buffer.fill(0xFF303030);
    // The same font and pixel size are used for the expected text below, so the two renderings
    // match glyph for glyph.
    adapter.font1 = QFont(QStringLiteral("DejaVu Sans"));
    adapter.font1.setPixelSize(15);
    engine.DrawText(adapter);

    const TileRectangle r = TileRect(1, 4, 640, 360);
    const auto green_of = [&](const QString& text) {
        QImage expected(640, 360, QImage::Format_RGB32);
        expected.fill(kBlack);
        QPainter p(&expected);
        p.setFont(adapter.font1);
        p.setPen(QColor::fromRgba(kGreen));
        // The box in which the size text is expected. Clipping to it keeps the reference from
        // drawing anywhere the engine's text could not.
        const QRect place(QPoint(r.left + 5, r.top + 20), QPoint(r.right - 1, r.top + 39));
        p.setClipRect(place);
        p.drawText(place, Qt::AlignLeft | Qt::AlignTop, text);
        p.end();
        return expected;
    };
    // Returns -1 at the first pixel that is exact green in one image but not in the other.
    // Otherwise it returns the number of shared green pixels, so more than 20 means identical
    // full-coverage glyphs and a non-trivial amount of text.
    const auto same_green = [&](const QImage& a, const QImage& b) {
        int n = 0;
        for (int y = 0; y < 360; ++y)
            for (int x = 0; x < 640; ++x) {
                const bool in_a = a.pixel(x, y) == kGreen;
                if (in_a != (b.pixel(x, y) == kGreen))
                    return -1;
                n += in_a ? 1 : 0;
            }
        return n;
    };
    EXPECT_GT(same_green(adapter.back_buffer, green_of(QStringLiteral("1280 \u00D7 720"))), 20);
    // Each alternative differs in its sign, spacing or order, and has to give a different set of
    // green pixels than the text that was drawn.
    for (const char* wrong : {"1280 x 720", "1280\u00D7720", "1280 X 720", "720 \u00D7 1280"})
        EXPECT_EQ(same_green(adapter.back_buffer, green_of(QString::fromUtf8(wrong))), -1) << wrong;
}

class SnapshotTest : public OsdTextTest {
protected:
    // Single view of tile 0 showing a 1920 x 1080 picture, red above blue, in a 640 x 360 window.
    void show_single_view(CRenderEngine& engine, FakeTarget& target) {
        engine.set_max_split_mode(4);
        ASSERT_EQ(engine.bind_tile(0, 0, 0, 1), 0);
        // Tile 0 is bound and shown alone at the window's size.
        ASSERT_EQ(engine.SetSplitMode(0, 1), 1);
        engine.signal_init_devices();
        target.wait_for([](const QImage&) { return true; });
        store_picture(engine, 0, 1920, 1080);
        const QImage img = target.wait_for(
            [](const QImage& i) { return i.pixel(320, 0) == kTopRed && i.pixel(320, 359) == kBottomBlue; });
        ASSERT_EQ(img.pixel(320, 0), kTopRed);
    }
};

// Bytes of a 32-bit pixel in the buffer: blue, green, red, unused.
bool pixel_is(const std::uint8_t* p, QRgb colour) {
    // Only bytes 0 to 2 are compared. The fourth byte may hold anything.
    return p[0] == qBlue(colour) && p[1] == qGreen(colour) && p[2] == qRed(colour);
}

TEST_F(SnapshotTest, SingleViewFillsTheBufferBottomUpAtThePictureSize) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    show_single_view(engine, target);

    // The capacity allows eight more rows than needed, and 64 bytes of 0xAB lie beyond it. Any
    // byte past 1920 * 1080 * 4 = 8294400 that changes shows a write beyond the reported size.
    constexpr std::size_t kCapacity = 1920 * 1088 * 4;
    std::vector<std::uint8_t> buffer(kCapacity + 64, 0xAB);
    std::int32_t w = 0, h = 0, bpp = 0;
    // Starting at true lets EXPECT_FALSE show that Snapshot cleared the flag.
    bool no_back_buffer = true;
    ASSERT_EQ(engine.Snapshot(buffer.data(), kCapacity, &w, &h, &bpp, 0, 0, 0, no_back_buffer), 0);
    EXPECT_FALSE(no_back_buffer);
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 1080);
    EXPECT_EQ(bpp, 32);
    // The size reported is the extent written, and not one byte more.
    const std::size_t written = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * (bpp / 8);
    EXPECT_TRUE(
        std::all_of(buffer.begin() + written, buffer.end(), [](std::uint8_t b) { return b == 0xAB; }));
    const std::size_t row = 1920 * 4;
    // The picture's top row is the buffer's last row.
    EXPECT_TRUE(pixel_is(&buffer[1079 * row], kTopRed));
    EXPECT_TRUE(pixel_is(&buffer[1079 * row + row - 4], kTopRed));
    EXPECT_TRUE(pixel_is(&buffer[0], kBottomBlue));
    EXPECT_TRUE(pixel_is(&buffer[540 * row], kTopRed));
    EXPECT_TRUE(pixel_is(&buffer[539 * row], kBottomBlue));
}

TEST_F(SnapshotTest, TooSmallCapacityIsRefusedWithoutWritingAnything) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    show_single_view(engine, target);
    std::vector<std::uint8_t> buffer(1920 * 1080 * 4, 0xAB);
    // The -7 sentinels show that a refused call leaves the out values unwritten.
    std::int32_t w = -7, h = -7, bpp = -7;
    bool no_back_buffer = false;
    // The capacity is one byte short of 8294400.
    EXPECT_EQ(engine.Snapshot(buffer.data(), buffer.size() - 1, &w, &h, &bpp, 0, 0, 0, no_back_buffer), -1);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::uint8_t b) { return b == 0xAB; }));
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(bpp, -7);
    // Missing out-addresses are refused too.
    EXPECT_EQ(engine.Snapshot(buffer.data(), buffer.size(), nullptr, &h, &bpp, 0, 0, 0, no_back_buffer), -1);
    EXPECT_EQ(engine.Snapshot(nullptr, buffer.size(), &w, &h, &bpp, 0, 0, 0, no_back_buffer), -1);
    // Exactly enough is enough.
    EXPECT_EQ(engine.Snapshot(buffer.data(), buffer.size(), &w, &h, &bpp, 0, 0, 0, no_back_buffer), 0);
}

// Yellow pixels of a bottom-up 32-bit buffer in rows [first, last).
int yellow_in_rows(const std::uint8_t* rows, int width, int first, int last, int* min_x = nullptr,
                   int* max_x = nullptr) {
    int n = 0;
    for (int y = first; y < last; ++y)
        for (int x = 0; x < width; ++x)
            if (pixel_is(rows + (static_cast<std::size_t>(y) * width + x) * 4, kYellow)) {
                ++n;
                if (min_x)
                    *min_x = std::min(*min_x, x);
                if (max_x)
                    *max_x = std::max(*max_x, x);
            }
    return n;
}

TEST_F(SnapshotTest, TimestampIsStampedAlongTheBottomCentred) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    show_single_view(engine, target);
    std::vector<std::uint8_t> buffer(1920 * 1088 * 4);
    std::int32_t w = 0, h = 0, bpp = 0;
    bool no_back_buffer = false;
    ASSERT_EQ(engine.Snapshot(buffer.data(), buffer.size(), &w, &h, &bpp, kJuly4, 0, 0, no_back_buffer), 0);
    // min_x starts at the width and max_x at 0, so the first yellow pixel sets both.
    int min_x = w, max_x = 0;
    // Buffer rows 0 to 14 are the picture's bottom 15 rows. The stamp must lie there, and no
    // yellow may appear above them.
    EXPECT_GT(yellow_in_rows(buffer.data(), w, 0, 15, &min_x, &max_x), 30);
    EXPECT_EQ(yellow_in_rows(buffer.data(), w, 15, h), 0);
    EXPECT_LT(min_x, 960);
    EXPECT_GT(max_x, 960);
    // The midpoint of the yellow span must be within 12 pixels of 960, the middle of a 1920-wide
    // picture.
    EXPECT_LT(std::abs((min_x + max_x) / 2 - 960), 12);
    // A format without text still gives a picture, unstamped.
    ASSERT_EQ(engine.Snapshot(buffer.data(), buffer.size(), &w, &h, &bpp, kJuly4, 0, 7, no_back_buffer), 0);
    EXPECT_EQ(yellow_in_rows(buffer.data(), w, 0, h), 0);
}

TEST_F(SnapshotTest, MultiTileSnapshotIsTheWholeScreen) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    std::vector<std::uint8_t> buffer(640 * 360 * 4);
    std::int32_t w = 0, h = 0, bpp = 0;
    bool no_back_buffer = false;
    // Before the split mode is set and the devices are initialised, the snapshot is refused.
    EXPECT_EQ(engine.Snapshot(buffer.data(), buffer.size(), &w, &h, &bpp, 0, 0, 0, no_back_buffer), -1);
    engine.set_max_split_mode(4);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    ASSERT_EQ(engine.Snapshot(buffer.data(), buffer.size(), &w, &h, &bpp, 0, 0, 0, no_back_buffer), 0);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
    // The top-left tile's logo is in the buffer's upper rows: last row, third pixel (inside the frame).
    EXPECT_TRUE(pixel_is(&buffer[(357 * 640 + 3) * 4], kLogoBlue));
}

// Answers the Save dialog in the user's place.
class FakeSaveDialog final : public nivora::CaptureSaveDialog {
public:
    // Records the folder and file name proposed, and returns the preset answer. An empty answer
    // acts as Cancel.
    std::optional<fs::path> ask(QWidget*, const fs::path& folder, const std::string& file_name) override {
        ++asked;
        this->folder = folder;
        this->file_name = file_name;
        return answer;
    }
    std::optional<fs::path> answer;
    int asked = 0;
    fs::path folder;
    std::string file_name;
};

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Counts files only, so folders created on the way do not count as something written.
int regular_files_below(const fs::path& dir) {
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

TEST_F(SnapshotTest, CancelledSaveDialogWritesNothing) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    show_single_view(engine, target);
    const fs::path root = fs::path(m_dir.path().toStdString()) / "home";
    nivora::CaptureRequest request;
    request.t = kJuly4;
    // The trailing empty component gives the folder path a trailing separator. The dialog's folder
    // is compared with this exact path.
    request.default_folder = root / "Documents" / "ZEZ" / "Capture" / "";
    FakeSaveDialog dialog;
    // Cancelling makes capture_screen return false. The default folder has been created all the
    // same, as checked below.
    EXPECT_FALSE(nivora::capture_screen(engine, request, dialog, nullptr));
    EXPECT_EQ(dialog.asked, 1);
    EXPECT_EQ(dialog.folder, request.default_folder);
    // The proposed name is built from request.t, which is kJuly4.
    EXPECT_EQ(dialog.file_name, "2013-07-04-152903.bmp");
    EXPECT_TRUE(fs::is_directory(root / "Documents" / "ZEZ" / "Capture"));
    EXPECT_EQ(regular_files_below(root), 0);
}

TEST_F(SnapshotTest, CaptureWritesTheSelectedPictureAsABottomUpBmp) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    show_single_view(engine, target);
    const fs::path root = fs::path(m_dir.path().toStdString());
    nivora::CaptureRequest request;
    request.t = kJuly4;
    request.dlsFlag = 2;
    request.default_folder = root / "captures" / "";
    FakeSaveDialog dialog;
    dialog.answer = root / "captures" / "chosen.bmp";
    // The chosen path lies in the default folder, so the capture is written there under the name
    // the dialog returned.
    ASSERT_TRUE(nivora::capture_screen(engine, request, dialog, nullptr));
    const auto bytes = read_file(*dialog.answer);
    // A 54-byte header followed by 1920 * 1080 * 4 = 8294400 bytes of pixels.
    ASSERT_EQ(bytes.size(), 54u + 8294400u);
    // File size 0x7E9036 = 8294454 = 54 + 8294400, and pixel offset 54. Then a 40-byte info header
    // with width 0x0780 = 1920 and height 0x0438 = 1080, positive, so the rows are bottom-up. Then
    // 1 plane, 32 bits, no compression, and image size 0x7E9000 = 8294400.
    const std::uint8_t header[] = {
        'B', 'M', 0x36, 0x90, 0x7E, 0x00, 0,    0,    0,    0,    54, 0, 0, 0, // file header
        40,  0,   0,    0,    0x80, 0x07, 0,    0,    0x38, 0x04, 0,  0, 1, 0,
        32,  0,   0,    0,    0,    0,    0x00, 0x90, 0x7E, 0x00};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), bytes.begin()));
    const std::uint8_t* rows = bytes.data() + 54;
    EXPECT_TRUE(pixel_is(rows, kBottomBlue));
    EXPECT_TRUE(pixel_is(rows + 1079u * 1920 * 4, kTopRed));
    // The capture carries the timestamp in its bottom 15 rows, and nowhere above them.
    EXPECT_GT(yellow_in_rows(rows, 1920, 0, 15), 30);
    EXPECT_EQ(yellow_in_rows(rows, 1920, 15, 1080), 0);
}

// A picture whose colour tells where each pixel came from: red = x / 8, green = y / 5.
void store_position_picture(CRenderEngine& engine, int tile, int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = qRgb(x / 8, y / 5, 0x40);
    ASSERT_TRUE(engine.frame_store(tile).store(tile, 0, width, height, 4,
                                               reinterpret_cast<const std::uint8_t*>(pixels.data())));
    engine.picture_stored(tile);
}

TEST_F(SnapshotTest, CaptureWhileZoomedTakesTheZoomRectangleAtThePictureSize) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    ASSERT_EQ(engine.bind_tile(0, 0, 0, 1), 0);
    ASSERT_EQ(engine.SetSplitMode(0, 1), 1);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    store_position_picture(engine, 0, 1920, 1080);
    // The test waits until the tile reports the stored picture's size, because the zoom rectangle
    // is taken inside that picture.
    target.wait_for([&](const QImage&) {
        return engine.tile_view(0).picture == TileRectangle{0, 0, 1920, 1080};
    });
    ASSERT_EQ(engine.tile_view(0).picture, (TileRectangle{0, 0, 1920, 1080}));
    // Two wheel steps in: the shown part is a smaller rectangle inside the picture.
    engine.mouse_wheel(120);
    engine.mouse_wheel(120);
    ASSERT_EQ(engine.zoom_used(), 1);
    const TileRectangle z = engine.tile_view(0).zoom;
    // Both offsets beyond 40 show that the zoom has moved inside the picture instead of keeping
    // its corner.
    ASSERT_GT(z.left, 40);
    ASSERT_GT(z.top, 40);
    ASSERT_LT(z.width(), 1920);

    const fs::path file = fs::path(m_dir.path().toStdString()) / "zoomed.bmp";
    nivora::CaptureRequest request;
    request.path = file;
    FakeSaveDialog dialog;
    ASSERT_TRUE(nivora::capture_screen(engine, request, dialog, nullptr));
    const auto bytes = read_file(file);
    // The picture's own size, not the window's, holding the zoomed part only.
    ASSERT_EQ(bytes.size(), 54u + 1920u * 1080u * 4u);
    EXPECT_EQ(le32(&bytes[18]), 1920u);
    EXPECT_EQ(le32(&bytes[22]), 1080u);
    const auto at = [&](int x, int y) { // top-down co-ordinates of the bottom-up rows
        const std::uint8_t* p = bytes.data() + 54 + (static_cast<std::size_t>(1079 - y) * 1920 + x) * 4;
        return qRgb(p[2], p[1], p[0]);
    };
    for (QPoint c : {QPoint(0, 0), QPoint(1919, 0), QPoint(0, 1079), QPoint(1919, 1079), QPoint(960, 540),
                     QPoint(333, 777)}) {
        SCOPED_TRACE(std::to_string(c.x()) + "," + std::to_string(c.y()));
        // Each output pixel maps linearly into the zoom rectangle: for c = (960, 540), source_x is
        // z.left + z.width() / 2. The tolerance of 1 absorbs scaling that lands on the
        // neighbouring step of x / 8 or y / 5.
        const int source_x = z.left + c.x() * z.width() / 1920;
        const int source_y = z.top + c.y() * z.height() / 1080;
        const QRgb got = at(c.x(), c.y());
        EXPECT_LE(std::abs(qRed(got) - source_x / 8), 1);
        EXPECT_LE(std::abs(qGreen(got) - source_y / 5), 1);
    }
}

// The dialog the user sees: its title, the capture filter's patterns, and the proposed file.
TEST(CaptureSaveDialog, OffersBitmapsUnderTheCaptureFilter) {
    QTemporaryDir dir;
    QFileDialog dialog;
    // The non-native dialog has to be chosen before configuring, so the widget children that
    // findChild looks up exist.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    nivora::QtCaptureSaveDialog::configure(dialog, dir.path().toStdString(), "2013-07-04-152903.bmp");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Capture Screen"));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog.defaultSuffix(), QStringLiteral("bmp"));
    EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
    // The patterns "*.BMP;*.*" of "Capture File (*.bmp)", then every file.
    ASSERT_EQ(dialog.nameFilters().size(), 2);
    // Qt takes a filter's patterns from its last parentheses, so the label keeps "(*.bmp)" while
    // the file list applies *.BMP and *.*, as the combo box and the model below confirm.
    EXPECT_EQ(dialog.nameFilters()[0], QStringLiteral("Capture File (*.bmp) (*.BMP *.*)"));
    EXPECT_EQ(dialog.nameFilters()[1], QStringLiteral("All Files (*)"));
    // What the filter list shows, and the patterns the file list applies: "*.BMP;*.*".
    auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 2);
    EXPECT_EQ(types->currentIndex(), 0);
    auto* files = dialog.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    EXPECT_EQ(files->nameFilters(), (QStringList{QStringLiteral("*.BMP"), QStringLiteral("*.*")}));
    EXPECT_EQ(types->itemText(0), QStringLiteral("Capture File (*.bmp)"));
    EXPECT_EQ(types->itemText(1), QStringLiteral("All Files"));
    // Both sides are canonicalised, because the temporary directory may be reached through a
    // symlink.
    EXPECT_EQ(QDir(dialog.directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QStringLiteral("2013-07-04-152903.bmp"));
}

TEST_F(SnapshotTest, CaptureToAPathMakesItsFoldersAndSkipsTheDialog) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    const fs::path root = fs::path(m_dir.path().toStdString());
    nivora::CaptureRequest request; // t 0 and dlsFlag 0: no timestamp
    // None of these folders exist yet. capture_screen has to create them, and because a path is
    // given, the dialog is never asked.
    request.path = root / "pics" / "2013" / "a.bmp";
    request.default_folder = root / "default" / "";
    FakeSaveDialog dialog;
    ASSERT_TRUE(nivora::capture_screen(engine, request, dialog, nullptr));
    EXPECT_EQ(dialog.asked, 0);
    const auto bytes = read_file(request.path);
    // With several tiles shown, the capture is the whole 640x360 window and not a picture's size.
    ASSERT_EQ(bytes.size(), 54u + 640u * 360u * 4u);
    EXPECT_EQ(le32(&bytes[18]), 640u);
    EXPECT_EQ(le32(&bytes[22]), 360u);
    EXPECT_EQ(yellow_in_rows(bytes.data() + 54, 640, 0, 360), 0);
    // The default folder is created even when a path is given.
    EXPECT_TRUE(fs::is_directory(root / "default"));
}

TEST_F(SnapshotTest, CaptureWithoutDevicesWritesNothing) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    const fs::path root = fs::path(m_dir.path().toStdString());
    nivora::CaptureRequest request;
    request.path = root / "never.bmp";
    FakeSaveDialog dialog;
    // Without signal_init_devices there is nothing to capture: the call fails and leaves no file
    // behind.
    EXPECT_FALSE(nivora::capture_screen(engine, request, dialog, nullptr));
    EXPECT_FALSE(fs::exists(request.path));
}

} // namespace
