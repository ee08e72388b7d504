// A camera's 1920x1080 picture taken out of the real control by snapshot and capture equals
// xvidcore's conversion of the decoded picture within 2 levels per channel, whichever converter the
// decode thread used.
#include "nivora_test_host.h"
#include "platform/com/com_ptr.h"
#include "player/inivora_ctrl.h"
#include "player/xvid_bridge.h"

#include "card_time.h"
#include "h264_test_decoder.h"
#include "realistic_source.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using nivora_test::address;
using nivora_test::i4;
using nivora_test::text;

namespace fs = std::filesystem;

// The picture size used for the camera source, the host widget and the control window alike, so
// the snapshot shows the picture one screen pixel to one picture pixel and can be compared byte
// for byte.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// The largest difference per colour byte between a bottom-up BGRA buffer (rows of stride bytes)
// and the top-down reference; -1 when the size differs.
int worst_difference(const std::uint8_t* bottom_up, std::size_t stride,
                     const std::vector<std::uint8_t>& reference) {
    // The result is the maximum absolute difference over the blue, green and red bytes of every
    // pixel, so a single pixel off by 3 in one channel is enough to fail the 2-level bound.
    int worst = 0;
    const std::size_t row = static_cast<std::size_t>(kWidth) * 4;
    for (int y = 0; y < kHeight; ++y) {
        // Row y of the top-down reference is paired with row kHeight - 1 - y of the buffer, which
        // undoes the bottom-up order: y = 0 reads the buffer at 1079 * stride, its last row.
        const std::uint8_t* got = bottom_up + static_cast<std::size_t>(kHeight - 1 - y) * stride;
        const std::uint8_t* want = reference.data() + static_cast<std::size_t>(y) * row;
        // Bytes with i % 4 == 3 are the fourth byte of each BGRA pixel and are skipped, so only
        // blue, green and red count toward the difference.
        for (std::size_t i = 0; i < row; ++i)
            if (i % 4 != 3)
                worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    return worst;
}

// Each test gets the control created through a real registration in a temporary registry
// directory, plus a Qt widget to host its window.
class NivoraPictureHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and the directory is removed
        // before it is recreated so that no leftover registry files with the same name affect the
        // registration.
        m_dir = fs::temp_directory_path() / ("nivora-picture-host-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", m_dir.c_str(), 1);
        // register_and_create writes into the directory that TREVIK_REGISTRY_DIR names, so the
        // variable has to be set before this call.
        ASSERT_NO_FATAL_FAILURE(nivora_test::register_and_create(m_library, m_control));
    }
    void TearDown() override {
        // The control's window is destroyed while its parent QWidget still exists, and only then
        // are the control and the host released.
        if (m_window)
            m_window->DestroyControlWindow();
        m_window.reset();
        m_control.reset();
        m_host.reset();
        fs::remove_all(m_dir);
    }
    std::int32_t call(plat::DISPID id, std::vector<plat::Variant> args) {
        // 0x5A5A is left in ret when the invoke writes no result, so a missing return value fails
        // the caller's comparison instead of passing as 0.
        std::int32_t ret = 0x5A5A;
        // A failed invoke is reported together with its dispid, but the test continues and the
        // sentinel is returned.
        EXPECT_TRUE(plat::succeeded(plat::invoke_method(m_control.get(), id, args, &ret))) << id;
        return ret;
    }

    fs::path m_dir;
    void* m_library = nullptr;
    plat::ComPtr<plat::IDispatch> m_control;
    plat::ComPtr<nivora::IControlWindow> m_window;
    std::unique_ptr<QWidget> m_host;
};

TEST_F(NivoraPictureHost, SnapshotAndCaptureEqualXvidcoresConversionOfACameraPicture) {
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
    // The decoded Y, Cb and Cr planes are handed to xvidcore with two strides: kWidth for luma and
    // kWidth / 2 for the chroma planes.
    const std::uint8_t* planes[3] = {decoded->y.data(), decoded->cb.data(), decoded->cr.data()};
    const int strides[2] = {kWidth, kWidth / 2};
    nivora::XvidImage image;
    // The reference holds top-down BGRA rows of kWidth * 4 bytes: 1920 * 1080 * 4 = 8294400 bytes.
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
    // The encoded access unit is passed as its byte count followed by its address, which address()
    // packs into a 64-bit variant.
    EXPECT_EQ(call(76, {i4(0), i4(0), i4(0), i4(0), i4(1), i4(static_cast<std::int32_t>(au.size())),
                        address(au.data())}),
              0);

    // The snapshot: the screen as shown, which here is the picture one to one.
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::int32_t w = 0, h = 0, bpp = 0;
    int worst = -1;
    QElapsedTimer t;
    t.start();
    // The snapshot is polled every 20 ms for up to 30 seconds, because the decoded picture reaches
    // the screen only some time after it is submitted. The loop stops at the first snapshot that
    // is within 2 levels.
    while (t.elapsed() < 30000) {
        const std::int32_t ret =
            call(78, {i4(0), address(buffer.data()), address(&w), address(&h), address(&bpp), i4(1), i4(0),
                      i4(0), i4(static_cast<std::int32_t>(buffer.size()))});
        // Only a full 1920x1080, 32-bit snapshot is compared. If none ever arrives, worst stays
        // -1, which the EXPECT_GE below reports.
        if (ret == 0 && w == kWidth && h == kHeight && bpp == 32) {
            worst = worst_difference(buffer.data(), static_cast<std::size_t>(kWidth) * 4, reference);
            if (worst <= 2)
                break;
        }
        // qWait keeps the Qt event loop running, so the control can paint between attempts.
        QTest::qWait(20);
    }
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
    EXPECT_GE(worst, 0);
    EXPECT_LE(worst, 2) << "snapshot: largest difference from xvidcore's conversion";

    // The capture: the tile's picture at its own size.
    const fs::path file = m_dir / "capture.bmp";
    const std::string path = file.string();
    ASSERT_EQ(call(70, {text(std::u16string(path.begin(), path.end())), i4(0), i4(0)}), 0);
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bmp{std::istreambuf_iterator<char>(in), {}};
    ASSERT_GE(bmp.size(), 54u);
    // Reads a little-endian 32-bit field of the BMP header. The fourth byte is made unsigned
    // before the 24-bit shift so that a set top bit does not overflow a signed int.
    auto word = [&](std::size_t at) {
        return static_cast<std::int32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                                         static_cast<std::uint32_t>(bmp[at + 3]) << 24);
    };
    // The pixel rows start at the offset stored at byte 10. Bytes 18 and 22 hold the width and
    // height, and byte 28 holds the bits per pixel.
    const std::int32_t offset = word(10);
    ASSERT_EQ(word(18), kWidth);
    ASSERT_EQ(word(22), kHeight); // positive: bottom-up rows
    ASSERT_EQ(bmp[28], 32);
    // The file has to be exactly the header plus 1920 * 1080 * 4 bytes, with no row padding and no
    // trailing data, so a stride of kWidth * 4 reads the rows correctly.
    ASSERT_EQ(bmp.size(), static_cast<std::size_t>(offset) + static_cast<std::size_t>(kWidth) * kHeight * 4);
    EXPECT_LE(worst_difference(bmp.data() + offset, static_cast<std::size_t>(kWidth) * 4, reference), 2)
        << "capture: largest difference from xvidcore's conversion";
}

} // namespace
