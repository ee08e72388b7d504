// CCalendarListCtrl: one of the calendar picker's half-hour lists: twelve hour rows of two cells,
// each with a recording count and a chosen flag shown in colour.
#pragma once

#include <QTreeWidget>

#include <array>

class CCalendarListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    struct Cell {
        int count = 0;
        bool chosen = false;
        bool second = false;
    };

    explicit CCalendarListCtrl(QWidget* parent = nullptr);

    // Column counted from 1 (the first half hour); row 0..11. Out-of-range cells read as empty.
    Cell GetCell(int row, int column) const;
    // A count of -1 keeps the stored count.
    void SetCell(int column, int row, bool chosen, bool second, int count);
    void ClearCells();
    // Toggles the chosen flag of every cell that counts something.
    void InvertCells();

private:
    void Paint(int row);

    std::array<std::array<Cell, 2>, 12> cells_{};
};
