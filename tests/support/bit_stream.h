// splitmix64: a fixed, portable stream of 64-bit values, so that seeded test
// inputs are the same on every platform and every run.
#ifndef SARVETKU_TESTS_SUPPORT_BIT_STREAM_H
#define SARVETKU_TESTS_SUPPORT_BIT_STREAM_H

#include <cstdint>

namespace sarvetku_test {

class BitStream {
public:
    explicit BitStream(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1) on a grid of 2^-53.
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uniform in (0, 1] on the same grid: never zero.
    double positive() { return static_cast<double>((next() >> 11) + 1) * 0x1.0p-53; }
    double between(double low, double high) { return low + (high - low) * unit(); }

private:
    uint64_t state_;
};

}  // namespace sarvetku_test

#endif
