// Writes every picture of the viewer as "<id>_<name>.png" into a folder, plus "contact_sheet.png"
// with all of them side by side, so the art can be looked at and reviewed outside the program.
#include "picture_table.h"
#include "pictures.h"
#include "tool_usage.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage =
    "Usage: trevik_make_pictures OUTPUT_FOLDER [ZOOM]\n"
    "Writes every picture of the viewer as <id>_<name>.png into OUTPUT_FOLDER (made when missing),\n"
    "and contact_sheet.png with all of them side by side.\n"
    "  ZOOM        1..8: the small pictures enlarged on the contact sheet (default 1)\n"
    "  -h, --help  this text\n"
    "Runs without a display: it only draws into images.\n";

} // namespace

int main(int argc, char** argv) {
    const tool_cli::ToolUsage usage("trevik_make_pictures", kUsage);
    if (const auto stop = usage.check_values_only(argc, argv, 1, 2)) {
        return *stop;
    }
    if (const auto stop = usage.check_output_folder(argc, argv, 1)) {
        return *stop;
    }
    const std::optional<int> zoom = argc == 3 ? tool_cli::to_int(argv[2]) : 1;
    if (!zoom || *zoom < 1 || *zoom > 8) {
        return usage.refuse(std::string("the zoom is 1..8, not '") + argv[2] + "'");
    }
    // The pictures are drawn into images and no window is shown, so no display is needed; the
    // caller may still choose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Contact sheet: small pictures in rows, large ones scaled down to 240 pixels wide.
    const int sheet_w = 1100;
    QImage sheet(sheet_w, 1400 * *zoom, QImage::Format_RGB32);
    sheet.fill(QColor(200, 200, 200));
    QPainter sp(&sheet);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(10);
    sp.setFont(f);
    int x = 8;
    int y = 8;
    int row_h = 0;
    int failures = 0;
    for (const auto& info : pictures::picture_table()) {
        const QImage img = pictures::load_bitmap(info.id);
        const QString name = QStringLiteral("%1_%2.png")
                                 .arg(info.id)
                                 .arg(QString::fromUtf8(info.name.data(), info.name.size()));
        if (img.isNull() || !img.save(out.filePath(name))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(out.filePath(name)));
            ++failures;
            continue;
        }
        QImage shown = img.width() > 240
                           ? img.scaledToWidth(240, Qt::SmoothTransformation)
                           : img.scaled(img.size() * *zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        if (x + shown.width() + 8 > sheet_w) {
            x = 8;
            y += row_h + 20;
            row_h = 0;
        }
        sp.drawImage(x, y, shown);
        sp.setPen(Qt::black);
        sp.drawText(x, y + shown.height() + 11, QString::number(info.id));
        x += std::max(shown.width(), 30) + 10;
        row_h = std::max(row_h, shown.height());
    }
    sp.end();
    sheet = sheet.copy(0, 0, sheet_w, std::min(sheet.height(), y + row_h + 24));
    if (!sheet.save(out.filePath(QStringLiteral("contact_sheet.png")))) {
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
