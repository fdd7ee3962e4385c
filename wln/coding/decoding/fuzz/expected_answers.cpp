/*
 * Works out, from an opcode and the raw arguments of one command, which reply the application side
 * will read. expectedAnswers empties the output, walks the arguments with an Args cursor and
 * appends an entry once the reads have fitted before end. A failed read sticks in the cursor, so a
 * case can read everything first and ask ok() once before it pushes. An opcode outside the switch
 * gives false and leaves the output empty.
 */
#include "expected_answers.h"

#include <cstdint>

#include "DataBuffer.h"
#include "ServerTransport.h"
#include "wlnByteOrder.h"
#include "wlnOpcodes.h"

namespace {

// Reads the arguments of one command, failing once one passes the end.
class Args {
public:
    Args(const char* p, const char* end, int wordBytes) : p_(p), end_(end), wordBytes_(wordBytes) {}

    // Goes through int32_t so that the sign survives the widening: the bytes of -2 give -2 and not
    // 4294967294, which lets skip and the size check refuse it. The 0 returned after a failure is
    // no value; check ok() before relying on it.
    int64_t word() {
        if (!need(4)) return 0;
        const auto v = static_cast<int32_t>(wln::loadWord<4>(p_, needswap != 0));
        p_ += 4;
        return v;
    }
    // A pointer-sized field, signed (GLintptr, GLsizeiptr).
    int64_t pointerWord() {
        if (!need(wordBytes_)) return 0;
        int64_t v;
        if (wordBytes_ == 4) {
            v = static_cast<int32_t>(wln::loadWord<4>(p_, needswap != 0));
        } else {
            v = static_cast<int64_t>(wln::loadWord<8>(p_, needswap != 0));
        }
        p_ += wordBytes_;
        return v;
    }
    // The sign test is needed here because need only rejects too large an n; a negative one would
    // move p_ backwards.
    void skip(int64_t n) {
        if (n < 0 || !need(n)) {
            ok_ = false;
            return;
        }
        p_ += n;
    }
    bool ok() const { return ok_; }

private:
    // Compares n with the bytes left instead of forming p_ + n, which a huge count would carry far
    // outside the buffer. Once false, ok_ stays false, so a later, shorter read cannot succeed
    // from the wrong position.
    bool need(int64_t n) {
        if (!ok_ || n > end_ - p_) ok_ = false;
        return ok_;
    }
    const char* p_;
    const char* end_;
    int wordBytes_;
    bool ok_ = true;
};

// A fixed answer of `bytes` after `words` 4-byte arguments.
bool fixedAfterWords(Args& a, int words, int bytes, std::vector<ExpectedAnswer>* out) {
    for (int i = 0; i < words; ++i)
        a.word();
    if (!a.ok()) return false;
    out->push_back({ServerTransport::SMPI_SEND_FIXED, bytes});
    return true;
}

}  // namespace

bool expectedAnswers(int op, const char* args, const char* end, int wordBytes, std::vector<ExpectedAnswer>* out) {
    out->clear();
    Args a(args, end, wordBytes);
    switch (op) {
    case wlnOp_glGetBufferSubData:
    case wlnOp_glGetBufferSubDataARB: {
        // The target and the offset are read only to reach the size, which starts at byte 8 with
        // 4-byte words and at byte 12 with 8-byte words.
        a.word();
        a.pointerWord();
        const int64_t size = a.pointerWord();
        // The range is checked before the cast to int below. A size of 0 passes and expects an
        // answer of length 0, which differs from no answer.
        if (!a.ok() || size < 0 || size > DataBuffer::MAX_CAPACITY) return false;
        out->push_back({ServerTransport::SMPI_SEND_FIXED, static_cast<int>(size)});
        return true;
    }
    case wlnOp_glGetError:
        return fixedAfterWords(a, 0, 4, out);
    case wlnOp_glIsEnabled:
        return fixedAfterWords(a, 1, 1, out);
    case wlnOp_glIsEnabledIndexedEXT:
        return fixedAfterWords(a, 2, 1, out);
    case wlnOp_glCheckFramebufferStatusEXT:
        return fixedAfterWords(a, 1, 4, out);
    case wlnOp_glGetClipPlane:
        return fixedAfterWords(a, 1, 32, out);
    case wlnOp_glGetProgramiv:
    case wlnOp_glGetShaderiv:
    case wlnOp_glGetQueryiv:
    case wlnOp_glGetBufferParameteriv:
    case wlnOp_glGetProgramivARB:
    case wlnOp_glGetRenderbufferParameterivEXT:
        return fixedAfterWords(a, 2, 4, out);
    case wlnOp_glGetTexLevelParameterfv:
    case wlnOp_glGetTexLevelParameteriv:
    case wlnOp_glGetTrackMatrixivNV:
    case wlnOp_glGetFramebufferAttachmentParameterivEXT:
        return fixedAfterWords(a, 3, 4, out);
    case wlnOp_glGetProgramEnvParameterfvARB:
    case wlnOp_glGetProgramLocalParameterfvARB:
    case wlnOp_glGetFinalCombinerInputParameterfvNV:
    case wlnOp_glGetFinalCombinerInputParameterivNV:
    case wlnOp_glGetCombinerStageParameterfvNV:
    case wlnOp_glGetProgramLocalParameterIivNV:
    case wlnOp_glGetProgramLocalParameterIuivNV:
    case wlnOp_glGetProgramEnvParameterIivNV:
    case wlnOp_glGetProgramEnvParameterIuivNV:
        return fixedAfterWords(a, 2, 16, out);
    case wlnOp_glGetProgramEnvParameterdvARB:
    case wlnOp_glGetProgramLocalParameterdvARB:
        return fixedAfterWords(a, 2, 32, out);
    case wlnOp_glGetCombinerOutputParameterfvNV:
    case wlnOp_glGetCombinerOutputParameterivNV:
        return fixedAfterWords(a, 3, 16, out);
    case wlnOp_glGetCombinerInputParameterfvNV:
    case wlnOp_glGetCombinerInputParameterivNV:
        return fixedAfterWords(a, 4, 16, out);
    case wlnOp_glGetAttribLocation:
    case wlnOp_glGetUniformLocation:
    case wlnOp_glGetFragDataLocationEXT:
    case wlnOp_glGetProgramNamedParameterfvNV:
    case wlnOp_glGetProgramNamedParameterdvNV: {
        a.word();
        // The inner call runs first and moves past the length, so skip measures the name against
        // what is left. A 5-byte name takes 4 + 4 + 5 = 13 bytes in all.
        a.skip(a.word());
        if (!a.ok()) return false;
        const int bytes = op == wlnOp_glGetProgramNamedParameterfvNV   ? 16
                          : op == wlnOp_glGetProgramNamedParameterdvNV ? 32
                                                                       : 4;
        out->push_back({ServerTransport::SMPI_SEND_FIXED, bytes});
        return true;
    }
    case wlnOp_glAreTexturesResident: {
        const int64_t n = a.word();
        // With n = 3 the arguments take 4 + 12 + 3 = 19 bytes. The product is formed in 64 bits,
        // so no 32-bit count overflows it, and a negative n already fails here.
        a.skip(n * 4);
        a.skip(n);
        if (!a.ok()) return false;
        out->push_back({ServerTransport::SMPI_SEND_FIXED, 1});
        return true;
    }
    case wlnOp_glGetQueryObjectuiv:
    case wlnOp_glGetQueryObjectiv:
    case wlnOp_glGetQueryObjecti64vEXT:
    case wlnOp_glGetQueryObjectui64vEXT:
        a.word();
        a.word();
        if (!a.ok()) return false;
        // The length is 8 for the 32-bit queries too, and the kind is the gathered one, unlike the
        // other cases.
        out->push_back({ServerTransport::SMPI_GATHER_FIXED, 8});
        return true;
    default:
        return false;
    }
}
