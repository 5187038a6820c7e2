// Turns a fuzzer's bytes into sizes and doubles. Each double starts with a
// tag byte: below 64 it picks one of the values where IEEE arithmetic has its
// corners (signed zeros, subnormals, the extremes, infinities, NaNs of both
// signs), from 64 to 191 a probability-like k/128, from 192 up the next eight
// bytes are the double's own bits. Bytes past the end read as zero, so every
// input, however short, decodes to a complete call.
#ifndef SARVETKU_FUZZ_INPUT_H
#define SARVETKU_FUZZ_INPUT_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace sarvetku_test {

class FuzzInput {
public:
    FuzzInput(const uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }

    // A size in [low, high], both ends included.
    int32_t size(int32_t low, int32_t high) {
        return low + static_cast<int32_t>(byte() % static_cast<uint32_t>(high - low + 1));
    }

    // An index in [0, count), for count >= 1.
    int32_t index(int32_t count) { return static_cast<int32_t>(byte() % count); }

    double value() {
        const uint8_t tag = byte();
        if (tag < 64) {
            return special(tag);
        }
        if (tag < 192) {
            return (tag - 63) / 128.0;
        }
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) {
            bits |= static_cast<uint64_t>(byte()) << (8 * i);
        }
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // A weight in [0, 15] for the stochastic fills.
    int32_t weight() { return byte() % 16; }

private:
    static double special(uint8_t tag) {
        using limits = std::numeric_limits<double>;
        const double table[] = {
            0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 0.1, 0.9,
            0.2, 0.8, 0.3, 0.25, 1e-300, 1e300, 1e-10, 1e10,
            limits::min(), -limits::min(), limits::denorm_min(), -limits::denorm_min(),
            limits::max(), -limits::max(), limits::infinity(), -limits::infinity(),
            limits::quiet_NaN(), -limits::quiet_NaN(), 709.78, -745.2,
            4.0, 1.0 / 3.0, 0x1.fffffffffffffp-1, 0x1.0000000000001p0,
        };
        constexpr std::size_t count = sizeof table / sizeof table[0];
        return table[tag % count];
    }

    const uint8_t *data_;
    std::size_t size_;
    std::size_t offset_ = 0;
};

}  // namespace sarvetku_test

#endif
