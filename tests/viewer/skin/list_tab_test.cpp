// CColoredListCtrl row colours and CWhiteTabCtrl's white band, read from grab() pixels at any screen scale.
#include "colored_list_ctrl.h"
#include "white_tab_ctrl.h"
#include "widget_test_util.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionTabWidgetFrame>
#include <QTabBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace skin {
namespace {

using namespace skin_test;

const QColor kEven(0xF0, 0xF7, 0xF9); // COLORREF 0xF9F7F0
const QColor kOdd(0xE5, 0xE8, 0xEF);  // COLORREF 0xEFE8E5

class ColoredListTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        list = new CColoredListCtrl;
        other = new QLineEdit;
        layout->addWidget(list);
        layout->addWidget(other);
        window->resize(360, 300);
        list->InsertColumn(0, QStringLiteral("No."), 50);
        list->InsertColumn(1, QStringLiteral("Date"), 70);
        list->InsertColumn(2, QStringLiteral("Time"), 70);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    }
    void fill(int rows) {
        for (int r = 0; r < rows; ++r) {
            list->InsertItem(r, QString::number(r + 1));
            list->SetItemText(r, 1, QStringLiteral("2015-11-06"));
        }
    }
    // Background of a row, sampled where no text is drawn (right end of the stretched last column).
    QColor row_colour(const QImage& img, int row) {
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        return logical_pixel(img, list->viewport()->width() - 3, r.center().y());
    }
    QImage shot() { return grab_image(list->viewport()); }

    std::unique_ptr<QWidget> window;
    CColoredListCtrl* list = nullptr;
    QLineEdit* other = nullptr;
};

TEST_F(ColoredListTest, RowsAlternateEvenAndOddColours) {
    fill(5);
    const QImage img = shot();
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(row_colour(img, row), row % 2 == 0 ? kEven : kOdd) << row;
    }
    // Below the rows: the odd colour.
    EXPECT_EQ(pixel(img, 5, img.height() - 2), kOdd);
    EXPECT_EQ(pixel(img, img.width() - 2, img.height() - 2), kOdd);
}

TEST_F(ColoredListTest, ColoursSurviveSelectionAndSelectionKeepsFocusedLook) {
    fill(5);
    list->setFocus();
    list->topLevelItem(1)->setSelected(true);
    QImage img = shot();
    const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(row_colour(img, 1), highlight);
    EXPECT_EQ(row_colour(img, 0), kEven);
    EXPECT_EQ(row_colour(img, 2), kEven);

    // Focus moves away: the selection still shows as focused.
    other->setFocus();
    QCoreApplication::processEvents();
    img = shot();
    EXPECT_EQ(row_colour(img, 1), highlight);

    list->topLevelItem(1)->setSelected(false);
    img = shot();
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(row_colour(img, row), row % 2 == 0 ? kEven : kOdd) << row;
    }
}

TEST_F(ColoredListTest, EmptyListIsOddColour) {
    const QImage img = shot();
    for (QPoint p : {QPoint(1, 1), QPoint(img.width() / 2, img.height() / 2),
                     QPoint(img.width() - 2, img.height() - 2)}) {
        EXPECT_EQ(pixel(img, p.x(), p.y()), kOdd);
    }
}

TEST_F(ColoredListTest, OwnColoursAndTextBlack) {
    list->SetRowColors(0x0000FF, 0x00FF00); // red even rows, green odd rows
    fill(2);
    const QImage img = shot();
    EXPECT_EQ(row_colour(img, 0), QColor(255, 0, 0));
    EXPECT_EQ(row_colour(img, 1), QColor(0, 255, 0));
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
}

TEST_F(ColoredListTest, ReportHelpers) {
    fill(3);
    EXPECT_EQ(list->GetItemCount(), 3);
    EXPECT_EQ(list->GetItemText(2, 0), QStringLiteral("3"));
    EXPECT_EQ(list->GetItemText(1, 1), QStringLiteral("2015-11-06"));
    EXPECT_FALSE(list->SetItemText(7, 0, QStringLiteral("x")));
    EXPECT_FALSE(list->SetItemText(0, 9, QStringLiteral("x")));
    EXPECT_EQ(list->InsertColumn(0, QStringLiteral("Type"), 93), 0);
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("Type"));
    EXPECT_EQ(list->headerItem()->text(1), QStringLiteral("No."));
    EXPECT_GT(list->GetCountPerPage(), 3);
    list->DeleteAllItems();
    EXPECT_EQ(list->GetItemCount(), 0);
}

TEST(WhiteTabCtrl, BandIsWhiteFor17PixelsAndThePaneLineBelowStaysWhole) {
    QWidget dialog;
    QPalette pal = dialog.palette();
    pal.setColor(QPalette::Window, QColor(200, 120, 40)); // any dialog colour
    dialog.setPalette(pal);
    dialog.resize(520, 300);
    auto* tabs = new CWhiteTabCtrl(&dialog);
    tabs->setGeometry(0, 0, 520, 300);
    tabs->addTab(new QWidget, QStringLiteral("A"));
    tabs->addTab(new QWidget, QStringLiteral("B"));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 30000));
    // As the sheets do: the band starts once the tabs are laid out, here 40 pixels after them.
    const int band_start = tabs->tabBar()->geometry().right() + 40;
    ASSERT_GT(band_start, 60);
    tabs->SetBandStart(band_start);
    EXPECT_EQ(tabs->BandStart(), band_start);

    // Read in the widget's own (logical) pixels, whatever the screen's scale.
    const QImage img = grab_image(&dialog);
    for (int y = 0; y < CWhiteTabCtrl::kBandHeight; ++y) {
        for (int x = band_start; x < 520; ++x) {
            ASSERT_EQ(logical_pixel(img, x, y), QColor(Qt::white)) << x << "," << y;
        }
    }
    // Left of the band start the tab row is not painted white by the band.
    bool dialog_colour_left = false;
    for (int x = tabs->tabBar()->geometry().right() + 2; x < band_start; ++x) {
        dialog_colour_left |= logical_pixel(img, x, 2) == QColor(200, 120, 40);
    }
    EXPECT_TRUE(dialog_colour_left);

    // The band is 17 pixels high and no more: the frame's top line below it is drawn whole, right
    // of the tabs as well, and between the band and the line the dialog's colour shows.
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(tabs);
    frame.rect = tabs->rect();
    frame.tabBarSize = tabs->tabBar()->sizeHint();
    frame.shape = tabs->tabBar()->shape();
    frame.lineWidth = tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
    const QRect pane = tabs->style()->subElementRect(QStyle::SE_TabWidgetTabPane, &frame, tabs);
    const int line = pane.top();
    ASSERT_GE(line, CWhiteTabCtrl::kBandHeight);
    const QColor line_colour = logical_pixel(img, tabs->tabBar()->geometry().right() + 2, line);
    EXPECT_NE(line_colour, QColor(Qt::white));
    EXPECT_NE(line_colour, QColor(200, 120, 40));
    for (int x = tabs->tabBar()->geometry().right() + 2; x < pane.right() - 2; ++x) {
        ASSERT_EQ(logical_pixel(img, x, line), line_colour) << x << "," << line;
    }
    // Scaled, the line's device pixels may reach into the row above it (the style centres its pen
    // on the row's edge): that row is only not the band's.
    const bool scaled = img.devicePixelRatio() != 1.0;
    for (int y = CWhiteTabCtrl::kBandHeight; y < line; ++y) {
        const QColor colour = logical_pixel(img, band_start + 10, y);
        if (scaled && y == line - 1)
            EXPECT_NE(colour, QColor(Qt::white)) << y;
        else
            EXPECT_EQ(colour, QColor(200, 120, 40)) << y;
    }
}

} // namespace
} // namespace skin
