// The environment every test program runs in (time zone, headless Qt, WebEngine usable as root and
// quiet on the network, the silent sound device). Values set by the caller are kept. Shared by the
// common test entry point and the test programs that need their own main.
#pragma once

#include <cstdlib>
#include <ctime>

namespace trevik_test {

inline void set_test_environment_defaults() {
    const char* const defaults[][2] = {
        {"TZ", "UTC"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"QTWEBENGINE_DISABLE_SANDBOX", "1"},
        {"QTWEBENGINE_CHROMIUM_FLAGS",
         "--disable-gpu --disable-background-networking --disable-component-update"},
        // Tests never play through a real sound card.
        {"TREVIK_AUDIO", "null"}};
    for (const auto& entry : defaults)
        ::setenv(entry[0], entry[1], 0);
    ::tzset();
}

} // namespace trevik_test
