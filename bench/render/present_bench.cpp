// Cost of one Present of the render engine, against a bare QPainter::drawImage of the same
// pictures into the same rectangles on the same machine in the same run:
//
//   1. four 1920x1080 tiles into a 728x416 control (the viewer's four-camera view);
//   2. one 1920x1080 tile into a 1920x1080 control (single view, full screen).
//
// Present runs with refresh 1 (every tile copied from its store and drawn) and with refresh 0
// after every store was marked fresh again (the decode threads' steady state). The engine's short
// yield sleeps are switched off, so the figures are drawing cost alone; one line adds them back.
#include "player/render_engine.h"
#include "tool_usage.h"

#include <QGuiApplication>
#include <QPainter>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace nivora;

namespace {

class Target final : public RenderTarget {
public:
    explicit Target(QSize size) : m_size(size) {}
    QSize target_size() const override { return m_size; }
    int screen_count() const override { return 1; }
    // Keeps the hand-over as the render window does, so the next pass pays for it the same way.
    void present_image(const QImage& back_buffer) override { m_last = back_buffer; }

private:
    QSize m_size;
    QImage m_last;
};

class Owner final : public RenderEngineOwner {
public:
    std::int32_t logo_choice() override { return 0; }
    int pop_stream_frame(int, StreamFrameHeader&, std::uint8_t*, std::size_t) override { return -1; }
    void picture_decoded() override {}
};

template <class F> double micros_per_call(int iterations, F&& f) {
    f(); // warm up
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < iterations; ++i)
        f();
    const std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - start;
    return d.count() / iterations;
}

QImage picture(int seed) {
    QImage img(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            row[x] = qRgb((x + seed * 40) & 0xFF, (y + seed * 70) & 0xFF, ((x ^ y) + seed) & 0xFF);
    }
    return img;
}

struct Figures {
    double refresh = 0;
    double incremental = 0;
    double refresh_with_sleeps = 0;
    double baseline = 0;
};

Figures run(QSize control, int tiles, int mode, int iterations) {
    std::vector<QImage> pictures;
    for (int t = 0; t < tiles; ++t)
        pictures.push_back(picture(t));
    Figures f;

    for (bool sleeps : {false, true}) {
        Target target(control);
        Owner owner;
        CRenderEngine::Options options;
        options.yield_sleeps = sleeps;
        CRenderEngine engine(target, &owner, options);
        engine.set_max_split_mode(4);
        engine.SetSplitMode(0, mode);
        for (int t = 0; t < tiles; ++t) {
            engine.bind_tile(t, t, 0, 1);
            engine.frame_store(t).store(t, 0, 1920, 1080, 4,
                                        pictures[static_cast<std::size_t>(t)].constBits());
        }
        std::lock_guard guard(engine.engine_lock());
        if (engine.InitDevices() != 0) {
            std::fprintf(stderr, "devices could not be built\n");
            std::exit(1);
        }
        if (sleeps) {
            f.refresh_with_sleeps = micros_per_call(iterations, [&] { engine.Present(mode, 1); });
        } else {
            f.refresh = micros_per_call(iterations, [&] { engine.Present(mode, 1); });
            f.incremental = micros_per_call(iterations, [&] {
                for (int t = 0; t < tiles; ++t)
                    engine.frame_store(t).refresh();
                engine.Present(mode, 0);
            });
        }
    }

    // The bare drawing: the same pictures scaled into the same rectangles of one image.
    QImage out(control, QImage::Format_RGB32);
    f.baseline = micros_per_call(iterations, [&] {
        QPainter p(&out);
        for (int t = 0; t < tiles; ++t) {
            const TileRectangle r = TileRect(t, mode, control.width(), control.height());
            const QRect target =
                mode == 1 ? out.rect() : QRect(r.left + 2, r.top + 2, r.width() - 4, r.height() - 4);
            p.drawImage(target, pictures[static_cast<std::size_t>(t)]);
        }
    });
    return f;
}

void report(const char* name, const Figures& f) {
    std::printf("%s\n", name);
    std::printf("  bare QPainter::drawImage      %9.1f us\n", f.baseline);
    std::printf("  Present refresh               %9.1f us  ratio %.2f\n", f.refresh, f.refresh / f.baseline);
    std::printf("  Present incremental           %9.1f us  ratio %.2f\n", f.incremental,
                f.incremental / f.baseline);
    std::printf("  Present refresh, with sleeps  %9.1f us  ratio %.2f\n", f.refresh_with_sleeps,
                f.refresh_with_sleeps / f.baseline);
}

constexpr const char* kUsage =
    "Usage: nivora_present_bench [ITERATIONS]\n"
    "Times one Present of the render engine against a bare QPainter::drawImage of the same pictures\n"
    "into the same rectangles, ITERATIONS times each (default 200): four 1920x1080 tiles into the\n"
    "728x416 four-camera view, and one tile full screen. Runs without a display; writes nothing.\n"
    "  -h, --help  this text\n";

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("nivora_present_bench", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 0, 1))
        return *stop;
    const std::optional<int> given = argc > 1 ? tool_cli::to_int(argv[1]) : 200;
    if (!given || *given < 1)
        return usage.refuse(std::string("ITERATIONS is a number of 1 or more, not '") + argv[1] + "'");
    const int iterations = *given;
    // It draws into images only.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::printf("iterations %d\n", iterations);
    report("four 1920x1080 tiles into 728x416", run(QSize(728, 416), 4, 4, iterations));
    report("one 1920x1080 tile into 1920x1080", run(QSize(1920, 1080), 1, 1, iterations));
    return 0;
}
