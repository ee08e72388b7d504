#include "colored_list_ctrl.h"

#include "colorref_qt.h"

#include <QFocusEvent>
#include <QHeaderView>
#include <QPainter>

namespace skin {

CColoredListCtrl::CColoredListCtrl(QWidget* parent) : QTreeWidget(parent) {
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setColumnCount(0);
    applyPalette();
}

void CColoredListCtrl::SetRowColors(std::uint32_t even, std::uint32_t odd) {
    m_even = even;
    m_odd = odd;
    applyPalette();
    viewport()->update();
}

void CColoredListCtrl::applyPalette() {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, colorref_color(m_odd));
    pal.setColor(QPalette::Text, Qt::black);
    // The list never sees its focus go, so the selection keeps the focused colours.
    for (auto role : {QPalette::Highlight, QPalette::HighlightedText}) {
        pal.setColor(QPalette::Inactive, role, pal.color(QPalette::Active, role));
    }
    setPalette(pal);
}

int CColoredListCtrl::InsertColumn(int column, const QString& heading, int width, Qt::Alignment align) {
    const int n = columnCount();
    if (column < 0 || column > n) {
        column = n;
    }
    QTreeWidgetItem* header = headerItem();
    setColumnCount(n + 1);
    // Shift later headings right to open the slot.
    for (int c = n; c > column; --c) {
        header->setText(c, header->text(c - 1));
        header->setTextAlignment(c, Qt::Alignment::fromInt(header->textAlignment(c - 1)));
        setColumnWidth(c, columnWidth(c - 1));
    }
    header->setText(column, heading);
    header->setTextAlignment(column, align | Qt::AlignVCenter);
    setColumnWidth(column, width);
    return column;
}

int CColoredListCtrl::InsertItem(int row, const QString& text) {
    if (row < 0 || row > topLevelItemCount()) {
        row = topLevelItemCount();
    }
    auto item = std::make_unique<QTreeWidgetItem>();
    item->setText(0, text);
    insertTopLevelItem(row, item.release()); // the list owns its items
    return row;
}

bool CColoredListCtrl::SetItemText(int row, int column, const QString& text) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr || column < 0 || column >= columnCount()) {
        return false;
    }
    item->setText(column, text);
    return true;
}

QString CColoredListCtrl::GetItemText(int row, int column) const {
    const QTreeWidgetItem* item = topLevelItem(row);
    return item != nullptr ? item->text(column) : QString();
}

int CColoredListCtrl::GetCountPerPage() const {
    int row_height = topLevelItemCount() > 0 ? visualItemRect(topLevelItem(0)).height() : 0;
    if (row_height <= 0) {
        row_height = fontMetrics().height() + 4;
    }
    return viewport()->height() / row_height;
}

void CColoredListCtrl::paintEvent(QPaintEvent* e) {
    {
        // The background erase: the odd colour, then the bands between the first page's items (by
        // item number, as the item positions come, so scrolled-off items band nothing visible).
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), colorref_color(m_odd));
        const int count = topLevelItemCount();
        auto item_top = [this, count](int i) -> std::optional<int> {
            if (i < 0 || i >= count) {
                return std::nullopt;
            }
            return visualItemRect(topLevelItem(i)).top();
        };
        for (const ListBand& band : list_background_bands(GetCountPerPage(), item_top, m_even, m_odd)) {
            p.fillRect(QRect(0, band.top, viewport()->width(), band.bottom - band.top),
                       colorref_color(band.colorref));
        }
    }
    QTreeWidget::paintEvent(e);
}

void CColoredListCtrl::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    // The row's cells in its parity colour; selection is drawn over it by the base class.
    painter->fillRect(QRect(-header()->offset(), option.rect.top(), header()->length(), option.rect.height()),
                      colorref_color(list_row_colorref(index.row(), m_even, m_odd)));
    QTreeWidget::drawRow(painter, option, index);
}

void CColoredListCtrl::focusOutEvent(QFocusEvent* e) {
    // Swallowed: the list keeps drawing its selection as focused.
    e->accept();
}

} // namespace skin
