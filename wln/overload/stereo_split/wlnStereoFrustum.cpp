// Frustum analysis of a projection matrix and the stereo shift that follows
// from it.
#include <cmath>

#include "wlnStereo.h"

int getFrustumFromMatrix(const double* m, wlnStereoInfo* info) {
    info->valid = 0;
    // Orthographic, or a perspective row that no frustum produces.
    if (m[10] == 1.0 || m[10] == -1.0) return 0;
    if (m[3] == 0.0 && m[7] == 0.0 && m[11] == 0.0) return 0;
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(m[i])) return 0;
    }
    const double nearDistance = m[14] / (m[10] - 1.0);
    const double farDistance = m[14] / (m[10] + 1.0);
    const double width = 2.0 * nearDistance / m[0];
    // Only a frustum in front of the eye with some depth and width gives a shift
    // that is a number; anything else is left to render as it is.
    if (!std::isfinite(nearDistance) || !std::isfinite(farDistance) || !std::isfinite(width) || !(nearDistance > 0.0) ||
        !(farDistance > nearDistance) || !(width > 0.0)) {
        return 0;
    }
    const double p = protuberance;
    const double focal = p > 0.001 ? nearDistance + p * (farDistance - nearDistance) : nearDistance;
    const double sep = separationEnv ? static_cast<double>(separation) : focal / 30.0;
    info->protuberance = p;
    info->nearDistance = nearDistance;
    info->farDistance = farDistance;
    info->width = width;
    info->focal = focal;
    info->separation = sep;
    info->shift = sep * 0.5 * (nearDistance / focal) / width;
    info->valid = 1;
    return 1;
}
