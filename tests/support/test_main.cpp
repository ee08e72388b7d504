// Entry point of every test program: fixes the environment the tests rely on (time zone, headless
// Qt, WebEngine usable as root and quiet on the network, the silent sound device, where the build
// put the program), so a test binary run by hand behaves as it does under CTest. Values set by the
// caller are kept.
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
void set_default(const char* name, const char* value) {
    ::setenv(name, value, 0);
}
} // namespace

int main(int argc, char** argv) {
    trevik_test::set_test_environment_defaults();
    set_default("TREVIK_BIN_DIR", TREVIK_TEST_BIN_DIR);
    set_default("TREVIK_SOURCE_DIR", TREVIK_TEST_SOURCE_DIR);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
