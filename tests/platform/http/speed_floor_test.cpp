// The speed floor: the bytes of a sliding window, so that bursts do not hide an average under it.
#include "platform/http/speed_floor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Feeds the floor (window 30 s, 1 KiB a second) a transfer reported every 50 ms, in which
// bursts[i] bytes arrive at second i (a missing second brings nothing). Returns the second at which
// the floor is first below, or -1 when it never is within the seconds given.
double first_below(const std::vector<long long>& bytes_each_second, std::chrono::milliseconds window = 30s,
                   long floor = 1024) {
    plat::SpeedFloor f(window, floor);
    long long total = 0;
    for (std::size_t second = 0; second < bytes_each_second.size(); ++second) {
        total += bytes_each_second[second];
        for (int tick = 0; tick < 20; ++tick) {
            const auto at = std::chrono::seconds(second) + std::chrono::milliseconds(50 * tick);
            if (f.below(at, total))
                return std::chrono::duration<double>(at).count();
        }
    }
    return -1;
}

std::vector<long long> every(std::size_t seconds, std::size_t period, long long burst) {
    std::vector<long long> v(seconds, 0);
    for (std::size_t s = 0; s < seconds; s += period)
        v[s] = burst;
    return v;
}

TEST(SpeedFloor, AverageOverTheWindow) {
    struct Case {
        const char* what;
        std::vector<long long> seconds;
        double below_at; // -1: never
    } cases[] = {
        {"a steady 2 KiB a second", every(120, 1, 2048), -1},
        {"exactly the floor", every(120, 1, 1024), -1},
        {"nothing at all", every(60, 1, 0), 30},
        {"a byte a second", every(60, 1, 1), 30},
        // 8 KiB every 25 s, about 330 bytes a second: the bursts do not start the count again.
        {"8 KiB every 25 s", every(120, 25, 8192), 30},
        // 30 KiB at once, then nothing: fine until the burst leaves the window.
        {"one burst of 30 KiB, then nothing", every(120, 1000, 30 * 1024), 30.1},
        {"28 KiB every 29 s", every(120, 29, 28 * 1024), 30.1},
        // Over the floor on average although bursty.
        {"40 KiB every 29 s", every(120, 29, 40 * 1024), -1},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(first_below(c.seconds), c.below_at, 0.06) << c.what;
}

TEST(SpeedFloor, NothingBeforeAWholeWindow) {
    plat::SpeedFloor f(30s, 1024);
    for (int ms = 0; ms < 30000; ms += 50)
        EXPECT_FALSE(f.below(std::chrono::milliseconds(ms), 0)) << ms;
    EXPECT_TRUE(f.below(30s, 0));
}

TEST(SpeedFloor, ASlowStartThatPicksUpRecovers) {
    // 100 bytes a second for 20 s, then 5 KiB a second: the window at 30 s holds 10 s of each.
    std::vector<long long> v(20, 100);
    v.resize(120, 5 * 1024);
    EXPECT_EQ(first_below(v), -1);
}

} // namespace
