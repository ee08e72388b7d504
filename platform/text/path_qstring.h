#pragma once
// Paths in QStrings, for code that uses Qt. Qt itself reads a QString as UTF-8 file name text, so it
// reaches a name with bytes that are not UTF-8 only through these.

#include "platform/text/path_text.h"

#include <QString>

#include <filesystem>

namespace plat {

// Exact text: a line edit, an item's data or a dispatch argument that must give the same bytes back
// (path_from_qstring). Typed or chosen text (real UTF-16) gives its UTF-8.
inline QString path_to_qstring(const std::filesystem::path& path) {
    return QString::fromStdU16String(path_to_utf16(path));
}
inline std::filesystem::path path_from_qstring(const QString& text) {
    return path_from_utf16(text.toStdU16String());
}

// The text a widget or a message shows for the path.
inline QString path_display(const std::filesystem::path& path) {
    return QString::fromStdU16String(display_utf16(path.native()));
}

// The same for a message that holds a path's bytes.
inline QString text_display(std::string_view bytes) {
    return QString::fromStdU16String(display_utf16(bytes));
}

} // namespace plat
