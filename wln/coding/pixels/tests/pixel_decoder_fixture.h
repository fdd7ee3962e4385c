// What the tests of the pixel decoders against fakes share: the decode loop
// of the answer fixture over the recording table, a host GL that keeps its
// buffer bindings, and the stream's buffer bindings cleared after every test,
// so that a pack or unpack buffer one case bound is never the next case's.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ServerTransport.h"
#include "answer_fixture.h"
#include "wlnBoundBuffers.h"
#include "wlnByteOrder.h"
#include "wlnLocalRecords.h"
#include "wlnOpcodes.h"
#include "wlnRecordingTable.h"
#include "wlnFakeBufferHost.h"
#include "wlnStreamEncoder.h"

namespace pixelstest {

using answertest::AnswerFixture;
using answertest::Decoded;
using answertest::Role;
using wlntest::StreamEncoder;

template <class Param>
class PixelDecoderTest : public ::testing::TestWithParam<Param> {
protected:
    void TearDown() override {
        curBuffer = false;
        currPixelUnpackBuffer = 0;
        currPixelPackBuffer = 0;
    }

    AnswerFixture fixture_;
    wlntest::FakeBufferHost host_;
};

}  // namespace pixelstest
