// The parts of the launcher natives that need no Java VM: text from the wire
// made fit for Java, the dashboard display's name, display comparison and
// temporary names. Kept apart so that they are tested in every build.
#pragma once

#include <cstddef>
#include <string>

namespace jnisock {

// UTF-16 for bytes that claim to be UTF-8: every malformed, overlong or
// surrogate sequence becomes U+FFFD, so that whatever a peer sends reaches
// Java as a valid string.
std::u16string utf16FromBytes(const char* data, size_t size);

// UTF-8 for UTF-16 text from Java; an unpaired surrogate becomes U+FFFD. A
// NUL character stays a zero byte (Java's own modified form would not).
std::string utf8FromUtf16(const char16_t* text, size_t size);

// Fills buf with the X display of the dashboard: PXS_ORIGINAL_DISPLAY from its
// sixth character on when PXS_DASHBOARD_DISPLAY is set, DISPLAY otherwise.
// 0 on success; when the name with its NUL does not fit, nothing is copied and
// the size needed is returned.
size_t getDashDisplay(char* buf, size_t size);

// True when both texts name the same host and the same display ("host:d.s";
// no ':' means display "0.0"; a text of 512 characters or more counts as empty).
bool isSameDisplay(const char* application, const char* local);

// A fresh name in the temporary directory; nothing is created. Empty on failure.
std::string tempName();

}  // namespace jnisock
