#pragma once
// One QApplication on Qt's offscreen platform for every test of a binary
// (register it with ::testing::AddGlobalTestEnvironment).

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace tarnwick::assistant::testing {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};

}  // namespace tarnwick::assistant::testing
