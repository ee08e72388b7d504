// The fit check of a window's texts: every label, button, check box, radio button, group title,
// drop-down text and header section shown in the window must fit the place its control gives it in
// the control's own font, every row of a list must fit its column, and no text may draw the
// missing-glyph box. Used by the fit test and by the screenshot tool.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <QTreeWidget>
#include <QWidget>

#include <string>
#include <utility>
#include <vector>

namespace trevik_test {

struct FitProblem {
    QString window;
    QString control; // the control's id (its object name), else its class
    QString text;
    QString what; // "too wide", "too tall", "missing glyph"
    QSize need;   // the text's size, and the place it has
    QSize place;

    std::string describe() const {
        return QStringLiteral("%1: control %2 \"%3\" %4").arg(window, control, text, what).toStdString();
    }
    std::string measures() const {
        return QStringLiteral("needs %1 x %2, has %3 x %4")
            .arg(need.width())
            .arg(need.height())
            .arg(place.width())
            .arg(place.height())
            .toStdString();
    }
};

// The text as drawn: a single "&" marks a mnemonic and is not drawn, "&&" draws one.
inline QString drawn_text(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

// True when the text, laid out in the font with the system's fallback fonts, draws a glyph that
// no font has (glyph 0, the box).
inline bool draws_missing_glyph(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns()) {
        for (quint32 glyph : run.glyphIndexes()) {
            if (glyph == 0) {
                return true;
            }
        }
    }
    return false;
}

class WindowFit {
public:
    explicit WindowFit(QString window_name) : window_(std::move(window_name)) {}

    // Checks every control of the window that is shown (or would be once the window is shown).
    void check(QWidget& window) {
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (w->isVisibleTo(&window) && !w->geometry().isEmpty()) {
                check_control(*w);
                check_place(window, *w);
            }
        }
    }

    const std::vector<FitProblem>& problems() const { return problems_; }

private:
    static QString id_of(const QWidget& w) {
        return w.objectName().isEmpty() ? QString::fromLatin1(w.metaObject()->className()) : w.objectName();
    }

    void report(const QWidget& w, const QString& text, const char* what, QSize need = {}, QSize place = {}) {
        problems_.push_back({window_, id_of(w), text, QString::fromLatin1(what), need, place});
    }

    // One line of text in a place: wider or taller than the place, or a box for a missing glyph.
    void fit_line(const QWidget& w, const QString& text, const QFont& font, const QRect& place) {
        if (text.isEmpty()) {
            return;
        }
        const QFontMetrics fm(font);
        // Blanks at the end draw nothing.
        QString drawn = text;
        while (!drawn.isEmpty() && drawn.back().isSpace()) {
            drawn.chop(1);
        }
        const QRect need = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, drawn);
        if (need.width() > place.width()) {
            report(w, text, "too wide", QSize(need.width(), fm.height()), place.size());
        }
        if (fm.height() > place.height()) {
            report(w, text, "too tall", QSize(need.width(), fm.height()), place.size());
        }
        if (draws_missing_glyph(text, font)) {
            report(w, text, "missing glyph");
        }
        // What a language lookup gives for a key the language file lacks.
        if (text == QLatin1String("N/A")) {
            report(w, text, "missing language text");
        }
    }

    void check_control(QWidget& w) {
        QStyle* style = w.style();
        if (auto* label = qobject_cast<QLabel*>(&w)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText) {
                return;
            }
            QRect place = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                         -label->margin());
            const QString text = label->buddy() ? drawn_text(label->text()) : label->text();
            if (label->wordWrap()) {
                const QFontMetrics fm(label->font());
                const QRect need = fm.boundingRect(place, Qt::TextWordWrap | label->alignment(), text);
                if (need.height() > place.height() || need.width() > place.width()) {
                    report(w, text, "too tall");
                }
                if (draws_missing_glyph(text, label->font())) {
                    report(w, text, "missing glyph");
                }
                return;
            }
            fit_line(w, text, label->font(), place);
            return;
        }
        if (auto* box = qobject_cast<QGroupBox*>(&w)) {
            if (box->title().isEmpty()) {
                return;
            }
            QStyleOptionGroupBox opt;
            opt.initFrom(box);
            opt.text = box->title();
            opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
            if (box->isCheckable()) {
                opt.subControls |= QStyle::SC_GroupBoxCheckBox;
            }
            // The title may use the width inside the frame.
            QRect place = style->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, box);
            place.setRight(box->width() - 1 - place.left());
            fit_line(w, drawn_text(box->title()), box->font(), place);
            return;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(&w)) {
            if (button->text().isEmpty()) {
                return;
            }
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            opt.icon = button->icon();
            opt.iconSize = button->iconSize();
            QRect place;
            if (qobject_cast<QCheckBox*>(button)) {
                place = style->subElementRect(QStyle::SE_CheckBoxContents, &opt, button);
            } else if (qobject_cast<QRadioButton*>(button)) {
                place = style->subElementRect(QStyle::SE_RadioButtonContents, &opt, button);
            } else if (qobject_cast<QPushButton*>(button)) {
                place = style->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
            } else {
                place = button->contentsRect();
            }
            fit_line(w, drawn_text(button->text()), button->font(), place);
            return;
        }
        if (auto* combo = qobject_cast<QComboBox*>(&w)) {
            QStyleOptionComboBox opt;
            opt.initFrom(combo);
            opt.editable = combo->isEditable();
            opt.currentText = combo->currentText();
            const QRect place =
                style->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, combo);
            for (int i = 0; i < combo->count(); ++i) {
                fit_line(w, combo->itemText(i), combo->font(), place);
            }
            return;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(&w)) {
            // Only texts the program shows; what the user types may scroll.
            if (edit->isReadOnly() || !edit->isEnabled()) {
                QRect place = edit->contentsRect();
                const QMargins m = edit->textMargins();
                place = place.marginsRemoved(m).adjusted(2, 0, -2, 0);
                fit_line(w, edit->text(), edit->font(), place);
            }
            return;
        }
        if (auto* header = qobject_cast<QHeaderView*>(&w)) {
            check_header(*header);
            return;
        }
        if (auto* tree = qobject_cast<QTreeWidget*>(&w)) {
            check_rows(*tree);
        }
    }

    // A control must lie inside its parent (the part outside is cut away), and the text of a label,
    // check box or radio button must not run into a neighbouring control.
    void check_place(QWidget& window, QWidget& w) {
        QWidget* parent = w.parentWidget();
        if (!parent || w.isWindow()) {
            return;
        }
        // What a scroll area or a header holds scrolls within it on purpose.
        auto* area = qobject_cast<QAbstractScrollArea*>(parent->parentWidget());
        if ((area && area->viewport() == parent) || qobject_cast<QHeaderView*>(parent)) {
            return;
        }
        if (!parent->rect().contains(w.geometry())) {
            report(w, QStringLiteral("%1,%2 %3x%4").arg(w.x()).arg(w.y()).arg(w.width()).arg(w.height()),
                   "outside its parent", w.size(), parent->size());
        }
        const auto [text, drawn] = drawn_place(w);
        if (text.isEmpty()) {
            return;
        }
        for (QObject* o : parent->children()) {
            auto* other = qobject_cast<QWidget*>(o);
            if (!other || other == &w || other->isWindow() || !other->isVisibleTo(&window) ||
                qobject_cast<QGroupBox*>(other)) {
                continue;
            }
            if (auto* label = qobject_cast<QLabel*>(other);
                label && label->text().isEmpty() && !label->pixmap()) {
                continue;
            }
            if (other->geometry().intersects(drawn)) {
                report(w, text, "runs into a neighbour", drawn.size(), other->geometry().size());
                problems_.back().control += QStringLiteral(" (into %1)").arg(id_of(*other));
            }
        }
    }

    // A label's, check box's or radio button's text and where it is drawn, in its parent's coordinates.
    static std::pair<QString, QRect> drawn_place(QWidget& w) {
        QString text;
        QRect place;
        Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
        if (auto* label = qobject_cast<QLabel*>(&w)) {
            if (label->textFormat() == Qt::RichText || label->wordWrap()) {
                return {};
            }
            text = label->text();
            place = label->contentsRect();
            alignment = label->alignment();
        } else if (qobject_cast<QCheckBox*>(&w) || qobject_cast<QRadioButton*>(&w)) {
            auto* button = static_cast<QAbstractButton*>(&w);
            QStyleOptionButton opt;
            opt.initFrom(button);
            opt.text = button->text();
            text = drawn_text(button->text());
            place = w.style()->subElementRect(qobject_cast<QCheckBox*>(&w) ? QStyle::SE_CheckBoxContents
                                                                           : QStyle::SE_RadioButtonContents,
                                              &opt, button);
        }
        if (text.isEmpty()) {
            return {};
        }
        const QFontMetrics fm(w.font());
        const QSize need =
            fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft | Qt::AlignTop, text).size();
        const QRect drawn =
            QStyle::alignedRect(Qt::LeftToRight, alignment, need.boundedTo(place.size()), place);
        return {text, drawn.translated(w.pos())};
    }

    void check_header(QHeaderView& header) {
        if (header.isHidden() || !header.model()) {
            return;
        }
        const int margin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
        for (int s = 0; s < header.count(); ++s) {
            if (header.isSectionHidden(s) || header.sectionSize(s) <= 0) {
                continue;
            }
            const QString text = header.model()->headerData(s, header.orientation()).toString();
            QRect place(0, 0, header.sectionSize(s) - 2 * margin, header.height());
            fit_line(header, text, header.font(), place);
            if (!problems_.empty() && problems_.back().text == text &&
                problems_.back().control == id_of(header)) {
                problems_.back().control += QStringLiteral(" section %1").arg(s);
            }
        }
    }

    // Every row's text fits its column (with the check box and indentation the view draws).
    void check_rows(QTreeWidget& tree) {
        for (int c = 0; c < tree.columnCount(); ++c) {
            if (tree.isColumnHidden(c) || tree.columnWidth(c) <= 0) {
                continue;
            }
            for (int r = 0; r < tree.topLevelItemCount(); ++r) {
                QTreeWidgetItem* item = tree.topLevelItem(r);
                const QString text = item->text(c);
                if (text.isEmpty()) {
                    continue;
                }
                const QModelIndex index = tree.model()->index(r, c);
                QStyleOptionViewItem opt;
                opt.initFrom(&tree);
                opt.font = tree.font();
                opt.features = QStyleOptionViewItem::HasDisplay;
                if (item->data(c, Qt::CheckStateRole).isValid()) {
                    opt.features |= QStyleOptionViewItem::HasCheckIndicator;
                }
                opt.text = text;
                opt.index = index;
                opt.rect = QRect(0, 0, tree.columnWidth(c), 100);
                const int indent = c == 0 && tree.rootIsDecorated() ? tree.indentation() : 0;
                QRect place = tree.style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, &tree);
                place.setLeft(place.left() + indent);
                // The view's own text margin on each side.
                const int text_margin =
                    tree.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree) + 1;
                place.adjust(text_margin, 0, -text_margin, 0);
                place.setHeight(tree.visualItemRect(item).height() > 0 ? tree.visualItemRect(item).height()
                                                                       : QFontMetrics(tree.font()).height());
                fit_line(tree, text, tree.font(), place);
                if (!problems_.empty() && problems_.back().text == text) {
                    problems_.back().control += QStringLiteral(" row %1 column %2").arg(r).arg(c);
                }
            }
        }
    }

    QString window_;
    std::vector<FitProblem> problems_;
};

} // namespace trevik_test
