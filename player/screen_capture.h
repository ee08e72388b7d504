// The control's capture to a BMP file: the default folder and name, the Save dialog (behind an
// interface so that a test answers in its place) and the file itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace nivora {

class CRenderEngine;

// Longest capture path the control keeps, in UTF-16 units; a longer one is refused.
inline constexpr std::size_t kCapturePathMax = 258;

// The file Save dialog of a capture.
class CaptureSaveDialog {
public:
    virtual ~CaptureSaveDialog() = default;
    // The file the user chose, nullopt when the dialog was cancelled.
    virtual std::optional<std::filesystem::path> ask(QWidget* owner, const std::filesystem::path& folder,
                                                     const std::string& file_name) = 0;
};

// The platform's dialog: "Capture Screen", BMP files, overwrite prompt.
class QtCaptureSaveDialog final : public CaptureSaveDialog {
public:
    std::optional<std::filesystem::path> ask(QWidget* owner, const std::filesystem::path& folder,
                                             const std::string& file_name) override;
    // Title, filters, extension, folder and name of the dialog that ask() runs.
    static void configure(QFileDialog& dialog, const std::filesystem::path& folder,
                          const std::string& file_name);
};

// The documents folder's "ZEZ/Capture/", else the per-user data folder's, else
// "$HOME/Storage/Capture/".
std::filesystem::path default_capture_folder();

struct CaptureRequest {
    std::uint32_t t = 0;
    std::int32_t dlsFlag = 0;
    std::int32_t time_format = 0;
    // The file to write; empty asks with the Save dialog.
    std::filesystem::path path;
    // Made before the capture (and the dialog's starting folder).
    std::filesystem::path default_folder;
};

// The capture: folders, the dialog when no path is given, the picture with its timestamp (unless t
// and dlsFlag are both 0) and the file. True only when the file was written.
bool capture_screen(CRenderEngine& engine, const CaptureRequest& request, CaptureSaveDialog& dialog,
                    QWidget* owner);

} // namespace nivora
