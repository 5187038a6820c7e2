// The bits of a double, for comparisons where -0.0, a NaN's payload and the
// last bit matter. Free of GoogleTest, so that the fuzz targets and the
// golden-vector programs use the same definitions as the tests.
#ifndef SARVETKU_TESTS_SUPPORT_BITS_H
#define SARVETKU_TESTS_SUPPORT_BITS_H

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

namespace sarvetku_test {

inline std::uint64_t bitsOf(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

inline double fromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// The same 64 bits: -0.0 differs from +0.0, and two NaNs must share sign and
// payload (as a value that is only copied must).
inline bool identicalBits(double a, double b) { return bitsOf(a) == bitsOf(b); }

// The same double, or both NaN: the sign and payload of a NaN made by
// arithmetic are the processor's.
inline bool sameResult(double a, double b) {
    return identicalBits(a, b) || (std::isnan(a) && std::isnan(b));
}

// The double in hexadecimal notation and its bit pattern, for messages.
inline std::string hex(double x) {
    std::ostringstream out;
    out << std::hexfloat << x << " (0x" << std::hex << bitsOf(x) << ")";
    return out.str();
}

}  // namespace sarvetku_test

#endif
