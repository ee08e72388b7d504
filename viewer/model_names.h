#pragma once
// Names derived from the device model this build is made for.

#include <string>

// The model name: main window title, single-instance name, message-box caption.
inline const std::string kModelName = TREVIK_MODEL_NAME;

// Files beside the program (in get_exe_folder()).
inline const std::string kLanguageFileName = kModelName + "_string.ini";
inline const std::string kConfigFileName = kModelName + "_config.ini";
inline const std::string kPasswordFileName = kModelName + "_pw.ini";
