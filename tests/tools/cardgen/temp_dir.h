// Test helper: a fresh folder removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

namespace cardgen_test {

class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Named after the current test as Suite.Name, with the '/' of parameterised names replaced
        // so it stays one folder; the process id keeps parallel runs apart.
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "cardgen";
        for (char& c : name) {
            if (c == '/') {
                c = '_';
            }
        }
        path_ =
            std::filesystem::temp_directory_path() / ("cardgen-" + std::to_string(::getpid()) + "-" + name);
        // Cleared first in case an earlier run with the same pid and test name left it behind.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace cardgen_test
