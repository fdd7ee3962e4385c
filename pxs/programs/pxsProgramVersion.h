// Build identification that both programs print in their banners.
#pragma once

namespace pxs {

inline constexpr const char* kBuildNumber = "1.4.0.491";
inline constexpr const char* kVersion = "KEL 1.4.0-2";
inline constexpr const char* kWordSize = sizeof(void*) == 8 ? "64" : "32";

}  // namespace pxs
