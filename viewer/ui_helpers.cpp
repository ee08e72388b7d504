/*
 * Widget-side helpers: the settings-file location, the folder picker, a bounded event pump and
 * label drawing, where draw_label_row places labels for draw_label_at, which measures each one,
 * has label_rect turn placement bits into a rectangle, and draws through draw_transparent_text.
 */
#include "viewer/ui_helpers.h"

#include "platform/ini/private_profile.h"
#include "viewer/language.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

std::filesystem::path config_file_path() {
    return get_exe_folder() / kConfigFileName;
}

IniFile config_file() {
    return IniFile(program_folder(), kConfigFileName);
}

bool browse_save_folder(QString& folder, const QString& title, QWidget* owner) {
    folder.clear();
    const IniFile ini = config_file();
    QString start = QString::fromStdString(read_ini_string({}, ini, "GENERAL", "OPENFOLDERPATH"));
    if (start.isEmpty() || start == "N/A")
        start = QDir::currentPath();
    QString chosen = QFileDialog::getExistingDirectory(owner, title, start, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return false;
    // On cancel, folder stays empty and nothing is written; a choice is returned and stored with
    // native separators.
    folder = QDir::toNativeSeparators(chosen);
    write_ini_string(ini, "GENERAL", "OPENFOLDERPATH", folder.toStdString());
    return true;
}

QString language_qtext(std::string_view key) {
    return QString::fromStdString(language_text(key));
}

void pump_messages() {
    QElapsedTimer timer;
    timer.start();
    // The outer loop repeats until 10 ms have passed, because processEvents returns early once the
    // queue is empty; each call gets only the time still left.
    while (timer.elapsed() < 10)
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(10 - timer.elapsed()));
}

void draw_transparent_text(QPainter& painter, const QString& text, const QColor& colour, const QRect& rect,
                           int flags) {
    QPen old_pen = painter.pen();
    Qt::BGMode old_mode = painter.backgroundMode();
    painter.setPen(colour);
    painter.setBackgroundMode(Qt::TransparentMode);
    painter.drawText(rect, flags, text);
    painter.setPen(old_pen);
    painter.setBackgroundMode(old_mode);
}

QRect label_rect(const QSize& size, const QPoint& point, int height, int placement) {
    int x = point.x();
    // Size 40 by 12 at (100, 20) with height 30 and kLabelCenter|kLabelVCenter gives x 80 and y
    // 29; a field value of 3 falls to the default, left or top.
    switch (placement & 0x3) {
    case kLabelCenter:
        x -= size.width() / 2;
        break;
    case kLabelRight:
        x -= size.width();
        break;
    default:
        break;
    }
    int y = point.y();
    switch ((placement >> 2) & 0x3) {
    case 1:
        y += (height - size.height()) / 2;
        break;
    case 2:
        y += height - size.height();
        break;
    default:
        break;
    }
    return QRect(QPoint(x, y), size);
}

QFont dialog_font() {
    QFont font(QStringLiteral("Arial"));
    // This is a pixel size, not a point size, so the font stays 11 pixels whatever the screen's
    // dots per inch.
    font.setPixelSize(kDialogFontPixels);
    return font;
}

void use_dialog_font(QWidget& window) {
    window.setFont(dialog_font());
}

void set_fitted_text(QLabel& label, const QString& text) {
    const QFontMetrics metrics(label.font());
    // contentsRect already leaves out the frame and the contents margins; the label's own margin
    // is taken off both sides here. Clearing the tool tip below drops one left by an earlier,
    // longer text.
    const int room = label.contentsRect().width() - 2 * label.margin();
    if (metrics.horizontalAdvance(text) <= room) {
        label.setText(text);
        label.setToolTip(QString());
        return;
    }
    label.setText(metrics.elidedText(text, Qt::ElideRight, room));
    label.setToolTip(text);
}

QFont font_of_cell_height(const QFont& base, int height) {
    QFont font = base;
    font.setPixelSize(std::max(1, height));
    const QFontMetricsF metrics(font);
    const qreal line = metrics.ascent() + metrics.descent();
    if (line > height && height > 0)
        font.setPixelSize(std::max(1, static_cast<int>(std::floor(height * height / line))));
    return font;
}

void draw_label_at(QPainter& painter, const QString& text, const QPoint& point, int height,
                   const QColor& colour, int placement) {
    // Measured with the painter's current font; the rectangle is exactly the text's size, so left
    // and top alignment inside it are enough.
    QSize size = painter.fontMetrics().boundingRect(QRect(), Qt::TextSingleLine, text).size();
    draw_transparent_text(painter, text, colour, label_rect(size, point, height, placement),
                          Qt::TextSingleLine | Qt::AlignLeft | Qt::AlignTop);
}

void draw_label_row(int count, const QRect& rect, QPainter& painter, const QStringList& labels,
                    const QColor& colour) {
    for (int i = 0; i < count && i < labels.size(); ++i) {
        // Positions follow count, not the number of labels: count 4 over left 0 and width 300
        // gives x 0, 100, 200 and 300. No vertical bit is passed, so each label's top sits at the
        // rectangle's top.
        int x = count > 1 ? rect.left() + rect.width() * i / (count - 1) : rect.left() + rect.width() / 2;
        draw_label_at(painter, labels[i], QPoint(x, rect.top()), rect.height(), colour, kLabelCenter);
    }
}
