// Entry point of every test program: fixes the environment the tests rely on (time zone, headless
// Qt, WebEngine usable as root and quiet on the network, the silent sound device, where the build
// put the program), so a test binary run by hand behaves as it does under CTest. Values set by the
// caller are kept.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
void set_default(const char* name, const char* value) {
    ::setenv(name, value, 0);
}
} // namespace

int main(int argc, char** argv) {
    set_default("TZ", "UTC");
    set_default("QT_QPA_PLATFORM", "offscreen");
    set_default("QTWEBENGINE_DISABLE_SANDBOX", "1");
    set_default("QTWEBENGINE_CHROMIUM_FLAGS",
                "--disable-gpu --disable-background-networking --disable-component-update");
    // Tests never play through a real sound card.
    set_default("TREVIK_AUDIO", "null");
    set_default("TREVIK_BIN_DIR", TREVIK_TEST_BIN_DIR);
    set_default("TREVIK_SOURCE_DIR", TREVIK_TEST_SOURCE_DIR);
    ::tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
