// Snapshot and capture through the control's dispatch interface, as the viewer and the print
// dialog call them: the snapshot's capacity may be left out, a too-small capacity is refused, a
// capture to a path is on disk when the call returns, with -1 when nothing could be written, and a
// camera's picture comes out as xvidcore converts it.
#include "nivora_test_host.h"
#include "platform/com/com_create.h"
#include "platform/com/com_ptr.h"
#include "platform/com/dispatch.h"
#include "player/inivora_ctrl.h"
#include "player/nivora_ids.h"
#include "player/xvid_bridge.h"

#include "card_time.h"
#include "h264_test_decoder.h"
#include "realistic_source.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace {

using nivora_test::address;
using nivora_test::i4;

namespace fs = std::filesystem;
using plat::ComPtr;
using plat::HRESULT;
using plat::Variant;

Variant text(const std::string& s) {
    const std::u16string wide(s.begin(), s.end());
    return Variant(plat::Bstr(std::u16string_view(wide)));
}

// Sets an environment variable for the fixture's life.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = ::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The largest difference per colour byte between a bottom-up BGRA buffer (rows of stride bytes)
// and the top-down reference; -1 when the size differs.
int worst_difference(const std::uint8_t* bottom_up, std::size_t stride,
                     const std::vector<std::uint8_t>& reference) {
    int worst = 0;
    const std::size_t row = static_cast<std::size_t>(kWidth) * 4;
    for (int y = 0; y < kHeight; ++y) {
        const std::uint8_t* got = bottom_up + static_cast<std::size_t>(kHeight - 1 - y) * stride;
        const std::uint8_t* want = reference.data() + static_cast<std::size_t>(y) * row;
        for (std::size_t i = 0; i < row; ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    return worst;
}

class NivoraCaptureHost : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() / ("nivora-capture-host-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "home");
        // The default capture folder is made below the home folder: keep it in the test's folder.
        m_env.emplace_back(std::make_unique<ScopedEnv>("HOME", (m_dir / "home").string()));
        m_env.emplace_back(
            std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (m_dir / "home" / ".config").string()));
        m_env.emplace_back(
            std::make_unique<ScopedEnv>("XDG_DATA_HOME", (m_dir / "home" / ".local").string()));
        m_env.emplace_back(std::make_unique<ScopedEnv>("TREVIK_REGISTRY_DIR", m_dir.string()));
        ASSERT_NO_FATAL_FAILURE(nivora_test::register_and_create(m_library, m_control));
    }
    void TearDown() override {
        if (m_window)
            m_window->DestroyControlWindow();
        m_window.reset();
        m_control.reset();
        m_host.reset();
        m_env.clear();
        fs::remove_all(m_dir);
    }

    std::int32_t call(plat::DISPID id, std::vector<Variant> args, HRESULT* hr_out = nullptr) {
        std::int32_t ret = 0x5A5A;
        const HRESULT hr = plat::invoke_method(m_control.get(), id, args, &ret);
        if (hr_out)
            *hr_out = hr;
        return ret;
    }

    void create_window() {
        m_host = std::make_unique<QWidget>();
        m_host->resize(728, 416);
        m_host->show();
        ASSERT_EQ(m_control.query(nivora::IID_IControlWindow, m_window), plat::S_OK);
        ASSERT_EQ(m_window->CreateControlWindow(m_host.get(), 0, 0, 728, 416), plat::S_OK);
        EXPECT_EQ(call(77, {i4(4)}), 0);
    }

    // Calls zur_getsnapshot (without the capacity when it is negative) until the devices exist at
    // the window's size.
    std::int32_t snapshot(std::vector<std::uint8_t>& buffer, std::int32_t capacity, std::int32_t& w,
                          std::int32_t& h, std::int32_t& bpp, bool wait = true) {
        std::vector<Variant> args = {
            i4(255), address(buffer.data()), address(&w), address(&h), address(&bpp), i4(1), i4(0), i4(0)};
        if (capacity >= 0)
            args.push_back(i4(capacity));
        QElapsedTimer t;
        t.start();
        for (;;) {
            HRESULT hr = plat::E_FAIL;
            const std::int32_t ret = call(78, args, &hr);
            EXPECT_TRUE(plat::succeeded(hr));
            // The first devices may be built before the window has its final size.
            if ((ret == 0 && w == 728 && h == 416) || !wait || t.elapsed() > 30000)
                return ret;
            QTest::qWait(20);
        }
    }

    fs::path m_dir;
    std::vector<std::unique_ptr<ScopedEnv>> m_env;
    void* m_library = nullptr;
    ComPtr<plat::IDispatch> m_control;
    ComPtr<nivora::IControlWindow> m_window;
    std::unique_ptr<QWidget> m_host;
};

TEST_F(NivoraCaptureHost, SnapshotWithAndWithoutCapacity) {
    std::vector<std::uint8_t> buffer(1920 * 1088 * 4, 0xAB);
    std::int32_t w = 0, h = 0, bpp = 0;
    // No engine yet.
    EXPECT_EQ(snapshot(buffer, -1, w, h, bpp, false), -1);
    create_window();
    // The print dialog's call, without a capacity: its 8,355,840-byte buffer is assumed.
    ASSERT_EQ(snapshot(buffer, -1, w, h, bpp), 0);
    EXPECT_EQ(w, 728);
    EXPECT_EQ(h, 416);
    EXPECT_EQ(bpp, 32);
    const std::size_t needed = 728 * 416 * 4;
    EXPECT_EQ(buffer[needed], 0xAB);
    EXPECT_NE(buffer[needed - 1], 0xAB);
    // A capacity one byte short is refused and leaves everything as it was.
    std::vector<std::uint8_t> small(needed - 1, 0xCD);
    w = h = bpp = 0;
    EXPECT_EQ(snapshot(small, static_cast<std::int32_t>(small.size()), w, h, bpp, false), -1);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](std::uint8_t b) { return b == 0xCD; }));
    EXPECT_EQ(w, 0);
    small.push_back(0xCD);
    EXPECT_EQ(snapshot(small, static_cast<std::int32_t>(small.size()), w, h, bpp, false), 0);
    EXPECT_EQ(snapshot(small, 0, w, h, bpp, false), -1);
    // A null buffer answers -1.
    std::int32_t ret =
        call(78, {i4(255), i4(0), address(&w), address(&h), address(&bpp), i4(1), i4(0), i4(0)});
    EXPECT_EQ(ret, -1);
}

// A host makes its control before its own window is first shown (the main window does): the
// pictures still take the control's whole size.
TEST_F(NivoraCaptureHost, ControlMadeInAHiddenHostRendersAtItsOwnSize) {
    m_host = std::make_unique<QWidget>();
    m_host->resize(728, 416);
    ASSERT_EQ(m_control.query(nivora::IID_IControlWindow, m_window), plat::S_OK);
    ASSERT_EQ(m_window->CreateControlWindow(m_host.get(), 0, 0, 728, 416), plat::S_OK);
    EXPECT_EQ(call(77, {i4(4)}), 0);
    std::vector<std::uint8_t> buffer(1920 * 1088 * 4);
    std::int32_t w = 0, h = 0, bpp = 0;
    QElapsedTimer t;
    t.start();
    while (snapshot(buffer, -1, w, h, bpp, false) != 0 && t.elapsed() < 30000)
        QTest::qWait(20);
    EXPECT_EQ(w, 728);
    EXPECT_EQ(h, 416);
    // Shown later and resized: the pictures follow.
    m_host->show();
    void* widget = nullptr;
    ASSERT_EQ(m_window->GetControlWindow(&widget), plat::S_OK);
    static_cast<QWidget*>(widget)->resize(640, 360);
    t.restart();
    while ((snapshot(buffer, -1, w, h, bpp, false) != 0 || w != 640 || h != 360) && t.elapsed() < 30000)
        QTest::qWait(20);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 360);
}

TEST_F(NivoraCaptureHost, CaptureToAPathIsWrittenBeforeTheCallReturns) {
    EXPECT_EQ(call(70, {text((m_dir / "a.bmp").string()), i4(0), i4(0)}), -1); // no engine
    create_window();
    std::vector<std::uint8_t> buffer(1920 * 1088 * 4);
    std::int32_t w = 0, h = 0, bpp = 0;
    ASSERT_EQ(snapshot(buffer, -1, w, h, bpp), 0); // devices built

    const fs::path file = m_dir / "pics" / "2013" / "a.bmp";
    EXPECT_EQ(call(70, {text(file.string()), i4(1372951743), i4(0)}), 0);
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(fs::file_size(file), 54u + 728u * 416u * 4u);
    // The default folder was made as well, below the home folder.
    EXPECT_TRUE(fs::is_directory(m_dir / "home" / "Documents" / "ZEZ" / "Capture"));

    // A folder that cannot be made: nothing written, and the caller hears it.
    fs::create_directories(m_dir / "blocked");
    const fs::path blocker = m_dir / "blocked" / "file";
    { std::ofstream(blocker).put('x'); }
    EXPECT_EQ(call(70, {text((blocker / "b.bmp").string()), i4(0), i4(0)}), -1);

    // The longest path kept is 258 characters; a longer one is refused, not cut.
    const std::string base = (m_dir / std::string(100, 'd')).string() + "/";
    const std::string longest = base + std::string(258 - base.size() - 4, 'f') + ".bmp";
    ASSERT_EQ(longest.size(), 258u);
    EXPECT_EQ(call(70, {text(longest), i4(0), i4(0)}), 0);
    EXPECT_TRUE(fs::exists(longest));
    const std::string too_long = base + std::string(259 - base.size() - 4, 'g') + ".bmp";
    EXPECT_EQ(call(70, {text(too_long), i4(0), i4(0)}), -1);
    EXPECT_FALSE(fs::exists(too_long));
    EXPECT_FALSE(fs::exists(too_long.substr(0, 258)));
}

// A camera's 1920x1080 picture taken out by snapshot and capture equals xvidcore's conversion of the
// decoded picture within 2 levels per channel, whichever converter the decode thread used.
TEST_F(NivoraCaptureHost, SnapshotAndCaptureEqualXvidcoresConversionOfACameraPicture) {
    // A key frame of camera footage, and xvidcore's conversion of its decoded picture.
    cardgen::quiet_encoder_logs();
    cardgen::RealisticOptions options;
    options.camera_detail = true;
    cardgen::RealisticSource source(0, kWidth, kHeight, 30, options);
    const std::vector<std::uint8_t> au =
        source.frame(0, cardgen::CardTime{2014, 3, 15, 9, 0, 0}, 0, true, true);
    cardgen_test::H264TestDecoder decoder;
    const auto decoded = decoder.decode(au);
    ASSERT_TRUE(decoded.has_value()) << decoder.error();
    ASSERT_EQ(decoded->width, kWidth);
    ASSERT_EQ(decoded->height, kHeight);
    const std::uint8_t* planes[3] = {decoded->y.data(), decoded->cb.data(), decoded->cr.data()};
    const int strides[2] = {kWidth, kWidth / 2};
    nivora::XvidImage image;
    std::vector<std::uint8_t> reference(static_cast<std::size_t>(kWidth) * kHeight * 4);
    ASSERT_TRUE(image.input(kWidth, kHeight, planes, strides));
    ASSERT_TRUE(image.output(reference.data(), reference.size(), nivora::kCspBgra, 4));

    // The control at the picture's size, one tile shown alone, no texts over the picture.
    m_host = std::make_unique<QWidget>();
    m_host->resize(kWidth, kHeight);
    m_host->show();
    ASSERT_EQ(m_control.query(nivora::IID_IControlWindow, m_window), plat::S_OK);
    ASSERT_EQ(m_window->CreateControlWindow(m_host.get(), 0, 0, kWidth, kHeight), plat::S_OK);
    EXPECT_EQ(call(77, {i4(4)}), 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(call(9, {i4(i), i4(i), i4(0), i4(1)}), 0);
    for (int id : {57, 58, 59, 60, 61, 62, 63, 74})
        EXPECT_EQ(call(id, {i4(0)}), 0) << id;
    EXPECT_EQ(call(3, {i4(0), i4(1)}), 1);
    EXPECT_EQ(call(76, {i4(0), i4(0), i4(0), i4(0), i4(1), i4(static_cast<std::int32_t>(au.size())),
                        address(au.data())}),
              0);

    // The snapshot: the screen as shown, which here is the picture one to one.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::int32_t w = 0, h = 0, bpp = 0;
    int worst = -1;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
        const std::int32_t ret =
            call(78, {i4(0), address(buffer.data()), address(&w), address(&h), address(&bpp), i4(1), i4(0),
                      i4(0), i4(static_cast<std::int32_t>(buffer.size()))});
        if (ret == 0 && w == kWidth && h == kHeight && bpp == 32) {
            worst = worst_difference(buffer.data(), static_cast<std::size_t>(kWidth) * 4, reference);
            if (worst <= 2)
                break;
        }
        QTest::qWait(20);
    }
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, 2) << "snapshot: largest difference from xvidcore's conversion";

    // The capture: the tile's picture at its own size.
    const fs::path file = m_dir / "capture.bmp";
    ASSERT_EQ(call(70, {text(file.string()), i4(0), i4(0)}), 0);
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bmp{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bmp.size(), 54u);
    auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                                         static_cast<std::uint32_t>(bmp[at + 3]) << 24);
    };
    const std::int32_t offset = word(10);
    ASSERT_EQ(word(18), kWidth);
    ASSERT_EQ(word(22), kHeight); // positive: bottom-up rows
    ASSERT_EQ(bmp[28], 32);
    ASSERT_EQ(bmp.size(), static_cast<std::size_t>(offset) + static_cast<std::size_t>(kWidth) * kHeight * 4);
    EXPECT_LE(worst_difference(bmp.data() + offset, static_cast<std::size_t>(kWidth) * 4, reference), 2)
        << "capture: largest difference from xvidcore's conversion";
}

} // namespace
