// Every window a user can open, created offscreen with the texts a real card gives them: each text
// of a label, button, check box, radio button, group title, drop-down entry, header section and list
// row fits the place its control has, in the window's own font, and draws no missing-glyph box.
#include "tests/support/window_fit.h"
#include "tools/screenshots/window_catalogue.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

namespace {

using trevik_test::FitProblem;
using trevik_test::WindowFit;

std::string listed(const std::vector<FitProblem>& problems) {
    std::string text;
    for (const FitProblem& p : problems)
        text += p.describe() + " (" + p.measures() + ")\n";
    return text;
}

class WindowFitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(window_catalogue::prepare()); }
    static void TearDownTestSuite() { window_catalogue::clean_up(); }

    // Every view of the window (each tab, each mode) is checked.
    std::vector<FitProblem> problems_of(const std::string& name) {
        std::vector<FitProblem> all;
        window_catalogue::each_view(name, [&](QWidget& window, const QString& view) {
            WindowFit fit(view);
            fit.check(window);
            all.insert(all.end(), fit.problems().begin(), fit.problems().end());
        });
        return all;
    }
};

TEST_F(WindowFitTest, EveryWindowIsKnown) {
    std::vector<std::string> views;
    for (const std::string& name : window_catalogue::names())
        window_catalogue::each_view(
            name, [&](QWidget&, const QString& view) { views.push_back(view.toStdString()); });
    // Card manager with three tabs, calendar in two modes, format options, settings with four tabs
    // and the two-channel page, password prompt, print, driving record, update window, two about
    // boxes (the settings' about tab and the update checker's), wait dialog, loading window.
    EXPECT_GE(views.size(), 17u);
}

TEST_F(WindowFitTest, TextsFitTheirPlacesInEveryWindow) {
    for (const std::string& name : window_catalogue::names()) {
        SCOPED_TRACE(name);
        const auto problems = problems_of(name);
        EXPECT_TRUE(problems.empty()) << listed(problems);
    }
}

// The check itself: a label made one pixel narrower than its text, or given a character no
// installed font has, or the text of a missing language key, is reported with its window, id and text.
TEST_F(WindowFitTest, CheckReportsATooNarrowLabelAndAMissingGlyph) {
    QWidget window;
    window.setFont(QApplication::font());
    auto* label = new QLabel(QStringLiteral("Video quality"), &window);
    label->setObjectName(QStringLiteral("1153"));
    const QFontMetrics fm(label->font());
    const int width =
        fm.boundingRect(QRect(0, 0, 1000, 100), Qt::AlignLeft | Qt::AlignTop, label->text()).width();
    label->setGeometry(0, 0, width, fm.height());
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        EXPECT_TRUE(fit.problems().empty()) << listed(fit.problems());
    }
    label->resize(label->width() - 1, label->height());
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].describe(), "probe: control 1153 \"Video quality\" too wide");
    }
    label->resize(label->width() + 1, label->height() - 1);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].what, "too tall");
    }
    // A private-use character: no font draws it.
    label->setText(QString(QChar(0xE000)));
    label->resize(100, 40);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].what, "missing glyph");
    }
    // What a language lookup reads for a key the language file lacks.
    label->setText(QStringLiteral("N/A"));
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u);
        EXPECT_EQ(fit.problems()[0].what, "missing language text");
    }
}

// The same check over a real window: one of its labels made too narrow is named.
TEST_F(WindowFitTest, ANarrowedLabelOfARealWindowIsNamed) {
    bool narrowed = false;
    window_catalogue::each_view("settings", [&](QWidget& window, const QString& view) {
        if (view != "settings_recorder")
            return;
        auto* label = window.findChild<QLabel*>(QStringLiteral("1174"));
        ASSERT_NE(label, nullptr);
        ASSERT_EQ(label->text(), "Video quality");
        {
            WindowFit fit(view);
            fit.check(window);
            EXPECT_TRUE(fit.problems().empty()) << listed(fit.problems());
        }
        label->resize(label->width() - 12, label->height());
        WindowFit fit(view);
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u) << listed(fit.problems());
        EXPECT_EQ(fit.problems()[0].describe(), "settings_recorder: control 1174 \"Video quality\" too wide");
        narrowed = true;
    });
    EXPECT_TRUE(narrowed);
}

// A control reaching past its panel is cut there; a text drawn over its neighbour is unreadable.
TEST_F(WindowFitTest, CheckReportsAControlOutsideItsPanelAndATextOverItsNeighbour) {
    QWidget window;
    window.resize(400, 200);
    window.setFont(QApplication::font());
    auto* panel = new QGroupBox(QStringLiteral("Driving"), &window);
    panel->setGeometry(10, 10, 300, 150);
    auto* box = new QCheckBox(QStringLiteral("Shock"), panel);
    box->setObjectName(QStringLiteral("1381"));
    box->setGeometry(10, 30, 80, 20);
    auto* caption = new QLabel(QStringLiteral("Video quality"), panel);
    caption->setObjectName(QStringLiteral("1174"));
    caption->setGeometry(10, 60, 120, 20);
    auto* value = new QLineEdit(panel);
    value->setGeometry(140, 60, 100, 20);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        EXPECT_TRUE(fit.problems().empty()) << listed(fit.problems());
    }
    box->move(panel->width() - 60, 30);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u) << listed(fit.problems());
        EXPECT_EQ(fit.problems()[0].control, "1381");
        EXPECT_EQ(fit.problems()[0].what, "outside its parent");
    }
    box->move(10, 30);
    // The caption keeps a place wide enough for its text, but its neighbour now starts inside it.
    value->move(caption->x() + QFontMetrics(caption->font()).horizontalAdvance(caption->text()) / 2, 60);
    {
        WindowFit fit(QStringLiteral("probe"));
        fit.check(window);
        ASSERT_EQ(fit.problems().size(), 1u) << listed(fit.problems());
        EXPECT_EQ(fit.problems()[0].control, "1174 (into QLineEdit)");
        EXPECT_EQ(fit.problems()[0].what, "runs into a neighbour");
    }
}

// The same over a real window: a slider moved onto its caption is named.
TEST_F(WindowFitTest, ASliderMovedOntoItsCaptionIsNamed) {
    bool moved = false;
    window_catalogue::each_view("settings", [&](QWidget& window, const QString& view) {
        if (view != "settings_recorder")
            return;
        auto* caption = window.findChild<QLabel*>(QStringLiteral("1174"));
        ASSERT_NE(caption, nullptr);
        QWidget* slider = nullptr;
        for (QWidget* w : caption->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != caption && w->isVisibleTo(&window) && qobject_cast<QSlider*>(w) &&
                qAbs(w->geometry().center().y() - caption->geometry().center().y()) < 6 &&
                w->x() > caption->x() && (!slider || w->x() < slider->x()))
                slider = w;
        ASSERT_NE(slider, nullptr);
        slider->move(caption->x() + 20, slider->y());
        WindowFit fit(view);
        fit.check(window);
        bool named = false;
        for (const FitProblem& p : fit.problems())
            named = named || (p.control.startsWith("1174 (into") && p.what == "runs into a neighbour");
        EXPECT_TRUE(named) << listed(fit.problems());
        moved = true;
    });
    EXPECT_TRUE(moved);
}

} // namespace
