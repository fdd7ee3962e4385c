// Base of the decoder tests that run against Mesa's GL: one X server of the
// suite's own, Mesa bound into the entry-point tables once per process, and
// for each test the answer fixture, a live table that leads straight to Mesa
// and a window of `Size` pixels with a current context. Tests that include it
// define WLN_TEST_MESA_GL.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "answer_fixture.h"
#include "mesa_window.h"
#include "wlnGLLibrary.h"
#include "xvfb.h"

namespace answertest {

template <int Size>
class MesaDecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        wlntest::Xvfb::Options o;
        o.width = o.height = Size > 128 ? Size : 128;
        xvfb_ = new wlntest::Xvfb(o);
        static bool bound = false;
        if (!bound) {
            bound = true;
            wlnSystemGLLibraryPath = WLN_TEST_MESA_GL;
            initOpTables(false, false);
        }
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
        fixture_ = std::make_unique<AnswerFixture>();
        std::copy(system_glOpTable, system_glOpTable + NUM_GL_FUNCTIONS, glOpTable);
        window_ = std::make_unique<MesaWindow>(xvfb_->display(), Size);
        ASSERT_TRUE(window_->ok());
        display_ = window_->display();
    }
    void TearDown() override {
        window_.reset();
        fixture_.reset();
    }

    static inline wlntest::Xvfb* xvfb_ = nullptr;
    std::unique_ptr<AnswerFixture> fixture_;
    std::unique_ptr<MesaWindow> window_;
    Display* display_ = nullptr;
};

}  // namespace answertest
