#include "player/screen_capture.h"

#include "platform/folders/user_folders.h"
#include "platform/text/path_qstring.h"
#include "player/capture_file.h"
#include "player/render_engine.h"
#include "player/timestamp_text.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

namespace nivora {

void QtCaptureSaveDialog::configure(QFileDialog& dialog, const std::filesystem::path& folder,
                                    const std::string& file_name) {
    dialog.setWindowTitle(QStringLiteral("Capture Screen"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    // Each filter shows its name; the patterns are the last parenthesised group ("*.BMP;*.*"
    // written the way the dialog separates patterns), which the dialog keeps out of sight.
    dialog.setOption(QFileDialog::HideNameFilterDetails, true);
    // "All Files" lists every file, as its name says, with or without a dot.
    dialog.setNameFilters(
        {QStringLiteral("Capture File (*.bmp) (*.BMP *.*)"), QStringLiteral("All Files (*)")});
    dialog.setDefaultSuffix(QStringLiteral("bmp"));
    dialog.setDirectory(plat::path_to_qstring(folder));
    dialog.selectFile(QString::fromStdString(file_name.substr(0, 255)));
}

std::optional<std::filesystem::path>
QtCaptureSaveDialog::ask(QWidget* owner, const std::filesystem::path& folder, const std::string& file_name) {
    QFileDialog dialog(owner);
    configure(dialog, folder, file_name);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return plat::path_from_qstring(dialog.selectedFiles().front());
}

std::filesystem::path default_capture_folder() {
    // Qt reads HOME as UTF-8 text: under a home folder whose name is not UTF-8 its answers name a
    // folder that does not exist, so the folder is built on HOME's own bytes there.
    if (const auto home = plat::home_folder(); home && !plat::is_utf8(home->native()))
        return *home / "Documents" / "ZEZ" / "Capture" / "";
    for (auto location : {QStandardPaths::DocumentsLocation, QStandardPaths::GenericDataLocation}) {
        const QString base = QStandardPaths::writableLocation(location);
        if (!base.isEmpty())
            return std::filesystem::path(base.toStdString()) / "ZEZ" / "Capture" / "";
    }
    return std::filesystem::path(QDir::homePath().toStdString()) / "Storage" / "Capture" / "";
}

bool capture_screen(CRenderEngine& engine, const CaptureRequest& request, CaptureSaveDialog& dialog,
                    QWidget* owner) {
    const bool stamp = request.t != 0 || request.dlsFlag != 0;
    const std::string name = capture_file_name(request.t);
    if (!request.default_folder.empty())
        create_folders(request.default_folder);
    std::filesystem::path file = request.path;
    if (!file.empty()) {
        create_folders(file);
    } else {
        const auto chosen = dialog.ask(owner, request.default_folder, name);
        if (!chosen || chosen->empty())
            return false;
        file = *chosen;
    }
    const QImage picture = engine.CapturePicture(stamp, request.t, request.dlsFlag, request.time_format);
    if (picture.isNull())
        return false;
    // The bottom row first, as a bottom-up bitmap is stored.
    const QImage rows = picture.convertToFormat(QImage::Format_RGB32).mirrored(false, true);
    return write_bmp_file(file, rows.width(), rows.height(), 32, rows.constBits(),
                          static_cast<std::size_t>(rows.bytesPerLine()));
}

} // namespace nivora
