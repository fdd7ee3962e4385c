#include "wlnDispatch.h"

#include <cstdio>
#include <cstdlib>

#include "wlnByteOrder.h"
#include "wlnDecoders.h"

kelUINT32 lastOps[100];
kelINT32 lastOpsKnt = -1;

char* _undefinedFunction(char*, char*) {
  fprintf(stderr, "Error WLN: call made to unresolved OpenGL function\n");
  fprintf(stderr, "_undefinedFunction() exiting\n");
  exit(1);
}

char* wlnCommandOverrun(int op, kelINT64 needed, kelINT64 left) {
  fprintf(stderr,
          "Attention WLN: %s needs %lld more bytes than the %lld left in the buffer; "
          "dropping the rest of the buffer\n",
          opNames[op], static_cast<long long>(needed - left), static_cast<long long>(left));
  return nullptr;
}

namespace {

void printUnsupported(int op) {
  fprintf(stderr, "Attention WLN: Server call to unsupported function: %s\n", opNames[op]);
}

template <int Op>
char* unsupportedStub(char* p, char*) {
  printUnsupported(Op);
  fflush(stderr);
  return p;
}

template <int Op>
char* localOnlyStub(char* p, char*) {
  fprintf(stderr, "Attention WLN: local op %s should not be found on wire\n", opNames[Op]);
  printUnsupported(Op);
  fflush(stderr);
  return p;
}

template <int Op>
char* localOnlyGLXStub(char* p, char*) {
  fprintf(stderr, "Attention WLN: local op %s should not be found on wire\n", opNames[Op]);
  return p;
}

char* ignoredStub(char* p, char*) { return p; }

char* glXGetProcAddressStub(char* p, char*) {
  fprintf(stderr, "SHOULD NEVER GET HERE!!! %s:%d\n", "glXGetProcAddress_decode", __LINE__);
  return p;
}

// A decoder that is not in place yet cannot know how many bytes its command
// takes, so nothing after it in the buffer can be decoded.
template <int Op>
char* pendingDecoder(char*, char*) {
  printUnsupported(Op);
  fflush(stderr);
  return nullptr;
}

template <int Op, int Target>
char* forwarder(char* p, char* end) {
  return glWrappers[Target](p, end);
}

}  // namespace

#define WLN_OP(chunk, op, name, fam, target, ...) WLN_WRAPPER_##fam(op, name, target),
#define WLN_WRAPPER_ORD(op, name, target) &_##name
#define WLN_WRAPPER_PEND(op, name, target) &pendingDecoder<op>
#define WLN_WRAPPER_STA(op, name, target) &pendingDecoder<op>
#define WLN_WRAPPER_GLX(op, name, target) &pendingDecoder<op>
#define WLN_WRAPPER_FWD(op, name, target) &forwarder<op, target>
#define WLN_WRAPPER_UNS(op, name, target) &unsupportedStub<op>
#define WLN_WRAPPER_LOC(op, name, target) &localOnlyStub<op>
#define WLN_WRAPPER_LOC1(op, name, target) &localOnlyGLXStub<op>
#define WLN_WRAPPER_IGN(op, name, target) &ignoredStub
#define WLN_WRAPPER_DIAG(op, name, target) &glXGetProcAddressStub
#define WLN_WRAPPER_FATAL(op, name, target) &_undefinedFunction
glWrapper glWrappers[NUM_GL_FUNCTIONS] = {
#include "opcodes.def"
};
#undef WLN_OP

const glWrapper* wlnOrdinaryDecoders(int pointerWidth) {
  struct Tables {
    glWrapper w4[NUM_GL_FUNCTIONS] = {};
    glWrapper w8[NUM_GL_FUNCTIONS] = {};
    Tables() {
      wlnFillOrdinaryDecoders0(w4, w8);
      wlnFillOrdinaryDecoders1(w4, w8);
      wlnFillOrdinaryDecoders2(w4, w8);
      wlnFillOrdinaryDecoders3(w4, w8);
    }
  };
  static const Tables tables;
  return pointerWidth == 4 ? tables.w4 : tables.w8;
}

bool decodeBuffer(char* begin, kelINT32 length) {
  char* end = begin + (length > 0 ? length : 0);
  char* p = begin;
  kelUINT32 op = 0;
  lastOpsKnt = -1;
  while (p < end) {
    lastOpsKnt += 1;
    if (end - p < 2) {
      fprintf(stderr, "Attention WLN: buffer ends inside an opcode; dropping its last byte\n");
      return false;
    }
    op = static_cast<kelUINT32>(wln::loadWord<2>(p, needswap != 0));
    lastOps[lastOpsKnt % 100] = op;
    if (op >= NUM_GL_FUNCTIONS) {
      fprintf(stderr, "BAD OPCODE (%d), NUM_GL_FUNCTIONS = %d!!\n", static_cast<int>(op),
              static_cast<int>(NUM_GL_FUNCTIONS));
      fprintf(stderr, "Likely cause is an incorrect encoder/decoder\n");
      return true;
    }
    char* args = p + 2;
    char* next = glWrappers[op](args, end);
    if (next == nullptr) {
      return false;  // reported by the decoder; the rest of the buffer is dropped
    }
    if (next < args) {
      fprintf(stderr,
              "Attention WLN: decoder of %s went back %lld bytes; dropping the rest of the "
              "buffer\n",
              opNames[op], static_cast<long long>(args - next));
      return false;
    }
    p = next;
  }
  if (p == end) {
    return true;
  }
  fprintf(stderr, "something bad happened in decoder (%p, %p) (%d)\n", static_cast<void*>(p),
          static_cast<void*>(end), static_cast<int>(static_cast<unsigned short>(op)));
  fflush(stderr);
  return false;
}
