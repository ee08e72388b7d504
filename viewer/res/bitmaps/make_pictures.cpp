// Writes every picture of the viewer as "<id>_<name>.png" into a folder, plus "contact_sheet.png"
// with all of them side by side, so the art can be looked at and reviewed outside the program.
// Usage: trevik_make_pictures <output folder> [zoom]   (zoom: the small pictures enlarged on the sheet)
#include "picture_table.h"
#include "pictures.h"

#include <QDir>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <output folder> [zoom]\n", argv[0]);
        return 2;
    }
    const int zoom = argc == 3 ? std::clamp(std::atoi(argv[2]), 1, 8) : 1;
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!out.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    // Contact sheet: small pictures in rows, large ones scaled down to 240 pixels wide.
    const int sheet_w = 1100;
    QImage sheet(sheet_w, 1400 * zoom, QImage::Format_RGB32);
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
                           : img.scaled(img.size() * zoom, Qt::IgnoreAspectRatio, Qt::FastTransformation);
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
