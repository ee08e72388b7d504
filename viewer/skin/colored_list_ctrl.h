// CColoredListCtrl: the report list of the main window, the driving record and the play list.
// Rows alternate between two background colours; the empty area below them takes the odd-row
// colour; a selection keeps its focused look when the list loses the focus.
#pragma once

#include "skin_rules.h"

#include <QTreeWidget>

#include <cstdint>

namespace skin {

class CColoredListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CColoredListCtrl(QWidget* parent = nullptr);

    // COLORREF values (0x00BBGGRR) of even and odd rows, counted from 0. Every list of the viewer
    // uses kListEvenRowColor and kListOddRowColor, which are also the defaults.
    void SetRowColors(std::uint32_t even, std::uint32_t odd);

    // Report-list helpers in the shape the dialogs use them.
    int InsertColumn(int column, const QString& heading, int width, Qt::Alignment align = Qt::AlignLeft);
    int InsertItem(int row, const QString& text);
    bool SetItemText(int row, int column, const QString& text);
    QString GetItemText(int row, int column) const;
    int GetItemCount() const { return topLevelItemCount(); }
    void DeleteAllItems() { clear(); }
    // Rows that fit fully in the visible area.
    int GetCountPerPage() const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void applyPalette();

    std::uint32_t m_even = kListEvenRowColor;
    std::uint32_t m_odd = kListOddRowColor;
};

} // namespace skin
