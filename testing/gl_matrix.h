// Column-major 4x4 matrices as GL keeps them, for tests that compute what a
// projection or modelview matrix must be: the identity, products, the
// matrices glOrtho and glFrustum make, and the transpose.
#pragma once

#include <array>

namespace glmatrix {

using Matrix = std::array<double, 16>;  // column-major

inline Matrix identity() {
    Matrix m{};
    m[0] = m[5] = m[10] = m[15] = 1;
    return m;
}

// a * b, summed in long double so that expected values do not drift.
inline Matrix multiply(const Matrix& a, const Matrix& b) {
    Matrix r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            long double s = 0;
            for (int k = 0; k < 4; ++k)
                s += static_cast<long double>(a[k * 4 + row]) * b[c * 4 + k];
            r[c * 4 + row] = static_cast<double>(s);
        }
    }
    return r;
}

// glOrtho(l, r, b, t, n, f).
inline Matrix ortho(double l, double r, double b, double t, double n, double f) {
    Matrix m = identity();
    m[0] = 2 / (r - l);
    m[5] = 2 / (t - b);
    m[10] = -2 / (f - n);
    m[12] = -(r + l) / (r - l);
    m[13] = -(t + b) / (t - b);
    m[14] = -(f + n) / (f - n);
    return m;
}

// glFrustum(l, r, b, t, n, f).
inline Matrix frustum(double l, double r, double b, double t, double n, double f) {
    Matrix m{};
    m[0] = 2 * n / (r - l);
    m[5] = 2 * n / (t - b);
    m[8] = (r + l) / (r - l);
    m[9] = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1;
    m[14] = -2 * f * n / (f - n);
    return m;
}

inline Matrix transpose(const Matrix& m) {
    Matrix t{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            t[i * 4 + j] = m[j * 4 + i];
    }
    return t;
}

}  // namespace glmatrix
