// The format page as a user drives it, for the tests against the real disk service (run through
// runuser for an ordinary user):
//   format_page_call LANGUAGE_FILE DEVICE [--unmount-before-start] [--unmount-at-question]
//                    [--remount-at-question] [--wait-at-question=FOLDER] [--cancel]
// The language file is put where the viewer reads it. The card's drive is found in the machine's
// drive table (never TREVIK_DRIVES), its format dialog opened and Start pressed. Every message box is
// printed as "box: TEXT" (its line breaks as " / ") and answered OK; the question is answered Cancel
// with --cancel. --unmount-at-question unmounts the card through the disk service while the
// question is open, before it is answered, as the file manager's eject does; --unmount-before-start
// does so after the dialog opened, before Start; --remount-at-question unmounts the card and mounts
// it again while the question is open (pulled and put back, and mounted by the desktop);
// --wait-at-question=FOLDER makes the file FOLDER/asked while the question is open and answers it
// once FOLDER/go is there (the test changes the card meanwhile, as root). Prints "done" when
// the dialog has ended its work; exit code 0 then, 1 when it did not within ten minutes, 2 for a wrong call.
#include "dlg_format_option.h"
#include "platform/drives/drive_table.h"
#include "platform/ini/atomic_file.h"
#include "udisks_tools.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

std::string one_line(QString text) {
    return text.replace('\n', " / ").toStdString();
}

bool unmount(const std::filesystem::path& device) {
    std::string why;
    const bool ok = card::UDisksClient().Unmount(device, &why);
    std::cout << "unmount: " << (ok ? std::string("ok") : "failed: " + why) << std::endl;
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::cerr << "usage: format_page_call LANGUAGE_FILE DEVICE [--unmount-before-start] "
                     "[--unmount-at-question] [--remount-at-question] [--cancel]\n";
        return 2;
    }
    auto has = [&](const char* flag) {
        for (std::size_t i = 2; i < args.size(); ++i)
            if (args[i] == flag)
                return true;
        return false;
    };
    std::filesystem::path wait_folder;
    for (std::size_t i = 2; i < args.size(); ++i)
        if (args[i].rfind("--wait-at-question=", 0) == 0)
            wait_folder = args[i].substr(std::strlen("--wait-at-question="));
    const auto language = plat::read_whole_file(args[0]);
    if (!language || !plat::write_file_atomically(get_exe_folder() / kLanguageFileName, *language)) {
        std::cout << "failed: the language file cannot be put beside the program\n";
        return 2;
    }
    const std::filesystem::path device = args[1];
    ::unsetenv("TREVIK_DRIVES");
    char letter = 0;
    for (const plat::Drive& d : plat::drive_table().drives())
        if (d.device == device)
            letter = d.letter;
    if (letter == 0) {
        std::cout << "failed: the drive table does not list " << device.string() << "\n";
        return 2;
    }
    std::cout << "drive: " << letter << ":" << std::endl;

    CDlgFormatOption dlg(QString(QChar(letter)) + ":", nullptr, card::make_card_formatter());
    dlg.show();
    if (has("--unmount-before-start"))
        unmount(device);

    int boxes = 0;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        ++boxes;
        std::cout << "box: " << one_line(box->text()) << std::endl;
        const bool question = box->button(QMessageBox::Cancel) != nullptr;
        if (question && (has("--unmount-at-question") || has("--remount-at-question")))
            unmount(device);
        if (question && !wait_folder.empty()) {
            std::ofstream(wait_folder / "asked").close();
            QElapsedTimer waited;
            waited.start();
            while (!std::filesystem::exists(wait_folder / "go") && waited.elapsed() < 5 * 60 * 1000)
                QThread::msleep(50);
            std::cout << "answered" << std::endl;
        }
        if (question && has("--remount-at-question")) {
            std::string why;
            const auto folder = card::UDisksClient().MountFolder(device, &why);
            std::cout << "mount: " << (folder ? folder->string() : "failed: " + why) << std::endl;
        }
        if (QAbstractButton* b =
                box->button(question && has("--cancel") ? QMessageBox::Cancel : QMessageBox::Ok))
            b->click();
        else
            box->reject();
    });
    answerer.start(10);
    dlg.OnStart();

    // Done: the worker has ended and the boxes it leads to were answered (a cancelled question may
    // be followed by a word about the release).
    QElapsedTimer clock;
    clock.start();
    QElapsedTimer quiet;
    quiet.start();
    int seen = -1;
    while (clock.elapsed() < 10 * 60 * 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (dlg.Running() || boxes != seen || QApplication::activeModalWidget()) {
            seen = boxes;
            quiet.restart();
            continue;
        }
        if (boxes >= (has("--cancel") ? 1 : 2) && quiet.elapsed() > 500) {
            std::cout << "done" << std::endl;
            return 0;
        }
    }
    std::cout << "failed: the format page did not end its work in time\n";
    return 1;
}
