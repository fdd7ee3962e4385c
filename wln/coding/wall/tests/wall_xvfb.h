// One X server for a whole test suite of the wall and tile tests: a fixture
// derives from XvfbSuite<screens, width, height> and finds it in xvfb_.
#pragma once

#include <gtest/gtest.h>

#include "xvfb.h"

namespace walltest {

template <int Screens, int Width, int Height>
class XvfbSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wlntest::Xvfb::Options o;
        o.screens = Screens;
        o.width = Width;
        o.height = Height;
        xvfb_ = new wlntest::Xvfb(o);
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(xvfb_->running()) << xvfb_->error(); }

    static inline wlntest::Xvfb* xvfb_ = nullptr;
};

}  // namespace walltest
