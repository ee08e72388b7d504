// When the web engine of the map pages must run without its sandbox: as root, unless the
// environment already lifts it.
#include "web_engine_start.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the user id, the two environment texts handed to
// web_engine_sandbox_to_lift as they are (nullptr for an unset variable), and whether the sandbox
// must be lifted.
struct SandboxCase {
    const char* name;
    uid_t uid;
    const char* disable_sandbox;
    const char* chromium_flags;
    bool lift;
};

class WebEngineSandbox : public testing::TestWithParam<SandboxCase> {};

TEST_P(WebEngineSandbox, IsLiftedForRootAlone) {
    const SandboxCase& c = GetParam();
    EXPECT_EQ(web_engine_sandbox_to_lift(c.uid, c.disable_sandbox, c.chromium_flags), c.lift);
}

// Each row's name becomes its test name. Uid 0 alone lifts the sandbox; a set variable or a
// --no-sandbox among the flags means it is already lifted; other flags such as --disable-gpu do
// not count; uid 1000 never lifts it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WebEngineSandbox,
    testing::Values(SandboxCase{"root", 0, nullptr, nullptr, true},
                    SandboxCase{"root_with_other_flags", 0, nullptr, "--disable-gpu", true},
                    SandboxCase{"root_with_the_variable", 0, "1", nullptr, false},
                    SandboxCase{"root_with_the_flag", 0, nullptr, "--disable-gpu --no-sandbox", false},
                    SandboxCase{"ordinary_user", 1000, nullptr, nullptr, false},
                    SandboxCase{"ordinary_user_with_the_variable", 1000, "1", nullptr, false}),
    [](const testing::TestParamInfo<SandboxCase>& i) { return std::string(i.param.name); });

} // namespace
