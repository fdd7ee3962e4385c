// Fuzzes the decode loop over the real decoder table, with a recording entry-point
// table behind it. The first input byte chooses the byte order of the stream; the
// rest is one receive buffer, copied to an allocation of exactly its size so
// that any read past its end is caught.
#include <cstdint>
#include <cstring>
#include <memory>

#include "wlnByteOrder.h"
#include "wlnDispatch.h"
#include "wlnOpTables.h"
#include "wlnRecordingTable.h"

namespace {

// The wgl opcodes end the process by design; here they only stop the buffer.
char* stopBuffer(char*, char*) { return nullptr; }

bool setUp() {
  wlntest::fillRecordingTable(glOpTable);
  for (int op = 0; op < NUM_GL_FUNCTIONS; ++op) {
    if (opFamilies[op] == WLN_FAMILY_FATAL) glWrappers[op] = &stopBuffer;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setUp();
  (void)ready;
  if (size < 1) return 0;
  setNeedSwap(data[0] & 1);
  size_t length = size - 1;
  std::unique_ptr<char[]> buffer(new char[length > 0 ? length : 1]);
  if (length > 0) std::memcpy(buffer.get(), data + 1, length);
  decodeBuffer(buffer.get(), static_cast<kelINT32>(length));
  wlntest::recordedCalls().clear();
  return 0;
}
