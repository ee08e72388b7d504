#pragma once
// Widget-side helpers shared by the viewer's windows: the folder picker, a short event pump and
// text drawing.

#include <QColor>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include "viewer/language.h"

#include <filesystem>
#include <string_view>

class QFont;
class QLabel;
class QPainter;
class QWidget;

// Lets the folder picker choose a folder, starting at the folder remembered in the settings file
// (GENERAL / OPENFOLDERPATH; the current folder when none is remembered). On a choice, folder is
// set, the choice is remembered, and true is returned. folder is emptied first.
bool browse_save_folder(QString& folder, const QString& title, QWidget* owner);

// The settings file beside the program: where it is written.
std::filesystem::path config_file_path();
// The same file to read: through the held program folder, judged at every read.
IniFile config_file();

// Processes pending events for about 10 ms, even when more keep arriving.
void pump_messages();

// The language file's text of a key, for a widget.
QString language_qtext(std::string_view key);

// The dialog font every window template is laid out for: 8 points at 96 dots per inch, 11 pixels.
inline constexpr int kDialogFontPixels = 11;
QFont dialog_font();
// Gives a window (dialog, property sheet or page) the dialog font; its children inherit it.
void use_dialog_font(QWidget& window);

// Shows text in the label; a text wider than the label is cut with an ellipsis, and the label's
// tool tip then holds the whole text (for texts that come from outside, such as a card's settings).
void set_fitted_text(QLabel& label, const QString& text);

// The font of a positive font height as Windows matches it: the line (ascent plus
// descent) is at most height pixels, so the letters are smaller than a pixel size of height would
// make them.
QFont font_of_cell_height(const QFont& base, int height);

// Draws text in the colour into the rectangle with the Qt alignment and text flags, leaving the
// painter's pen and background mode as they were.
void draw_transparent_text(QPainter& painter, const QString& text, const QColor& colour, const QRect& rect,
                           int flags);

// Placement bits of draw_label_at: bits 0-1 horizontal (1 centred on x, 2 right edge at x, else
// left edge at x), bits 2-3 vertical (1 centred in y..y+height, 2 bottom at y+height, else top at y).
inline constexpr int kLabelCenter = 0x1;
inline constexpr int kLabelRight = 0x2;
inline constexpr int kLabelVCenter = 0x4;
inline constexpr int kLabelBottom = 0x8;

// The rectangle a one-line label of that size takes at the point with those placement bits.
QRect label_rect(const QSize& text_size, const QPoint& point, int height, int placement);

// Measures the text and draws it at the point as the placement bits say.
void draw_label_at(QPainter& painter, const QString& text, const QPoint& point, int height,
                   const QColor& colour, int placement);

// count labels spread evenly over the rectangle's width (label i at left + width * i / (count - 1)),
// centred on their x; a single label is centred in the rectangle.
void draw_label_row(int count, const QRect& rect, QPainter& painter, const QStringList& labels,
                    const QColor& colour);
