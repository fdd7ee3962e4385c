// The split key test, run by a sender and a farend at the same time on a fresh
// data connection. Each side sends its key with every other character replaced
// by a filler byte (the sender shows the even positions, the farend the odd ones)
// and a NUL, then checks the half that the peer showed against its own key.
// Neither side ever sends its whole key, and no message shows any part of it.
//
// Hardest part: the share arrives as a stream. The reader collects until the NUL
// and the full length or until the time-out, so a split delivery passes and a
// silent peer fails; the comparison takes the same time wherever a difference is.
#pragma once

#include <cstddef>
#include <string>

namespace pxs {

// Replaces the characters that this side keeps hidden.
inline constexpr char kKeyFiller = '*';

enum KeySide { KEY_SENDER_SIDE = 0, KEY_FAREND_SIDE = 1 };

enum KeyTestResult { KEYS_MATCH = 0, KEYS_DIFFERENT_LENGTH = 1, KEYS_DO_NOT_MATCH = 2, KEYS_NO_SHARE = 3 };

// The share this side sends, without its NUL.
std::string keyShare(const char* key, KeySide side);

// Checks the received bytes (the peer's share and its NUL) against the own key.
KeyTestResult checkKeyShare(const char* key, KeySide side, const char* received, std::size_t length);

// Sends the share and checks the peer's on a connected descriptor; waits at most
// timeoutMs for the share. Prints the outcome at verbosity 1, never the key.
KeyTestResult runKeyTest(int fd, const char* key, KeySide side, int timeoutMs);

}  // namespace pxs
