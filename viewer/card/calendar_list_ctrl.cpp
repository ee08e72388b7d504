/*
 * Keeps a 12 by 2 table of cells beside the tree's rows and repaints a row's colours from it after
 * every change. The cells exist independently of the items, so Paint skips a row that has no item.
 */
#include "calendar_list_ctrl.h"

#include <QHeaderView>

CCalendarListCtrl::CCalendarListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    ClearCells();
}

CCalendarListCtrl::Cell CCalendarListCtrl::GetCell(int row, int column) const {
    if (row < 0 || row >= 12 || column < 1 || column > 2)
        return {};
    return cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)];
}

// Arguments come column first, unlike GetCell, which takes the row first.
void CCalendarListCtrl::SetCell(int column, int row, bool chosen, bool second, int count) {
    if (row < 0 || row >= 12 || column < 1 || column > 2)
        return;
    Cell& c = cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)];
    c.chosen = chosen;
    c.second = second;
    if (count != -1)
        c.count = count;
    Paint(row);
}

void CCalendarListCtrl::ClearCells() {
    // Only the flags are cleared; the counts stay.
    for (int row = 0; row < 12; ++row) {
        for (Cell& c : cells_[static_cast<std::size_t>(row)]) {
            c.chosen = false;
            c.second = false;
        }
        Paint(row);
    }
}

void CCalendarListCtrl::InvertCells() {
    for (int row = 0; row < 12; ++row) {
        for (Cell& c : cells_[static_cast<std::size_t>(row)]) {
            // Empty cells stay unchosen, so an inversion never marks a half hour that has no
            // recordings.
            if (c.count > 0)
                c.chosen = !c.chosen;
        }
        Paint(row);
    }
}

void CCalendarListCtrl::Paint(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return;
    item->setForeground(0, Qt::white);
    // Column 0 holds the hour label and is always white on grey.
    item->setBackground(0, QColor(0x64, 0x64, 0x64));
    for (int column = 1; column <= 2; ++column) {
        const Cell& c = cells_[static_cast<std::size_t>(row)][static_cast<std::size_t>(column - 1)];
        if (!c.chosen) {
            item->setForeground(column, Qt::black);
            item->setBackground(column, Qt::white);
        } else {
            item->setForeground(column, Qt::white);
            // COLORREF 0xFF3232 (blue) with the second flag, else 0x3232FF (red).
            item->setBackground(column, c.second ? QColor(0x32, 0x32, 0xFF) : QColor(0xFF, 0x32, 0x32));
        }
    }
}
