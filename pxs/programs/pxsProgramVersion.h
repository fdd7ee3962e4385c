// Build identification that both programs print in their banners.
#pragma once

#include "kelVersion.h"

namespace pxs {

inline constexpr const char* kBuildNumber = KEL_BUILD_NUMBER;
inline constexpr const char* kVersion = "KEL " KEL_RELEASE;
inline constexpr const char* kWordSize = sizeof(void*) == 8 ? "64" : "32";

}  // namespace pxs
