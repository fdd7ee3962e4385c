// An overload plug-in for the render-server tests: it puts a decoder for the
// private command of the visual-format exchange into the program's decoder
// table, standing in while the program has none of its own. Plug-ins load
// before the program installs its claimed decoders, so the program's own
// decoder, once it exists, takes the slot back at start-up.
#include <cstdint>
#include <cstring>

typedef char* (*glWrapper)(char* p, char* end);
typedef void (*Proc)(void);

// Exported by the render server program.
extern glWrapper glWrappers[];
extern int needswap;
char* exchangeVisualFormats(char* p, char* end);

namespace {

constexpr int kQVCommand = 1465;
constexpr uint32_t kExchangeFormats = 2;

// The request identifier, a word read over, then the request's payload.
char* visualExchange(char* p, char* end) {
  if (end - p < 8) return nullptr;
  uint32_t id;
  std::memcpy(&id, p, 4);
  if (needswap != 0) id = __builtin_bswap32(id);
  p += 8;
  return id == kExchangeFormats ? exchangeVisualFormats(p, end) : p;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Overload(Proc*, Proc*) {
  glWrappers[kQVCommand] = &visualExchange;
  return 0;
}
