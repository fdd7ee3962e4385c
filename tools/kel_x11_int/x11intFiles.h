// The files of kel_x11_int in /tmp: its Unix socket and its pid file, one pair
// per user and display. The display name becomes part of the file names only
// through safeDisplayName, so that no display argument can point them
// elsewhere.
#pragma once

#include <string>
#include <sys/types.h>

namespace x11int {

// Longest display part of a file name.
constexpr size_t kMaxDisplayPart = 64;

// The display name with every character other than letters, digits, '.', ':',
// '-' and '_' replaced by '_', cut to kMaxDisplayPart characters.
std::string safeDisplayName(const char* display);

std::string socketPath(uid_t uid, const std::string& safeDisplay);
std::string pidPath(uid_t uid, const std::string& safeDisplay);

// Whether an instance answers on the socket path.
bool instanceAnswers(const std::string& path);

// A listening-ready Unix socket bound at path with mode 0600; -1 on failure.
int bindPrivateSocket(const std::string& path);

// Writes the pid in decimal and its NUL. The file is not followed when it is a
// link, must belong to this user, and ends with mode 0600.
bool writePidFile(const std::string& path, pid_t pid);

}  // namespace x11int
