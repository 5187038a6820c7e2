// The modelling layer's random numbers: xoshiro256** (Blackman and Vigna),
// seeded through splitmix64, with uniform doubles from the top 53 bits.
// Fixed integer arithmetic, so every platform draws the same bits.
#ifndef SARVETKU_MODELS_SIMULATION_RANDOM_STREAM_H
#define SARVETKU_MODELS_SIMULATION_RANDOM_STREAM_H

#include <cstdint>

namespace sarvetku::models {

class RandomStream {
public:
    explicit RandomStream(uint64_t seed) {
        uint64_t x = seed;
        for (uint64_t &word : state_) {
            word = splitMix64(x);
        }
    }

    uint64_t next() {
        const uint64_t result = rotl(state_[1] * 5, 7) * 9;
        const uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = rotl(state_[3], 45);
        return result;
    }

    // Uniform on [0, 1): multiples of 2^-53.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    // Uniform integer in [0, bound), bound >= 1 (Lemire's unbiased method
    // would need 128-bit products; rejection keeps it portable).
    uint64_t below(uint64_t bound) {
        const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
        uint64_t value = next();
        while (value >= limit) {
            value = next();
        }
        return value % bound;
    }

    // Advances by 2^128 draws: streams that never overlap in practice.
    void jump() {
        static const uint64_t kJump[] = {0x180ec6d33cfd0aba, 0xd5a61266f0c9392c,
                                         0xa9582618e03fc9aa, 0x39abdc4529b1661c};
        uint64_t s[4] = {0, 0, 0, 0};
        for (uint64_t word : kJump) {
            for (int b = 0; b < 64; ++b) {
                if (word & (uint64_t{1} << b)) {
                    for (int i = 0; i < 4; ++i) {
                        s[i] ^= state_[i];
                    }
                }
                next();
            }
        }
        for (int i = 0; i < 4; ++i) {
            state_[i] = s[i];
        }
    }

private:
    static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

    static uint64_t splitMix64(uint64_t &x) {
        uint64_t z = (x += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }

    uint64_t state_[4];
};

}  // namespace sarvetku::models

#endif
