// The environment every test program runs in (time zone, headless Qt, WebEngine usable as root and
// quiet on the network, the silent sound device). Values set by the caller are kept. Shared by the
// common test entry point and the test programs that need their own main.
#pragma once

#include <cstdlib>
#include <ctime>

namespace trevik_test {

// What a viewer needs to run headless in a test: the offscreen display, WebEngine usable as root and
// quiet on the network, and the silent sound device (tests never play through a real sound card).
inline constexpr const char* kHeadlessViewerEnvironment[][2] = {
    {"QT_QPA_PLATFORM", "offscreen"},
    {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
    {"QTWEBENGINE_CHROMIUM_FLAGS",
     "--disable-gpu --disable-background-networking --disable-component-update"},
    {"TREVIK_AUDIO", "null"}};

inline void set_test_environment_defaults() {
    ::setenv("TZ", "UTC", 0);
    for (const auto& entry : kHeadlessViewerEnvironment)
        ::setenv(entry[0], entry[1], 0);
    ::tzset();
}

} // namespace trevik_test
