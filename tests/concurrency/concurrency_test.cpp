// Eight threads, each with arrays of its own and its own n and K, run Forward
// then Backward (on the Pi that Forward leaves, as a host does) many times at
// once; every result must have the bits of the same calls made serially.
// Built with ThreadSanitizer by scripts/test-reliability.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "support/bit_stream.h"
#include "sarvetku.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRepetitions = 100;

struct Arrays {
    int32_t n, K, P;
    std::vector<double> Phi, Init, Pi, ParamB, F, InvScale, InvScaleB, Tau, G;

    bool operator==(const Arrays &o) const {
        auto same = [](const std::vector<double> &a, const std::vector<double> &b) {
            return a.size() == b.size() &&
                   (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
        };
        return same(Phi, o.Phi) && same(Init, o.Init) && same(Pi, o.Pi) &&
               same(ParamB, o.ParamB) && same(F, o.F) && same(InvScale, o.InvScale) &&
               same(InvScaleB, o.InvScaleB) && same(Tau, o.Tau) && same(G, o.G);
    }
};

// The inputs of thread `index`: n from 150 to 1,200, K from 1 to 8.
Arrays inputsFor(int index) {
    sarvetku_test::BitStream stream(1000 + index);
    Arrays a;
    a.n = 150 + 150 * index;
    a.K = 1 + index;
    a.P = std::max(4, a.K + 1) + index % 3;
    const std::size_t nK = static_cast<std::size_t>(a.n) * a.K;
    a.Phi.resize(nK);
    for (double &v : a.Phi) v = stream.positive();
    a.Init.assign(a.K, 1.0 / a.K);
    a.Pi.resize(static_cast<std::size_t>(a.K) * a.K);
    for (int32_t i = 0; i < a.K; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < a.K; ++j) sum += a.Pi[i + j * a.K] = stream.positive();
        for (int32_t j = 0; j < a.K; ++j) a.Pi[i + j * a.K] /= sum;
    }
    a.ParamB.resize(static_cast<std::size_t>(a.P) * a.K);
    for (double &v : a.ParamB) v = std::log(stream.positive());
    for (int32_t k = 0; k < a.K; ++k) a.ParamB[(a.P - 4) * a.K + k] = 0.5 + stream.positive();
    a.F.assign(nK, 0.0);
    a.InvScale.assign(a.n, 0.0);
    a.InvScaleB.assign(a.n, 0.0);
    a.Tau.assign(nK, 0.0);
    a.G.assign(nK, 0.0);
    return a;
}

void forwardThenBackward(Arrays &a) {
    Forward(a.Phi.data(), a.Init.data(), a.Pi.data(), a.ParamB.data(), &a.n, &a.K, &a.P,
            a.F.data(), a.InvScale.data(), a.InvScaleB.data());
    Backward(a.F.data(), a.Pi.data(), &a.n, &a.K, a.Tau.data(), a.G.data());
}

TEST(Concurrency, EightThreadsGiveTheBitsOfSerialCalls) {
    std::vector<Arrays> serial;
    for (int i = 0; i < kThreads; ++i) {
        serial.push_back(inputsFor(i));
        forwardThenBackward(serial.back());
    }

    std::atomic<int> ready{0};
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const Arrays inputs = inputsFor(i);
            // Start together, so that the calls overlap.
            ready.fetch_add(1);
            while (ready.load() < kThreads) std::this_thread::yield();
            for (int r = 0; r < kRepetitions; ++r) {
                Arrays a = inputs;
                forwardThenBackward(a);
                if (!(a == serial[i])) ++mismatches[i];
            }
        });
    }
    for (std::thread &t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(mismatches[i], 0) << "thread " << i << " (n = " << serial[i].n
                                    << ", K = " << serial[i].K << ")";
    }
    // The serial results are real results, not a shared failure.
    for (const Arrays &a : serial) {
        for (double v : a.Tau) ASSERT_TRUE(std::isfinite(v));
    }
}

}  // namespace
