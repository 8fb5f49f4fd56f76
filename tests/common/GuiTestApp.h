#pragma once

// Base fixture of widget tests: one QApplication for the test suite (offscreen, as the test main
// sets it). The application never quits on its own when a window closes: the tests run their
// own event loops.

#include <QApplication>
#include <gtest/gtest.h>

#include <memory>

class TGuiTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "zt-gui-test";
    static char* argv[] = {name, nullptr};
    FApp = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
  }
  static void TearDownTestSuite() { FApp.reset(); }

  static inline std::unique_ptr<QApplication> FApp;
};
