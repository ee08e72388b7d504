// The main window built headless: its geometry against the layout tables, the keys that must not
// close it, window dragging, full screen, the map and graph buttons.
#include "tests/support/test_environment.h"
#include "viewer/lumeo_dlg.h"

#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "viewer/main_dlg_layout.h"
#include "viewer/playback_engine.h"
#include "viewer/review/dlg_graph.h"
#include "viewer/text_helpers.h"
#include "viewer/ui_helpers.h"

#include "bit_slider.h"
#include "colored_list_ctrl.h"
#include "gps_map.h"
#include "pictures.h"
#include "skin_button.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <span>
#include <utility>

namespace {

using main_dlg::Rect;

// Copies a layout Rect into a QRect field by field, so table values can be compared with widget
// geometry.
QRect to_qrect(const Rect& r) {
    return QRect(r.x, r.y, r.width, r.height);
}

// Translates a string key through language_text, so tool tips and headers are compared with the
// text the window shows, not with the key.
QString text(std::string_view key) {
    return QString::fromStdString(language_text(key));
}

// Each test gets a freshly built and shown window. One round of event processing lets the window
// finish showing before it is checked, and the unique_ptr deletes the window at the end of the
// test, while main's QApplication is still alive.
class MainDlg : public testing::Test {
protected:
    void SetUp() override {
        dlg = std::make_unique<CLumeoDlg>();
        dlg->show();
        QCoreApplication::processEvents();
    }

    // EXPECT rather than ASSERT: a missing child records a failure naming its id, and the test
    // continues.
    QWidget* item(int id) {
        QWidget* w = dlg->GetDlgItem(id);
        EXPECT_NE(w, nullptr) << id;
        return w;
    }

    // click() on a button emits its signals before it returns, so the window's handler has already
    // run when the next assertion reads its state.
    void click(int id) {
        skin::CxSkinButton* b = dlg->Button(id);
        ASSERT_NE(b, nullptr) << id;
        b->click();
    }

    // sendEvent delivers the event to the window at once, without the event queue. The button that
    // causes the event is always the left one, and buttons gives the set still held, NoButton on
    // release.
    void send_mouse(QEvent::Type type, QPoint local, QPoint global, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(dlg.get(), &e);
    }

    std::unique_ptr<CLumeoDlg> dlg;
};

TEST_F(MainDlg, FramelessWindowOfItsSize) {
    // The window's fixed client size, with no frame from the window manager; the progress dialog
    // stays hidden until used.
    EXPECT_EQ(dlg->size(), QSize(1050, 730));
    EXPECT_TRUE(dlg->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Tarsel Bendro"));
    EXPECT_FALSE(dlg->Progress()->isVisible());
}

// Checks the built window against the code's own tables, so it proves the window follows main_dlg;
// the next test checks against values written out by hand.
TEST_F(MainDlg, EveryControlSitsAtItsTableRectangle) {
    for (const auto& b : main_dlg::skinned_buttons()) {
        SCOPED_TRACE(b.id);
        skin::CxSkinButton* button = dlg->Button(b.id);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->geometry(), to_qrect(b.rect));
        // Each button's visibility must equal the inverse of its hidden flag, so 1115 and 1167
        // start hidden.
        EXPECT_EQ(button->isVisible(), !b.hidden);
        // A row with an empty tool tip key, here 1167, is not compared.
        if (!b.tooltip.empty()) {
            EXPECT_EQ(button->toolTip(), text(b.tooltip));
        }
    }
    for (const auto& t : main_dlg::texts()) {
        SCOPED_TRACE(t.id);
        auto* label = qobject_cast<QLabel*>(item(t.id));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), to_qrect(t.rect));
        // The text labels start empty, before any card is loaded.
        EXPECT_TRUE(label->text().isEmpty());
    }
    EXPECT_EQ(item(1000)->geometry(), QRect(317, 53, 728, 416));
    EXPECT_EQ(item(1024)->geometry(), QRect(5, 53, 300, 385));
    EXPECT_EQ(item(1011)->geometry(), QRect(5, 514, 300, 196));
    EXPECT_EQ(dlg->Graph()->geometry(), QRect(321, 492, 546, 166));
    EXPECT_TRUE(dlg->Graph()->isVisible());
    EXPECT_EQ(item(1021)->geometry(), QRect(679, 682, 137, 10));
    EXPECT_EQ(item(1023)->geometry(), QRect(877, 682, 137, 10));
    // The map widget carries the map's control id, 1011, so the window can find it as item 1011.
    EXPECT_EQ(dlg->Map()->GetDlgCtrlID(), 1011);
}

// The window as built, against the main window's places written out here (literal values, not the
// code's table): each button's place, visibility, tool tip and picture, and each text's place.
TEST_F(MainDlg, EveryButtonAndTextSitsAtItsPlace) {
    struct ButtonCase {
        int id;
        QRect rect; // empty: placed only in full screen
        int normal_bitmap;
        const char* tooltip;
        bool shown;
    };
    const ButtonCase buttons[] = {
        {1002, {317, 5, 105, 38}, 573, "IDS_CAPTION_TOOLTIP_UPDATE", true},
        {1005, {422, 5, 104, 38}, 571, "IDS_CAPTION_TOOLTIP_SETUP", true},
        {1006, {526, 5, 104, 38}, 567, "IDS_CAPTION_TOOLTIP_PRINT", true},
        {1007, {630, 5, 104, 38}, 569, "IDS_CAPTION_TOOLTIP_CAPTURE", true},
        {1167, {861, 13, 64, 21}, 631, "", false},
        {1009, {925, 13, 38, 21}, 577, "IDS_CAPTION_TOOLTIP_FULL", true},
        {1115, {}, 627, "IDS_CAPTION_TOOLTIP_RESTORE", false},
        {1003, {963, 13, 36, 21}, 579, "IDS_CAPTION_TOOLTIP_MINIMIZE", true},
        {1004, {999, 13, 37, 21}, 575, "IDS_CAPTION_TOOLTIP_EXIT", true},
        {1017, {172, 440, 67, 28}, 583, "IDS_CAPTION_TOOLTIP_DISK", true},
        {1166, {239, 440, 65, 28}, 581, "IDS_CAPTION_TOOLTIP_OPEN_FILE", true},
        {1010, {5, 486, 71, 28}, 586, "IDS_CAPTION_TOOLTIP_MAP_OFF", true},
        {1025, {874, 491, 74, 33}, 587, "IDS_CAPTION_TOOLTIP_ACCELERATE", true},
        {1027, {948, 491, 48, 33}, 589, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_IN", true},
        {1028, {996, 491, 48, 33}, 591, "IDS_CAPTION_TOOLTIP_GRAPH_ZOOM_OUT", true},
        {1012, {320, 673, 56, 37}, 595, "IDS_CAPTION_TOOLTIP_REWARD", true},
        {1013, {376, 673, 52, 37}, 597, "IDS_CAPTION_TOOLTIP_BACK_PLAY", true},
        {1014, {428, 673, 52, 37}, 599, "IDS_CAPTION_TOOLTIP_PLAY", true},
        {1015, {480, 673, 52, 37}, 601, "IDS_CAPTION_TOOLTIP_NEXT_PLAY", true},
        {1016, {532, 673, 51, 37}, 603, "IDS_CAPTION_TOOLTIP_NEXT_FORWARD", true},
        {1124, {583, 673, 53, 37}, 605, "IDS_CAPTION_TOOLTIP_STOP", true},
    };
    // Both sides are converted to RGB32, so a difference in pixel format alone cannot fail the
    // image comparison.
    const auto picture = [](int bitmap) {
        return pictures::load_pixmap(bitmap).toImage().convertToFormat(QImage::Format_RGB32);
    };
    for (const ButtonCase& c : buttons) {
        SCOPED_TRACE(c.id);
        skin::CxSkinButton* button = dlg->Button(c.id);
        ASSERT_NE(button, nullptr);
        if (!c.rect.isEmpty()) {
            EXPECT_EQ(button->geometry(), c.rect);
        }
        EXPECT_EQ(button->isVisible(), c.shown);
        // A row with an empty key expects no tool tip at all, not the translation of an empty key.
        EXPECT_EQ(button->toolTip(), c.tooltip[0] != '\0' ? text(c.tooltip) : QString());
        // The button's rendered image must equal its normal picture pixel for pixel, which also
        // needs the button to be exactly the picture's size.
        EXPECT_EQ(button->grab().toImage().convertToFormat(QImage::Format_RGB32), picture(c.normal_bitmap));
    }
    // No other control of the window is a skinned button.
    int skinned = 0;
    // Only direct children of the window are counted, and the count must equal the 21 rows of the
    // table.
    for (const auto* b : dlg->findChildren<skin::CxSkinButton*>(Qt::FindDirectChildrenOnly)) {
        (void)b;
        ++skinned;
    }
    EXPECT_EQ(skinned, 21);

    struct TextCase {
        int id;
        QRect rect;
    };
    for (const TextCase& t : {TextCase{1121, {932, 528, 92, 15}}, TextCase{1122, {932, 555, 92, 15}},
                              TextCase{1123, {932, 582, 92, 15}}, TextCase{1020, {932, 609, 92, 15}},
                              TextCase{1018, {932, 636, 92, 15}}, TextCase{1022, {83, 493, 100, 15}},
                              TextCase{1026, {196, 493, 100, 15}}}) {
        SCOPED_TRACE(t.id);
        auto* label = qobject_cast<QLabel*>(item(t.id));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->geometry(), t.rect);
        EXPECT_TRUE(label->isVisible());
    }
}

// The hidden axis labels follow the graph mode with the texts and places of each mode.
TEST_F(MainDlg, AxisLabelsFollowTheGraphModeAndStayHidden) {
    // qobject_cast returns null when the child with this id is not a QLabel, and the ASSERT below
    // catches that.
    const auto label = [&](int id) { return qobject_cast<QLabel*>(item(id)); };
    for (int id : {1125, 1126, 1127}) {
        ASSERT_NE(label(id), nullptr) << id;
        EXPECT_FALSE(label(id)->isVisible()) << id;
    }
    click(1025); // to speed
    EXPECT_EQ(label(1125)->text(), QStringLiteral("100"));
    EXPECT_EQ(label(1126)->text(), QStringLiteral(" 50"));
    // The bytes A1 A1 30 through the user's code page.
    EXPECT_EQ(label(1127)->text(), QString::fromStdString(text_from_user_code_page("\xA1\xA1"
                                                                                   "0")));
    // Whatever the code page makes of the first two bytes, the trailing 0 must come through as the
    // last character.
    EXPECT_TRUE(label(1127)->text().endsWith(QLatin1Char('0')));
    // The places equal the speed-mode results of main_dlg::axis_labels for the graph rectangle
    // {321, 492, 546, 166}.
    EXPECT_EQ(label(1125)->pos(), QPoint(301, 533));
    EXPECT_EQ(label(1126)->pos(), QPoint(301, 575));
    EXPECT_EQ(label(1127)->pos(), QPoint(301, 616));
    click(1025); // back to G values
    EXPECT_EQ(label(1125)->text(), QStringLiteral(" 1G"));
    EXPECT_EQ(label(1126)->text(), QStringLiteral(" 0G"));
    EXPECT_EQ(label(1127)->text(), QStringLiteral("-1G"));
    EXPECT_EQ(label(1125)->pos(), QPoint(301, 512));
    EXPECT_EQ(label(1126)->pos(), QPoint(301, 554));
    EXPECT_EQ(label(1127)->pos(), QPoint(301, 595));
    // Switching modes changes only the labels' texts and places; the labels stay hidden after both
    // switches.
    for (int id : {1125, 1126, 1127})
        EXPECT_FALSE(label(id)->isVisible()) << id;
}

// Entering and leaving full screen brings the transport buttons to the playback state.
TEST_F(MainDlg, FullScreenUpdatesThePlayButtons) {
    // The first pass enters full screen with 1009 and the second leaves it with 1115. Before each
    // click the step button is disabled and a tool tip is made stale, so the checks prove that the
    // click itself restored them.
    for (int button : {1009, 1115}) {
        SCOPED_TRACE(button);
        // Idle: every step button enabled, with the paused tool tips.
        dlg->Button(1013)->setEnabled(false);
        dlg->Button(1015)->setToolTip(QStringLiteral("stale"));
        click(button);
        EXPECT_TRUE(dlg->Button(1013)->isEnabled());
        EXPECT_EQ(dlg->Button(1013)->toolTip(), text("IDS_CAPTION_TOOLTIP_BACK_PUASE"));
        EXPECT_EQ(dlg->Button(1015)->toolTip(), text("IDS_CAPTION_TOOLTIP_NEXT_PAUSE"));
    }
}

TEST_F(MainDlg, SlidersListAndProgress) {
    auto* speed = static_cast<skin::CBitSlider*>(item(1021));
    auto* volume = static_cast<skin::CBitSlider*>(item(1023));
    // The speed slider runs from 0 to 5 and starts at 2; the volume slider runs to 10 and starts
    // at 5.
    EXPECT_EQ(speed->GetRangeMin(), 0);
    EXPECT_EQ(speed->GetRangeMax(), 5);
    EXPECT_EQ(speed->GetPos(), 2);
    EXPECT_EQ(volume->GetRangeMax(), 10);
    EXPECT_EQ(volume->GetPos(), 5);
    EXPECT_NE(speed->Thumb(), nullptr);

    skin::CColoredListCtrl* list = dlg->List();
    ASSERT_EQ(list->columnCount(), 4);
    const char* keys[] = {"IDS_CAPTION_LIST_NUMBER", "IDS_CAPTION_LIST_DATE", "IDS_CAPTION_LIST_TIME",
                          "IDS_CAPTION_LIST_TYPE"};
    const int widths[] = {50, 70, 70, 93};
    for (int i = 0; i < 4; ++i) {
        // The header texts come from the language table, and the column widths are fixed at 50,
        // 70, 70 and 93.
        EXPECT_EQ(list->headerItem()->text(i), text(keys[i]));
        EXPECT_EQ(list->header()->sectionSize(i), widths[i]);
    }
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST_F(MainDlg, EnterAndEscapeNeverCloseTheWindow) {
    // QDialog's own key handling would reject on Escape and press the default button on Enter. The
    // visibility check catches either, because reject() would still leave the result at Rejected.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(dlg.get(), key);
        // Keys a child leaves unhandled reach the window too.
        QTest::keyClick(dlg->List(), key);
        EXPECT_TRUE(dlg->isVisible()) << key;
        EXPECT_EQ(dlg->result(), QDialog::Rejected) << "not closed yet, result untouched";
    }
    // The exit button does close it.
    click(1004);
    // Only the exit button hides the window.
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(MainDlg, EnterOrEscapeLeavesFullScreen) {
    const QRect windowed = dlg->geometry();
    // Each key is tried after a fresh entry into full screen, so this also proves that full screen
    // can be entered again after leaving it by a key, and that the windowed geometry comes back
    // exactly.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
        click(1009);
        ASSERT_EQ(dlg->FullScreenMode(), CLumeoDlg::kFullScreen);
        QTest::keyClick(dlg.get(), key);
        EXPECT_EQ(dlg->FullScreenMode(), CLumeoDlg::kNormal) << key;
        EXPECT_TRUE(dlg->isVisible());
        EXPECT_EQ(dlg->geometry(), windowed);
    }
}

TEST_F(MainDlg, FullScreenFillsTheMonitorAndComesBack) {
    const QRect windowed = dlg->geometry();
    const QRect monitor = dlg->screen()->geometry();
    click(1009);
    // The window takes the whole screen it is on.
    EXPECT_EQ(dlg->geometry(), monitor);
    const int w = dlg->width(), h = dlg->height();
    // Expected places are computed from the window's actual size, so the test holds on any monitor
    // size.
    EXPECT_EQ(item(1000)->geometry(), to_qrect(main_dlg::full_screen_player_rect(w, h, false)));
    for (const auto& p : main_dlg::full_screen_placements(w, h)) {
        SCOPED_TRACE(p.id);
        EXPECT_EQ(item(p.id)->geometry(), to_qrect(p.rect));
        EXPECT_TRUE(item(p.id)->isVisible());
    }
    for (int id : main_dlg::full_screen_hidden_ids()) {
        SCOPED_TRACE(id);
        // The map is collapsed to an empty rectangle instead of being hidden, the same state the
        // map button gives it.
        if (id == 1011) {
            EXPECT_TRUE(item(id)->geometry().isEmpty());
        } else {
            EXPECT_FALSE(item(id)->isVisible());
        }
    }
    EXPECT_FALSE(dlg->Graph()->isVisible());

    // The 4:3 box, and its button's picture state, follow the option.
    click(1167);
    EXPECT_TRUE(dlg->FourThree());
    EXPECT_EQ(item(1000)->geometry(), to_qrect(main_dlg::full_screen_player_rect(w, h, true)));
    click(1167);
    EXPECT_EQ(item(1000)->geometry(), to_qrect(main_dlg::full_screen_player_rect(w, h, false)));
    // The third click leaves the 4:3 option on while restoring; the windowed player still gets its
    // table rectangle, so the option only affects full screen.
    click(1167);

    click(1115);
    EXPECT_EQ(dlg->FullScreenMode(), CLumeoDlg::kNormal);
    EXPECT_EQ(dlg->geometry(), windowed);
    EXPECT_EQ(item(1000)->geometry(), QRect(317, 53, 728, 416));
    EXPECT_EQ(item(1011)->geometry(), QRect(5, 514, 300, 196));
    EXPECT_EQ(item(1021)->geometry(), QRect(679, 682, 137, 10));
    EXPECT_TRUE(dlg->Graph()->isVisible());
    EXPECT_FALSE(item(1115)->isVisible());
    EXPECT_FALSE(item(1167)->isVisible());
    EXPECT_TRUE(item(1009)->isVisible());
    EXPECT_TRUE(item(1024)->isVisible());
}

TEST_F(MainDlg, DraggingTheBackgroundMovesTheWindowExceptInFullScreen) {
    const QPoint start = dlg->pos();
    const QPoint local(160, 25); // background between the list and the top buttons
    const QPoint global = dlg->mapToGlobal(local);
    // A press, a move of (40, 15) with the left button held, then a release, moves the window by
    // the same offset.
    send_mouse(QEvent::MouseButtonPress, local, global, Qt::LeftButton);
    send_mouse(QEvent::MouseMove, local + QPoint(40, 15), global + QPoint(40, 15), Qt::LeftButton);
    send_mouse(QEvent::MouseButtonRelease, local + QPoint(40, 15), global + QPoint(40, 15), Qt::NoButton);
    EXPECT_EQ(dlg->pos(), start + QPoint(40, 15));

    click(1009);
    const QPoint full = dlg->pos();
    // The global position is taken again because entering full screen moved the window; the same
    // drag must leave the window where it is.
    send_mouse(QEvent::MouseButtonPress, local, dlg->mapToGlobal(local), Qt::LeftButton);
    send_mouse(QEvent::MouseMove, local + QPoint(40, 15), dlg->mapToGlobal(local) + QPoint(40, 15),
               Qt::LeftButton);
    EXPECT_EQ(dlg->pos(), full);
}

// The texts and labels fit their places in the window's own font: the widest position text in its
// 100-pixel box, the slider labels apart from each other, the graph's value labels in their column.
TEST_F(MainDlg, TextsFitTheirPlaces) {
    for (int id : {main_dlg::kIdLatitudeText, main_dlg::kIdLongitudeText}) {
        auto* label = static_cast<QLabel*>(dlg->GetDlgItem(id));
        // format_dms_text's output for -179999997, trimmed of padding, must fit within each
        // position label's width, measured in that label's own font.
        const QString widest = QString::fromStdString(format_dms_text(-179999997, false)).trimmed();
        EXPECT_LE(label->fontMetrics().horizontalAdvance(widest), label->width()) << id;
    }
    const QFontMetrics labels(font_of_cell_height(dlg->font(), main_dlg::kLabelFontHeight));
    // Labels are spread evenly along the slider's label row, width / (count − 1) apart. Two
    // neighbours fit when half their summed widths plus 2 pixels is at most that spacing: with 119
    // pixels and six labels the spacing is 23.8, so widths of 20 and 22 need 23 and pass.
    auto row_is_apart = [&](int slider_id, std::span<const std::string_view> texts) {
        const QRect g = dlg->GetDlgItem(slider_id)->geometry();
        const Rect row = main_dlg::label_row({g.x(), g.y(), g.width(), g.height()});
        const double spacing = static_cast<double>(row.width) / static_cast<double>(texts.size() - 1);
        for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
            const int a = labels.horizontalAdvance(QString::fromUtf8(texts[i].data(), texts[i].size()));
            const int b =
                labels.horizontalAdvance(QString::fromUtf8(texts[i + 1].data(), texts[i + 1].size()));
            if ((a + b) / 2.0 + 2 > spacing)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(row_is_apart(main_dlg::kIdSpeedSlider, main_dlg::kSpeedLabels));
    EXPECT_TRUE(row_is_apart(main_dlg::kIdVolumeSlider, main_dlg::kVolumeLabels));
    // Each graph value text must be at most 30 pixels wide in the graph's font at a cell height of
    // 14.
    const QFontMetrics values(font_of_cell_height(dlg->Graph()->font(), 14));
    for (const char* text : {"-2.0G", "2.0G", "200"})
        EXPECT_LE(values.horizontalAdvance(QString::fromLatin1(text)), 30) << text;
}

TEST_F(MainDlg, MapButtonHidesAndShowsTheMap) {
    QWidget* latitude = item(1022);
    QWidget* longitude = item(1026);
    // The button shows picture 586 while the map is shown, 585 while it is hidden.
    auto shows = [&](int bitmap) {
        const QImage shot = dlg->Button(1010)->grab().toImage().convertToFormat(QImage::Format_RGB32);
        return shot == pictures::load_pixmap(bitmap).toImage().convertToFormat(QImage::Format_RGB32);
    };
    EXPECT_TRUE(shows(586));
    EXPECT_FALSE(shows(585));
    click(1010);
    EXPECT_TRUE(shows(585));
    EXPECT_FALSE(dlg->MapShown());
    // Hiding the map collapses it to an empty rectangle and shows the latitude and longitude texts
    // in its place.
    EXPECT_TRUE(item(1011)->geometry().isEmpty());
    EXPECT_TRUE(latitude->isVisible());
    EXPECT_TRUE(longitude->isVisible());
    EXPECT_EQ(dlg->Button(1010)->toolTip(), text("IDS_CAPTION_TOOLTIP_MAP_ON"));

    // Text is put in the latitude label so the next step can show that showing the map again
    // clears it, not only hides it.
    static_cast<QLabel*>(latitude)->setText(QStringLiteral("37.5"));
    click(1010);
    EXPECT_TRUE(dlg->MapShown());
    EXPECT_EQ(item(1011)->geometry(), QRect(5, 514, 300, 196));
    EXPECT_FALSE(latitude->isVisible());
    EXPECT_FALSE(longitude->isVisible());
    EXPECT_TRUE(static_cast<QLabel*>(latitude)->text().isEmpty());
    EXPECT_EQ(dlg->Button(1010)->toolTip(), text("IDS_CAPTION_TOOLTIP_MAP_OFF"));
    EXPECT_TRUE(shows(586));
}

// The mode and span buttons change the stored values and tool tips without resizing the window.
TEST_F(MainDlg, GraphModeAndSpanButtonsChangeOnlyTheStoredValues) {
    EXPECT_EQ(dlg->GraphMode(), 0);
    click(1025);
    EXPECT_EQ(dlg->GraphMode(), 1);
    EXPECT_EQ(dlg->Button(1025)->toolTip(), text("IDS_CAPTION_TOOLTIP_SPEED"));
    click(1025);
    EXPECT_EQ(dlg->GraphMode(), 0);
    EXPECT_EQ(dlg->Button(1025)->toolTip(), text("IDS_CAPTION_TOOLTIP_ACCELERATE"));

    EXPECT_EQ(dlg->GraphSpan(), 120);
    click(1028);
    // 120 is the narrowest span, so narrowing from it changes nothing.
    EXPECT_EQ(dlg->GraphSpan(), 120);
    for (int expected : {600, 3600, 14400, 14400}) {
        click(1027);
        EXPECT_EQ(dlg->GraphSpan(), expected);
    }
    click(1028);
    EXPECT_EQ(dlg->GraphSpan(), 3600);
    dlg->SetGraphSpan(300);
    click(1027);
    // A span set off the ladder, 300, is left as it is by the wider button, as
    // graph_span_wider(300) returns 300.
    EXPECT_EQ(dlg->GraphSpan(), 300);
    EXPECT_EQ(dlg->geometry().size(), QSize(1050, 730));
}

TEST_F(MainDlg, GraphFollowsItsButtonsAndItsDragMovesThePlayback) {
    CDlgGraph* graph = dlg->GraphDialog();
    ASSERT_NE(graph, nullptr);
    // The graph dialog reads from the window's own index object, the same one the window loads
    // cards into.
    EXPECT_EQ(graph->DataCtrl(), &dlg->Index());
    EXPECT_EQ(graph->GSensorRange(), trevik::make_range(-2000, 2150));
    EXPECT_EQ(graph->SpeedRange(), trevik::make_range(0, 21000));
    click(1025);
    EXPECT_EQ(graph->GraphMode(), 1);
    // Switching to speed mode puts the speed range on the graph's axis; the graph's span follows
    // the zoom buttons the same way.
    EXPECT_EQ(graph->Axis().range, trevik::make_range(0, 21000));
    click(1025);
    EXPECT_EQ(graph->GraphMode(), 0);
    click(1027);
    EXPECT_EQ(graph->Span(), 600);
    click(1028);
    EXPECT_EQ(graph->Span(), 120);

    trevik::PlaybackEngine& engine = dlg->Engine();
    engine.SetTimelineBounds(0, 7199);
    engine.SetTimelineSecond(1000);
    // The engine's timeline and the graph cursor are set by hand, so the drag below starts from
    // second 1000 in the range 0 to 7199.
    dlg->SetGraphCursor(1000);
    EXPECT_EQ(graph->CurrentSecond(), 1000);
    EXPECT_EQ(graph->TimelineRange(), trevik::make_range(0, 7199));

    const auto mouse = [&](QEvent::Type type, int x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local(x, 60);
        QMouseEvent e(type, local, graph->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(graph, &e);
    };
    const QPoint window_at = dlg->pos();
    mouse(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::LeftButton);
    // Pressing on the graph moves the engine into the graph-drag state.
    EXPECT_EQ(engine.State(), trevik::kStateGraphDrag);
    // A quarter of the graph's width to the right with the 120 s span: 30 seconds back.
    mouse(QEvent::MouseMove, 237, Qt::NoButton, Qt::LeftButton);
    // 137 pixels is about 546 / 4, and a quarter of the 120-second span is 30 seconds, so 1000 −
    // 30 = 970.
    EXPECT_EQ(engine.TimelineSecond(), 970);
    mouse(QEvent::MouseButtonRelease, 237, Qt::LeftButton, Qt::NoButton);
    // Releasing hands the engine over to the reopen state and keeps the dragged-to second.
    EXPECT_EQ(engine.State(), trevik::kStateReopen);
    EXPECT_EQ(engine.TimelineSecond(), 970);
    // The drag never moved the window.
    EXPECT_EQ(dlg->pos(), window_at);
}

} // namespace

// Own entry point: the web map needs its QApplication created before and destroyed after every
// window, inside main, never at static destruction.
int main(int argc, char** argv) {
    trevik_test::set_test_environment_defaults();
    testing::InitGoogleTest(&argc, argv);
    // Qt requires this attribute to be set before the QApplication is constructed, so it comes
    // first.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
