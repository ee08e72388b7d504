#include "viewer/lumeo_app.h"

#include "pictures.h"
#include "platform/com/com_create.h"
#include "platform/com/registry.h"
#include "platform/text/path_qstring.h"
#include "viewer/bitmap_file.h"
#include "viewer/language.h"
#include "viewer/lumeo_dlg.h"
#include "viewer/map/program_map_page.h"
#include "viewer/map/web_engine_start.h"
#include "viewer/message_box.h"
#include "viewer/model_names.h"
#include "viewer/program_folder.h"
#include "viewer/startup_files.h"
#include "viewer/test_commands.h"
#include "viewer/test_log.h"

#include <QApplication>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include <clocale>
#include <cstdint>
#include <dlfcn.h>

namespace {

QByteArray embedded(const QString& name) {
    QFile f(":/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The start-up logo (bitmap 636) as a core-header bitmap file.
// The logo file's bytes; empty when the picture cannot be had.
std::string logo_file_bytes() {
    QImage logo = pictures::load_bitmap(636).convertToFormat(QImage::Format_RGB32);
    if (logo.isNull())
        return {};
    BitmapView view{logo.width(), logo.height(), static_cast<int>(logo.bytesPerLine()), 4, logo.constBits()};
    return encode_core_bitmap(view);
}

// A line for the error stream and the test log.
void report(const QString& text) {
    QTextStream(stderr) << text << "\n";
    test_log(text);
}

void show_start_up_error(const char* key) {
    auto text_from_copy = [](const char* k) {
        return QString::fromStdString(language_text_from(built_in_language_file(), k));
    };
    message_box_with_texts(startup_text(key), QMessageBox::Critical, QMessageBox::Ok,
                           text_from_copy("IDS_CAPTION_OK"), text_from_copy("IDS_CAPTION_CANCEL"));
}

} // namespace

QString startup_text(const char* key) {
    std::string text = language_text(key);
    if (text == "N/A")
        text = language_text_from(built_in_language_file(), key);
    return QString::fromStdString(text);
}

CLumeoApp::CLumeoApp() = default;
CLumeoApp::~CLumeoApp() = default;

bool CLumeoApp::load_player_library() {
    std::filesystem::path library = get_module_directory() / "nivora.so";
    player_library_ = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!player_library_) {
        QTextStream(stderr) << "cannot load " << plat::path_display(library) << ": " << ::dlerror() << "\n";
        return false;
    }
    using RegisterFn = std::int32_t (*)();
    auto register_server = reinterpret_cast<RegisterFn>(::dlsym(player_library_, "DllRegisterServer"));
    if (!register_server) {
        QTextStream(stderr) << plat::path_display(library) << " has no DllRegisterServer\n";
        return false;
    }
    // A failed registration does not stop start-up: it shows later, when the control is created.
    std::int32_t hr = register_server();
    if (hr < 0)
        QTextStream(stderr) << "DllRegisterServer returned 0x"
                            << QString::number(static_cast<std::uint32_t>(hr), 16) << "\n";
    else if (hr == plat::S_FALSE)
        // A home that cannot be written: the control plays all the same, registered for this run.
        report("The player control is registered for this run only: " +
               QString::fromStdString(plat::registry_unsaved_reason(plat::RegScope::machine).value_or("")));
    return true;
}

bool CLumeoApp::InitInstance() {
    if (stop_without_user_folders()) {
        exit_code_ = 1;
        return false;
    }
    instance_ = std::make_unique<plat::SingleInstance>(QString::fromStdString(kModelName));
    switch (instance_->acquire()) {
    case plat::SingleInstance::State::Secondary:
        // Another viewer runs: let it show itself, write nothing, end.
        if (!instance_->send_command("raise"))
            QTextStream(stderr) << kModelName.c_str() << " already runs: " << instance_->error() << "\n";
        test_log("secondary: ended");
        return false;
    case plat::SingleInstance::State::Failed: {
        // Started from a menu, nobody reads the error output: the user is told why nothing opens.
        const QString text = "Cannot start " + QString::fromStdString(kModelName) + ": " + instance_->error();
        QTextStream(stderr) << text << "\n";
        message_box_with_texts(text, QMessageBox::Critical, QMessageBox::Ok, "OK", "Cancel");
        exit_code_ = 1;
        return false;
    }
    case plat::SingleInstance::State::Primary:
        break;
    }

    std::setlocale(LC_ALL, "");
    QApplication::setApplicationName(QString::fromStdString(kModelName));

    if (plat::CoInitialize() < 0) {
        show_start_up_error("IDS_ERROR_FAILED_TO_OLEINIT");
        exit_code_ = 1;
        return false;
    }

    // The web engine first: one that cannot start ends the process, and must do so before any thread
    // of the player control runs.
    start_web_engine();

    if (!load_player_library()) {
        show_start_up_error("IDS_ERROR_FAILED_TO_LOADDLL");
        exit_code_ = 1;
        return false;
    }

    // Files beside the program are found through the current folder as well (the control's logo).
    std::filesystem::path folder = get_exe_folder();
    // Held from the start, as decided: what the update command and the about page read later comes
    // from this folder whatever its name names by then.
    module_folder();
    // Entered through the held folder, the one decided on, whatever its name names by now.
    const int enter_error = !program_folder() ? ENOENT : (::fchdir(program_folder().fd()) != 0 ? errno : 0);
    if (enter_error != 0)
        QTextStream(stderr) << "cannot enter " << plat::path_display(folder) << ": "
                            << QString::fromLocal8Bit(std::strerror(enter_error)) << "\n";
    QByteArray map = embedded(kMapPageName);
    const StartupFileResult written = write_startup_files(
        program_folder(), std::string_view(map.constData(), map.size()), built_in_language_file(), logo_file_bytes);
    if (!written.language_written)
        report("The files beside the program are not written in " + plat::path_display(folder) + ": " +
               QString::fromLocal8Bit(written.why.c_str()));
    // The map page gets Leaflet read into it through the held folders; without a judged one it shows
    // its own "Cannot connect to map data", and the error stream says why.
    const MapPageSource page = compose_main_map_page(map);
    if (!page.leaflet_usable) {
        const QString map_text = "The map cannot be shown: " + QString::fromStdString(page.why);
        QTextStream(stderr) << map_text << "\n";
        test_log(map_text);
    }

    CLumeoDlg dlg;
    instance_->set_command_handler([&dlg](const QString& command) {
        if (command == "quit") {
            // The update checker is about to install a new viewer: end every window and loop, as a
            // quit message would.
            test_log("quit requested");
            QCoreApplication::exit(0);
            return;
        }
        if (command == "update" && test_log_enabled()) {
            // Tests press the update command of a viewer that runs as a process of its own.
            dlg.OnStartUpdateChecker();
            test_log("update command");
            return;
        }
        if (test_log_enabled() && run_test_command(dlg, command))
            return;
        if (command != "raise")
            return;
        if (dlg.isMinimized())
            dlg.showNormal();
        dlg.raise();
        dlg.activateWindow();
        test_log("raised");
    });
    QMetaObject::invokeMethod(
        &dlg, [] { test_log("main dialog shown"); }, Qt::QueuedConnection);
    dlg.exec();
    instance_->set_command_handler({});
    return false;
}
