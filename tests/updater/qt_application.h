// The QApplication of an update-checker test program. It lives inside main, so that everything it
// made (input devices too) is gone before the program's exit handlers run. Register it once per
// program: ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment("name")); gtest owns it.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>

#include <memory>
#include <string>

class QtApplicationEnvironment : public ::testing::Environment {
public:
    explicit QtApplicationEnvironment(std::string name) : name_(std::move(name)) {}
    void SetUp() override {
        argv_[0] = name_.data();
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }
    void TearDown() override { app_.reset(); }

private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> app_;
};
