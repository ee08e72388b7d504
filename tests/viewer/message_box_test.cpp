/*
 * Checks the viewer's Qt widgets on the offscreen platform: localized message boxes, the progress
 * dialog, label placement, transparent text, the event pump and the folder picker. One
 * QApplication serves the whole suite, and the language file is copied beside the executable
 * before any test so the box texts can be looked up. A modal dialog blocks the test, so a polling
 * timer is armed before each one opens, and its callback answers the dialog from inside the
 * dialog's own event loop. TREVIK_TEST_LOG is cleared at suite start, and the one test that sets
 * it unsets it again.
 */
#include "platform/ini/atomic_file.h"
#include "platform/ini/private_profile.h"
#include "viewer/dlg_progress.h"
#include "viewer/language.h"
#include "viewer/message_box.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"
#include "viewer/ui_helpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

class ViewerWidgets : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Set before the QApplication is made, because the platform plugin is chosen then;
        // offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // A log path left in the environment changes how boxes behave (see
        // TheTestLogNeverAnswersAQuestion).
        qunsetenv("TREVIK_TEST_LOG");
        if (!QApplication::instance()) {
            // QApplication keeps references to argc and argv, so they are static and outlive this
            // function, as the application itself does until program exit.
            static int argc = 1;
            static char name[] = "trevik_widgets_test";
            static char* argv[] = {name, nullptr};
            static QApplication app(argc, argv);
        }
        // The program's language file beside the test program, as start-up leaves it.
        auto file = plat::read_whole_file(std::filesystem::path(TREVIK_TEST_SOURCE_DIR) / "viewer/res" /
                                          kLanguageFileName);
        // A missing source language file fails here, rather than showing up later as wrong texts
        // in each test.
        ASSERT_TRUE(file);
        ASSERT_TRUE(plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *file));
    }
};

// Runs act on the active modal window of type D as soon as it is up (skipping `other`): polling
// rather than a fixed delay, so a slow machine only makes it answer later.
template <class D> void when_modal(std::function<void(D*)> act, QWidget* other = nullptr) {
    // Heap-allocated and without a parent: it must outlive this call, which returns before the
    // dialog opens, and it deletes itself through deleteLater once it finds a match.
    auto* timer = new QTimer;
    // The timer fires only while an event loop runs, which in these tests is the modal dialog's
    // own loop.
    timer->setInterval(5);
    // act and other are captured by value, because the callback runs after when_modal has
    // returned.
    QObject::connect(timer, &QTimer::timeout, [timer, act, other] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        // Skipping `other` lets a nested call wait for a second box while the first is still the
        // active modal widget.
        if (d == nullptr || d == other)
            return;
        // Stopped before act runs: act may open another modal dialog, whose event loop would fire
        // this timer again and run act a second time.
        timer->stop();
        timer->deleteLater();
        act(d);
    });
    timer->start();
}

// Returns an empty text when the box has no such button, so a comparison fails instead of
// dereferencing null.
QString text_of(QMessageBox& box, QMessageBox::StandardButton b) {
    QAbstractButton* button = box.button(b);
    return button ? button->text() : QString();
}

TEST_F(ViewerWidgets, BoxCarriesModelNameAndLanguageTexts) {
    // Checks that the language file was found before the box texts are judged.
    ASSERT_EQ(language_text("IDS_CAPTION_CANCEL"), "CANCEL");
    auto box = make_localized_message_box("There is no video information.", QMessageBox::Critical,
                                          QMessageBox::Ok | QMessageBox::Cancel, nullptr);
    // The title is always the model name, whatever message is shown.
    EXPECT_EQ(box->windowTitle().toStdString(), kModelName);
    EXPECT_EQ(box->text(), "There is no video information.");
    EXPECT_EQ(text_of(*box, QMessageBox::Ok), "OK");
    EXPECT_EQ(text_of(*box, QMessageBox::Cancel), "CANCEL");

    auto ok_only = make_localized_message_box("x", QMessageBox::Information, QMessageBox::Ok, nullptr);
    // Only the requested buttons are added.
    EXPECT_EQ(ok_only->buttons().size(), 1);
    auto yes_no =
        make_localized_message_box("x", QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, nullptr);
    EXPECT_NE(text_of(*yes_no, QMessageBox::Yes), "OK"); // other buttons keep their own texts
}

TEST_F(ViewerWidgets, ShortBoxIsWideEnoughForItsTitle) {
    // The window manager draws the title with its icon and buttons beside it: the box holds the
    // title's text in the dialog font (bold, as title bars draw it) with room for those.
    for (const QString& text : {QString("Format completed."), QString("x")}) {
        auto box = make_localized_message_box(text, QMessageBox::NoIcon, QMessageBox::Ok, nullptr);
        box->show();
        QApplication::processEvents();
        QFont bold = box->font();
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
        // The 150 pixels leave room for the icon and the title-bar buttons. The one-letter message
        // checks that the width follows the title, not the text.
        EXPECT_GE(box->width(), title + 150) << text.toStdString() << " title " << title;
        EXPECT_EQ(box->text(), text);
        EXPECT_EQ(box->buttons().size(), 1);
        box->hide();
    }
}

TEST_F(ViewerWidgets, NestedBoxesAreRelabelledToo) {
    std::vector<QString> cancel_texts;
    // While the outer box runs, a handler opens a second box; both must carry the language texts.
    when_modal<QMessageBox>([&](QMessageBox* outer) {
        cancel_texts.push_back(text_of(*outer, QMessageBox::Cancel));
        when_modal<QMessageBox>(
            [&](QMessageBox* inner) {
                cancel_texts.push_back(text_of(*inner, QMessageBox::Cancel));
                inner->button(QMessageBox::Cancel)->click();
            },
            outer);
        auto result =
            message_box_localized("inner", QMessageBox::Warning, QMessageBox::Ok | QMessageBox::Cancel);
        EXPECT_EQ(result, QMessageBox::Cancel);
        outer->button(QMessageBox::Ok)->click();
    });
    auto result =
        message_box_localized("outer", QMessageBox::Question, QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_EQ(result, QMessageBox::Ok);
    // One entry per box, outer first.
    EXPECT_EQ(cancel_texts, (std::vector<QString>{"CANCEL", "CANCEL"}));
}

// Under the test log a notice goes by unseen, but a question (the format warning among them) is
// still put to the user: only a click answers it.
TEST_F(ViewerWidgets, TheTestLogNeverAnswersAQuestion) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString log = dir.path() + "/boxes.log";
    // Set only here, after the suite set-up cleared it.
    qputenv("TREVIK_TEST_LOG", log.toUtf8());
    struct Case {
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton click; // NoButton: the box must not be shown
        QMessageBox::StandardButton result;
    };
    // Ok alone is a notice: it returns Ok without being shown. Each box with a second button is
    // shown, and its result is the button clicked.
    const Case cases[] = {
        {QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::Ok},
        {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Cancel},
        {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Ok},
        {QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No},
    };
    for (const Case& c : cases) {
        bool shown = false;
        auto* timer = new QTimer;
        timer->setInterval(5);
        // c and shown are captured by reference; the callback is expected to fire inside this
        // iteration's message_box_localized call.
        QObject::connect(timer, &QTimer::timeout, [&, timer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            timer->stop();
            timer->deleteLater();
            shown = true;
            // For a notice c.click is NoButton, which matches no button, so reject is the answer
            // if such a box appears anyway.
            if (QAbstractButton* b = box->button(c.click))
                b->click();
            else
                box->reject();
        });
        timer->start();
        EXPECT_EQ(message_box_localized("All data will be deleted", QMessageBox::Question, c.buttons),
                  c.result);
        EXPECT_EQ(shown, c.click != QMessageBox::NoButton) << int(c.buttons);
        // A timer that never found a box is still polling; it is stopped and deleted here so it
        // cannot answer the next case's box.
        if (!shown) {
            timer->stop();
            delete timer;
        }
    }
    // Unset before the log is read, so later tests see no log.
    qunsetenv("TREVIK_TEST_LOG");
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Each of the four calls writes one line with this prefix, whether or not its box was shown.
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count("message_box: All data will be deleted ["), 4);
}

TEST_F(ViewerWidgets, ProgressDialogLayout) {
    DlgProgress dlg;
    EXPECT_EQ(dlg.windowTitle(), "File Loading");
    EXPECT_EQ(dlg.size(), QSize(474, 60)); // 316 x 37 dialog units
    ASSERT_NE(dlg.progress(), nullptr);
    // The bar sits inside an 11-pixel margin: 11 + 452 + 11 = 474, the dialog's width.
    EXPECT_EQ(dlg.progress()->geometry(), QRect(11, 11, 452, 37));
    // Modeless, so showing it does not block the caller.
    EXPECT_FALSE(dlg.isModal());
    dlg.progress()->setRange(0, 24);
    dlg.progress()->setValue(12);
    EXPECT_EQ(dlg.progress()->value(), 12);
}

TEST_F(ViewerWidgets, LabelPlacement) {
    QSize s(40, 10);
    // With no flags the point is the label's top-left corner. For a 40 x 10 label at (100, 50)
    // with 30: kLabelCenter moves it left by half the width (80), kLabelRight by the whole width
    // (60), kLabelVCenter down to 50 + 30/2 - 10/2 = 60, and kLabelBottom down to 50 + 30 - 10 =
    // 70.
    EXPECT_EQ(label_rect(s, QPoint(100, 50), 30, 0), QRect(100, 50, 40, 10));
    EXPECT_EQ(label_rect(s, QPoint(100, 50), 30, kLabelCenter), QRect(80, 50, 40, 10));
    EXPECT_EQ(label_rect(s, QPoint(100, 50), 30, kLabelRight), QRect(60, 50, 40, 10));
    EXPECT_EQ(label_rect(s, QPoint(100, 50), 30, kLabelVCenter), QRect(100, 60, 40, 10));
    EXPECT_EQ(label_rect(s, QPoint(100, 50), 30, kLabelBottom | kLabelCenter), QRect(80, 70, 40, 10));
}

TEST_F(ViewerWidgets, TransparentTextRestoresThePainter) {
    QImage img(200, 40, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setPen(Qt::green);
    p.setBackgroundMode(Qt::OpaqueMode);
    // The painter starts with a green pen in opaque mode, so the checks below show that
    // draw_transparent_text puts both back.
    draw_transparent_text(p, "HHHH", Qt::white, QRect(0, 0, 200, 40), Qt::AlignCenter);
    EXPECT_EQ(p.pen().color(), QColor(Qt::green));
    EXPECT_EQ(p.backgroundMode(), Qt::OpaqueMode);
    draw_label_row(3, QRect(20, 0, 160, 40), p, {"a", "b", "c"}, Qt::white);
    p.end();
    bool drew_white = false;
    // On the black image, any pixel brighter than gray 200 shows that white text was drawn.
    for (int y = 0; y < img.height() && !drew_white; ++y)
        for (int x = 0; x < img.width() && !drew_white; ++x)
            drew_white = qGray(img.pixel(x, y)) > 200;
    EXPECT_TRUE(drew_white);
}

TEST_F(ViewerWidgets, PumpMessagesReturnsWhileEventsKeepComing) {
    QTimer busy;
    // An interval of 0 fires on every pass of the event loop, so the queue never empties.
    busy.setInterval(0);
    int ticks = 0;
    QObject::connect(&busy, &QTimer::timeout, [&] { ++ticks; });
    busy.start();
    QElapsedTimer t;
    t.start();
    pump_messages();
    busy.stop();
    EXPECT_LT(t.elapsed(), 30000); // generous: it ends although the queue never empties
    // At least one tick shows that pump_messages dispatched events.
    EXPECT_GT(ticks, 0);
}

TEST_F(ViewerWidgets, FolderPickerStartsAtTheRememberedFolderAndRemembersTheChoice) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkpath("start/chosen"));
    std::filesystem::path config = config_file_path();
    // This test overwrites the file at config_file_path, so its contents are kept here and
    // restored at the end, or the file is removed if it did not exist.
    auto saved = plat::read_whole_file(config);
    // Replaced with a single space so that no older entries remain.
    ASSERT_TRUE(plat::write_file_atomically(config, " "));
    ASSERT_TRUE(plat::write_private_profile_string(config, "GENERAL", "OPENFOLDERPATH",
                                                   (dir.path() + "/start").toStdString()));
    QString seen_start;
    when_modal<QFileDialog>([&](QFileDialog* picker) {
        seen_start = picker->directory().absolutePath();
        // Type the answer as a user would: the dialog's folder model loads asynchronously, so a
        // selection made through the model may not have arrived when the dialog is accepted.
        auto* name_edit = picker->findChild<QLineEdit*>("fileNameEdit");
        if (name_edit == nullptr) {
            ADD_FAILURE() << "the folder picker has no name field";
            QMetaObject::invokeMethod(picker, "reject");
            return;
        }
        name_edit->setText(dir.path() + "/start/chosen");
        QMetaObject::invokeMethod(picker, "accept");
    });
    // The stale value shows that the result comes from the choice, not from what was passed in.
    QString folder = "stale";
    // The start folder comes from OPENFOLDERPATH, as seen_start shows, not from the second
    // argument.
    bool chosen = browse_save_folder(folder, "C:\\Capture", nullptr);
    EXPECT_EQ(seen_start, dir.path() + "/start");
    EXPECT_TRUE(chosen);
    EXPECT_EQ(folder, dir.path() + "/start/chosen");
    // The choice is written back as the next start folder.
    EXPECT_EQ(
        QString::fromStdString(plat::get_private_profile_string(config, "GENERAL", "OPENFOLDERPATH", "N/A")),
        dir.path() + "/start/chosen");

    when_modal<QFileDialog>([](QFileDialog* picker) { QMetaObject::invokeMethod(picker, "reject"); });
    EXPECT_FALSE(browse_save_folder(folder, "title", nullptr));
    // A cancelled picker returns false and clears the folder.
    EXPECT_TRUE(folder.isEmpty());
    if (saved)
        plat::write_file_atomically(config, *saved);
    else
        std::filesystem::remove(config);
}

} // namespace
