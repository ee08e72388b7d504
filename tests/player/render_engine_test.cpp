// The render engine on the offscreen platform: the refresh pass without pictures (grey, logo in
// every position shrunk by 2 pixels, red frame around the selected tile), decoded pictures in
// their tiles in each surface format, the file logo looked up without regard to case.
#include "h264_writer.h"
#include "player/render_engine.h"
#include "tests/updater/fifo_watchdog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using nivora::CRenderEngine;
using nivora::SurfaceKind;
using nivora::TileRect;
using nivora::TileRectangle;

// FakeTarget stands in for the display. It keeps every presented back buffer under a mutex and
// signals a condition variable, so the test thread can wait until the engine has presented a
// wanted picture.
class FakeTarget final : public nivora::RenderTarget {
public:
    explicit FakeTarget(QSize size) : m_size(size) {}
    QSize target_size() const override { return m_size; }
    int screen_count() const override { return 1; }
    void present_image(const QImage& back_buffer) override {
        std::lock_guard guard(m_lock);
        // copy() makes a deep copy, so later drawing into the engine's back buffer cannot change
        // what was recorded.
        m_image = back_buffer.copy();
        m_history.push_back(m_image);
        ++m_count;
        m_changed.notify_all();
    }
    // Waits (generously) until a presented picture satisfies ok; returns the last one seen.
    QImage wait_for(const std::function<bool(const QImage&)>& ok, std::chrono::milliseconds limit = 30s) {
        std::unique_lock guard(m_lock);
        // The predicate is checked under the lock, and a null image (nothing presented yet) never
        // satisfies it. After the limit the last picture is returned anyway, so callers check it
        // again with EXPECT.
        m_changed.wait_for(guard, limit, [&] { return !m_image.isNull() && ok(m_image); });
        return m_image;
    }
    int count() const {
        std::lock_guard guard(m_lock);
        return m_count;
    }
    std::vector<QImage> history() const {
        std::lock_guard guard(m_lock);
        return m_history;
    }
    // Waits for a picture presented after the count `before`.
    QImage wait_after(int before, std::chrono::milliseconds limit = 30s) {
        std::unique_lock guard(m_lock);
        // This returns the latest picture, which may be later than the first one presented after
        // before.
        m_changed.wait_for(guard, limit, [&] { return m_count > before; });
        return m_image;
    }

private:
    QSize m_size;
    // The mutex is mutable so the const count and history can lock it.
    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    QImage m_image;
    // Every present is kept, so a test can find the first present that showed a change and inspect
    // it.
    std::vector<QImage> m_history;
    int m_count = 0;
};

class FakeOwner final : public nivora::RenderEngineOwner {
public:
    // The choice is atomic so the test may store it while the engine reads it.
    std::int32_t logo_choice() override { return logo.load(); }
    int pop_stream_frame(int channel, nivora::StreamFrameHeader& header, std::uint8_t* payload,
                         std::size_t capacity) override {
        // Frames queued by push_colour into streams reach the engine through here.
        return streams.PopStreamFrame(channel, header, payload, capacity);
    }
    // This counts pictures the engine reports as decoded.
    void picture_decoded() override { decoded.fetch_add(1); }

    std::atomic<std::int32_t> logo{0};
    std::atomic<int> decoded{0};
    nivora::ChannelStreams streams;
};

// Only red, green and blue are compared, each within the tolerance, and alpha is ignored.
bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The constants are ARGB with full alpha, matching QImage::pixel on opaque formats.
constexpr QRgb kGrey = 0xFF6E6E6E;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kLogoBlue = 0xFF1030C0;

// A working folder with a file logo named in the viewer's spelling.
class RenderEngineTest : public ::testing::Test {
protected:
    // The engine reads the logo through the current folder, so SetUp moves into the temporary
    // folder. There it saves a 64x40 blue LOGO_1.bmp, and logo choice 2 selects the file logo.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_old_dir = QDir::currentPath();
        QDir::setCurrent(m_dir.path());
        QImage logo(64, 40, QImage::Format_RGB32);
        logo.fill(kLogoBlue);
        ASSERT_TRUE(logo.save(m_dir.filePath("LOGO_1.bmp"), "BMP"));
        m_owner.logo.store(2);
    }
    // The old folder is restored before m_dir, which is destroyed after TearDown, removes the
    // temporary folder.
    void TearDown() override { QDir::setCurrent(m_old_dir); }

    QTemporaryDir m_dir;
    QString m_old_dir;
    FakeOwner m_owner;
};

// Checks one position of a refresh without pictures.
void expect_logo_position(const QImage& img, const TileRectangle& r, bool selected) {
    // right and bottom are exclusive. The two outermost pixels on each edge are frame, red only
    // when selected, and the logo starts at the third. For example, with left 0 and right 364,
    // columns 0, 1, 362 and 363 are frame and 2..361 are logo.
    const QRgb frame = selected ? kRed : kGrey;
    EXPECT_EQ(img.pixel(r.left, r.top), frame);
    EXPECT_EQ(img.pixel(r.left + 1, r.top + 1), frame);
    EXPECT_EQ(img.pixel(r.right - 1, r.bottom - 1), frame);
    EXPECT_EQ(img.pixel(r.right - 2, r.bottom - 2), frame);
    EXPECT_EQ(img.pixel(r.left + 2, r.top + 2), kLogoBlue);
    EXPECT_EQ(img.pixel(r.right - 3, r.bottom - 3), kLogoBlue);
    EXPECT_EQ(img.pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2), kLogoBlue);
}

TEST_F(RenderEngineTest, RefreshWithoutPicturesShowsTheLogoOnGreyWithTheSelectedTileFramed) {
    FakeTarget target(QSize(728, 416));
    CRenderEngine engine(target, &m_owner);
    for (int mode : {1, 4, 8}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        // SetSplitMode reports success as 1, while set_select_pos reports it as 0.
        ASSERT_EQ(engine.SetSplitMode(0, mode), 1);
        // In mode 8, position 1 is selected so the red frame is not where position 0's would be.
        ASSERT_EQ(engine.set_select_pos(mode == 8 ? 1 : 0), 0);
        const int sel = mode == 8 ? 1 : 0;
        const TileRectangle selected = TileRect(sel, mode, 728, 416);
        const TileRectangle last = TileRect(mode - 1, mode, 728, 416);
        engine.signal_init_devices();
        // A pass started before the last change may still arrive: wait for one of this layout.
        const QImage img = target.wait_for([&](const QImage& i) {
            // The predicate recognises a pass of this layout: the red frame is at the selected
            // position and the logo reaches the last position's far corner. With more than one
            // position, the last position's edge is also grey frame.
            return i.size() == QSize(728, 416) && i.pixel(selected.left, selected.top) == kRed &&
                   i.pixel(last.right - 3, last.bottom - 3) == kLogoBlue &&
                   (mode == 1 || i.pixel(last.right - 1, last.bottom - 1) == kGrey);
        });
        ASSERT_EQ(img.size(), QSize(728, 416));
        for (int p = 0; p < mode; ++p)
            expect_logo_position(img, TileRect(p, mode, 728, 416), p == (mode == 8 ? 1 : 0));
        // Eight positions leave the bottom-right pixel uncovered, and it keeps the background
        // grey.
        if (mode == 8) { // the corner that no position covers stays grey
            EXPECT_EQ(img.pixel(727, 415), kGrey);
        }
    }
}

// The red frame marks the position that shows the selected tile, wherever the layout map put it.
TEST_F(RenderEngineTest, RedFrameFollowsTheSelectedTileThroughARotatedLayoutMap) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    // Positions 0..3 show tiles 2, 3, 0, 1.
    ASSERT_TRUE(engine.with_layout([](auto& layout, auto&, auto&) {
        // The layout callback returns init_screen_position's result, which the assertion requires
        // to be true.
        return layout.init_screen_position({2, 3, 0, 1});
    }));
    // Remapping positions keeps tile 0 as the selected tile.
    ASSERT_EQ(engine.layout_copy().selected_tile, 0);
    auto rect = [](int p) { return TileRect(p, 4, 640, 360); };
    engine.signal_init_devices();
    // Tile 0 is selected: its frame is around position 2, not position 0.
    QImage img = target.wait_for([&](const QImage& i) { return i.pixel(rect(2).left, rect(2).top) == kRed; });
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        expect_logo_position(img, rect(p), p == 2);
    }
    // Tile 3 selected: position 1.
    ASSERT_EQ(engine.set_select_pos(3), 0);
    img = target.wait_for([&](const QImage& i) {
        return i.pixel(rect(1).left, rect(1).top) == kRed && i.pixel(rect(2).left, rect(2).top) == kGrey;
    });
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        expect_logo_position(img, rect(p), p == 1);
    }
}

TEST_F(RenderEngineTest, SingleViewIsFramedOnlyWhenItShowsTheSelectedTile) {
    FakeTarget target(QSize(320, 200));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    // Single view of tile 2 rotates the map to 2, 3, 0, 1; tile 0 stays selected and is not shown.
    ASSERT_EQ(engine.SetSplitMode(2, 1), 1);
    // The assertion is made before any pass, so the rotation comes from SetSplitMode alone.
    ASSERT_EQ(engine.layout_copy().layout_map, (std::array<std::int32_t, 4>{2, 3, 0, 1}));
    engine.signal_init_devices();
    const TileRectangle whole = TileRect(0, 1, 320, 200);
    // A blue centre means a pass has drawn the logo. Since tile 0 is selected but not shown, the
    // frame stays grey.
    QImage img = target.wait_for([](const QImage& i) { return i.pixel(160, 100) == kLogoBlue; });
    expect_logo_position(img, whole, false);
    // Selecting the tile that is shown frames the whole view.
    ASSERT_EQ(engine.set_select_pos(2), 0);
    img = target.wait_for([](const QImage& i) { return i.pixel(0, 0) == kRed; });
    expect_logo_position(img, whole, true);
}

TEST_F(RenderEngineTest, StartLayoutOfSixteenDrawsPositionsWithoutTilesAsLogoOnly) {
    FakeTarget target(QSize(400, 400));
    CRenderEngine engine(target, &m_owner);
    // With no split mode set, the engine starts with 16 positions and position 0 framed.
    engine.signal_init_devices();
    const QImage img = target.wait_for([](const QImage&) { return true; });
    for (int p = 0; p < 16; ++p)
        expect_logo_position(img, TileRect(p, 16, 400, 400), p == 0);
}

TEST_F(RenderEngineTest, FileLogoMissingFallsBackToTheControlsOwnPicture) {
    // Without the file, the engine falls back to its own 960x540 picture.
    QFile::remove(m_dir.filePath("LOGO_1.bmp"));
    FakeTarget target(QSize(200, 100));
    CRenderEngine engine(target, &m_owner);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    // logo_image is read under engine_lock.
    std::lock_guard guard(engine.engine_lock());
    EXPECT_EQ(engine.logo_image().size(), QSize(960, 540));
}

TEST_F(RenderEngineTest, LogoChoiceOneIsTheSmallPicture) {
    // Choice 1 gives a 480x350 picture even though LOGO_1.bmp exists.
    m_owner.logo.store(1);
    FakeTarget target(QSize(200, 100));
    CRenderEngine engine(target, &m_owner);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    std::lock_guard guard(engine.engine_lock());
    EXPECT_EQ(engine.logo_image().size(), QSize(480, 350));
}

// The logo file is read through the current folder held, and used only when no other user could
// have written it: a link, a FIFO, a file others may write or another user's is not shown, and the
// control's own picture is.
TEST_F(RenderEngineTest, AFileLogoAnotherUserCouldHaveWrittenIsNotShown) {
    const QString file = m_dir.filePath("LOGO_1.bmp");
    QTemporaryDir elsewhere;
    QImage planted(64, 40, QImage::Format_RGB32);
    planted.fill(kRed);
    struct Row {
        const char* what;
        std::function<void()> plant;
        QSize shown;
    };
    // Each row plants the logo path in a different way. Only the user's own plain file shows at
    // its 64x40 size; every other row expects the 960x540 fallback.
    std::vector<Row> rows = {
        {"the user's own", [&] { ASSERT_TRUE(planted.save(file, "BMP")); }, QSize(64, 40)},
        {"writable by all",
         [&] {
             ASSERT_TRUE(planted.save(file, "BMP"));
             ::chmod(file.toLocal8Bit().constData(), 0666);
         },
         QSize(960, 540)},
        {"a link to a picture elsewhere",
         [&] {
             ASSERT_TRUE(planted.save(elsewhere.filePath("logo.bmp"), "BMP"));
             // On Unix, QFile::link creates a symbolic link.
             ASSERT_TRUE(QFile::link(elsewhere.filePath("logo.bmp"), file));
         },
         QSize(960, 540)},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.toLocal8Bit().constData(), 0644), 0); }, QSize(960, 540)},
    };
    // Changing the owner to 65534 needs root, so that row runs only as root.
    if (::geteuid() == 0)
        rows.push_back({"another user's",
                        [&] {
                            ASSERT_TRUE(planted.save(file, "BMP"));
                            ASSERT_EQ(::chown(file.toLocal8Bit().constData(), 65534, 65534), 0);
                        },
                        QSize(960, 540)});
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Removing the file clears the previous row's file, link or FIFO before planting the next.
        QFile::remove(file);
        r.plant();
        // A read that stalls on the FIFO is let go, so that the fault fails the row instead of hanging.
        FifoWatchdog watchdog(file.toStdString());
        FakeTarget target(QSize(200, 100));
        CRenderEngine engine(target, &m_owner);
        engine.signal_init_devices();
        // The first present is waited for so the logo has been loaded before it is inspected.
        target.wait_for([](const QImage&) { return true; });
        std::lock_guard guard(engine.engine_lock());
        EXPECT_EQ(engine.logo_image().size(), r.shown);
        EXPECT_FALSE(watchdog.had_to_release());
    }
}

TEST(FindFileNoCase, MatchesTheViewersSpelling) {
    QTemporaryDir dir;
    QFile f(dir.filePath("LOGO_1.bmp"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The path is returned in its on-disk spelling. An empty string means no match or an
    // unreadable folder.
    EXPECT_EQ(nivora::find_file_no_case(dir.path().toStdString(), "LOGO_1.BMP"),
              dir.filePath("LOGO_1.bmp").toStdString());
    EXPECT_EQ(nivora::find_file_no_case(dir.path().toStdString(), "LOGO_2.BMP"), "");
    EXPECT_EQ(nivora::find_file_no_case("/nonexistent-folder", "LOGO_1.BMP"), "");
}

// Pushes a key frame of one colour to a channel.
void push_colour(nivora::ChannelStreams& streams, int channel, int width, int height, int r, int g, int b) {
    // The writer encodes one key frame of a single colour at the given size.
    cardgen::H264Writer writer(width, height);
    const auto au = writer.key_frame(cardgen::YuvColour::from_rgb(r, g, b));
    ASSERT_EQ(streams.SetStreamData(channel, 0, 0, static_cast<std::int32_t>(au.size()), au.data()), 0);
}

class RenderEngineFormatTest : public RenderEngineTest, public ::testing::WithParamInterface<SurfaceKind> {};

TEST_P(RenderEngineFormatTest, DecodedPictureAppearsInItsTile) {
    FakeTarget target(QSize(640, 360));
    CRenderEngine::Options options;
    options.forced_surface = GetParam();
    CRenderEngine engine(target, &m_owner, options);
    engine.set_max_split_mode(4);
    // The second argument is the channel. Tile 2 shows channel 2, which push_colour feeds below.
    ASSERT_EQ(engine.bind_tile(2, 2, 0, 1), 0);
    engine.signal_init_devices();
    // The first pass is awaited so the frame arrives after the engine is running.
    target.wait_for([](const QImage&) { return true; });
    push_colour(m_owner.streams, 2, 320, 240, 200, 40, 40);
    const TileRectangle r = TileRect(2, 4, 640, 360);
    const QPoint centre((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    const QRgb want = qRgb(200, 40, 40);
    // A tolerance of 12 allows for H.264 coding and the coarser channels of R5G6B5.
    const QImage img = target.wait_for([&](const QImage& i) { return near(i.pixel(centre), want, 12); });
    EXPECT_TRUE(near(img.pixel(centre), want, 12)) << std::hex << img.pixel(centre);
    // The picture fills the tile up to the 2-pixel frame; the other tiles keep the logo.
    EXPECT_TRUE(near(img.pixel(r.left + 2, r.top + 2), want, 12));
    EXPECT_TRUE(near(img.pixel(r.right - 3, r.bottom - 3), want, 12));
    // The frame stays grey because tile 0, not tile 2, is selected.
    EXPECT_EQ(img.pixel(r.left + 1, r.top + 1), kGrey);
    const TileRectangle other = TileRect(1, 4, 640, 360);
    EXPECT_EQ(img.pixel((other.left + other.right) / 2, (other.top + other.bottom) / 2), kLogoBlue);
    EXPECT_GE(m_owner.decoded.load(), 1);
    // The tile's picture rectangle matches the 320x240 encoded size.
    EXPECT_EQ(engine.tile_view(2).picture, (TileRectangle{0, 0, 320, 240}));
}

INSTANTIATE_TEST_SUITE_P(Surfaces, RenderEngineFormatTest,
                         ::testing::Values(SurfaceKind::X8R8G8B8, SurfaceKind::R5G6B5, SurfaceKind::R8G8B8));

TEST_F(RenderEngineTest, SingleViewStretchesTheTileOverTheWholeControl) {
    FakeTarget target(QSize(320, 200));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    ASSERT_EQ(engine.bind_tile(3, 3, 0, 1), 0);
    ASSERT_EQ(engine.SetSplitMode(3, 1), 1);
    // A single view of tile 3 rotates the map so tile 3 comes first.
    EXPECT_EQ(engine.layout_copy().layout_map, (std::array<std::int32_t, 4>{3, 0, 1, 2}));
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    push_colour(m_owner.streams, 3, 176, 144, 30, 180, 60);
    const QRgb want = qRgb(30, 180, 60);
    const QImage img = target.wait_for([&](const QImage& i) { return near(i.pixel(160, 100), want, 12); });
    // In single view the picture reaches the outermost corner pixels as well as the centre.
    for (QPoint p : {QPoint(0, 0), QPoint(319, 199), QPoint(160, 100)})
        EXPECT_TRUE(near(img.pixel(p), want, 12)) << p.x() << "," << p.y();
}

TEST_F(RenderEngineTest, TwoTilesOnOnePairShowTheSamePicture) {
    FakeTarget target(QSize(400, 300));
    CRenderEngine engine(target, &m_owner);
    engine.set_max_split_mode(4);
    ASSERT_EQ(engine.bind_tile(0, 1, 0, 1), 0);
    // Both tiles are bound to channel 1, so one decoded frame must reach both positions.
    ASSERT_EQ(engine.bind_tile(3, 1, 0, 1), 0);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    push_colour(m_owner.streams, 1, 160, 96, 240, 200, 20);
    const QRgb want = qRgb(240, 200, 20);
    auto centre = [](int p) {
        const TileRectangle r = TileRect(p, 4, 400, 300);
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    const QImage img = target.wait_for([&](const QImage& i) {
        return near(i.pixel(centre(0)), want, 12) && near(i.pixel(centre(3)), want, 12);
    });
    EXPECT_TRUE(near(img.pixel(centre(0)), want, 12));
    EXPECT_TRUE(near(img.pixel(centre(3)), want, 12));
}

TEST_F(RenderEngineTest, PicturesStoredForTheSameMomentAreShownInOnePresent) {
    FakeTarget target(QSize(400, 300));
    // A long wait, so that a busy machine cannot split the moment's pictures.
    CRenderEngine::Options options;
    // gather_wait is how long the engine waits to collect pictures stored for the same moment.
    options.gather_wait = 300ms;
    CRenderEngine engine(target, &m_owner, options);
    engine.set_max_split_mode(4);
    for (int t = 0; t < 4; ++t)
        ASSERT_EQ(engine.bind_tile(t, t, 0, 1), 0);
    engine.signal_init_devices();
    target.wait_for([](const QImage&) { return true; });
    const QRgb colours[4] = {qRgb(250, 0, 0), qRgb(0, 250, 0), qRgb(0, 0, 250), qRgb(250, 250, 0)};
    auto centre = [](int p) {
        const TileRectangle r = TileRect(p, 4, 400, 300);
        return QPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    };
    // Every tile has shown a picture once: the stores are then waited for.
    auto store_all = [&](int shade) {
        for (int t = 0; t < 4; ++t) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(shade == 0 ? colours[t] : qRgb(shade, shade, shade));
            ASSERT_TRUE(engine.frame_store(t).store(t, 0, 64, 48, 4, picture.constBits()));
            engine.picture_stored(t);
            if (t == 0)
                std::this_thread::sleep_for(4ms);
        }
    };
    // The grey round gives every tile a first picture, so the engine waits for stores in the next
    // round.
    store_all(90);
    target.wait_for([&](const QImage& i) { return i.pixel(centre(3)) == qRgb(90, 90, 90); });
    // The next moment, well after the wait.
    std::this_thread::sleep_for(2 * options.gather_wait);
    // Only presents recorded after this index are examined.
    const std::size_t before = target.history().size();
    store_all(0);
    target.wait_for([&](const QImage& i) {
        for (int t = 0; t < 4; ++t)
            if (i.pixel(centre(t)) != colours[t])
                return false;
        return true;
    });
    // The first present that shows tile 0's new picture shows the other three's as well.
    const std::vector<QImage> shown = target.history();
    // The first present that shows tile 0's new colour must already show the other three.
    for (std::size_t k = before; k < shown.size(); ++k) {
        if (shown[k].pixel(centre(0)) != colours[0])
            continue;
        for (int t = 1; t < 4; ++t)
            EXPECT_EQ(shown[k].pixel(centre(t)), colours[t]) << "tile " << t << " came in a later present";
        return;
    }
    ADD_FAILURE() << "tile 0's picture never shown";
}

TEST_F(RenderEngineTest, OnlyLogoCoversTheWholeControl) {
    FakeTarget target(QSize(300, 200));
    CRenderEngine engine(target, &m_owner);
    engine.set_only_logo(1);
    engine.signal_init_devices();
    const QImage img = target.wait_for([](const QImage&) { return true; });
    EXPECT_EQ(img.pixel(0, 0), kLogoBlue);
    EXPECT_EQ(img.pixel(299, 199), kLogoBlue);
}

TEST_F(RenderEngineTest, EngineRulesWithoutDevices) {
    FakeTarget target(QSize(100, 100));
    CRenderEngine engine(target, &m_owner);
    {
        std::lock_guard guard(engine.engine_lock());
        // Present is called under engine_lock. It returns -1 because signal_init_devices has not
        // run.
        EXPECT_EQ(engine.Present(4, 1), -1); // no devices yet
    }
    // The frame limit accepts only 1..30, and index 4 is rejected.
    EXPECT_EQ(engine.set_frame_limit(0, 0), -1);
    EXPECT_EQ(engine.set_frame_limit(0, 31), -1);
    EXPECT_EQ(engine.set_frame_limit(0, 1), 0);
    EXPECT_EQ(engine.set_frame_limit(0, 30), 0);
    EXPECT_EQ(engine.set_frame_limit(4, 10), -1);
    EXPECT_EQ(engine.set_display_name(1, u"12345678901234567890123456789012345678901234567890"), 0);
    // The 50-character name is kept to 39 characters.
    EXPECT_EQ(engine.display_name(1).size(), 39u);
    // A new binding clears the name's first 20 characters.
    ASSERT_EQ(engine.bind_tile(1, 1, 0, 1), 0);
    EXPECT_EQ(engine.display_name(1), u"");
    // Clearing a tile store that never held a picture still succeeds.
    EXPECT_EQ(engine.ClearTileStore(2), 0); // never held a picture
    engine.set_max_split_mode(4);
    EXPECT_EQ(engine.layout_copy().split_mode, 4);
    // 16 is rejected once the maximum split mode is 4.
    EXPECT_EQ(engine.SetSplitMode(0, 16), -1);
}

} // namespace
