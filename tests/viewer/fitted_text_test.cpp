// A text from outside that is wider than its label is cut with an ellipsis and kept whole in the
// label's tool tip; a text that fits is shown as it is, without a tool tip.
#include "viewer/ui_helpers.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

namespace {

class FittedText : public testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (!QApplication::instance()) {
            static int argc = 1;
            static char name[] = "trevik_widgets_test";
            static char* argv[] = {name, nullptr};
            static QApplication app(argc, argv);
        }
    }
};

TEST_F(FittedText, ALongTextIsCutAndKeptWholeInTheToolTip) {
    QWidget window;
    use_dialog_font(window);
    QLabel label(&window);
    label.setGeometry(0, 0, 95, 18);
    const QString name = QStringLiteral("Alexandra Konstantinopoulou-Whitfield");
    set_fitted_text(label, name);
    EXPECT_NE(label.text(), name);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.width());
    EXPECT_EQ(label.toolTip(), name);

    set_fitted_text(label, QStringLiteral("Kim"));
    EXPECT_EQ(label.text(), "Kim");
    EXPECT_TRUE(label.toolTip().isEmpty());
}

} // namespace
