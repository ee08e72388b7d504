// The one QCoreApplication a test program without widgets needs for events, sockets and processes,
// made at the first call and kept for the program's life.
#pragma once

#include <QCoreApplication>

#include <string>

namespace trevik_test {

inline void ensure_core_application(const char* program_name) {
    if (QCoreApplication::instance())
        return;
    static std::string name = program_name;
    static int argc = 1;
    static char* argv[] = {name.data(), nullptr};
    static QCoreApplication app(argc, argv);
}

} // namespace trevik_test
