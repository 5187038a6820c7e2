// Checks a build of the library against the golden vectors: every case runs
// through the host entries Forward and Backward, and through the inner steps
// composed as the entries compose them, and every result must have the bits
// in the file. A NaN that arithmetic produced need only be a NaN: its sign
// and payload belong to the processor. Inputs that must come back unchanged
// are compared bit for bit, NaN payloads included.
// Usage: sarvetku_golden_check VECTORS_FILE
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "golden_format.h"
#include "reference_composition.h"

namespace {

using sarvetku_test::Case;

class Checker {
public:
    // Results: equal bits, or both NaN.
    void result(const Case &c, const char *road, const char *field,
                const std::vector<double> &expected, const std::vector<double> &actual) {
        compare(c, road, field, expected, actual, false);
    }
    // Copies: equal bits, NaN payloads included.
    void copy(const Case &c, const char *road, const char *field,
              const std::vector<double> &expected, const std::vector<double> &actual) {
        compare(c, road, field, expected, actual, true);
    }
    std::size_t values() const { return values_; }
    std::size_t mismatches() const { return mismatches_; }

private:
    void compare(const Case &c, const char *road, const char *field,
                 const std::vector<double> &expected, const std::vector<double> &actual,
                 bool exactNaN) {
        if (expected.size() != actual.size()) {
            report(c, road, field, "size differs", 0, 0.0, 0.0);
            return;
        }
        for (std::size_t i = 0; i < expected.size(); ++i) {
            ++values_;
            const bool same = exactNaN ? sarvetku_test::identicalBits(expected[i], actual[i])
                                       : sarvetku_test::sameResult(expected[i], actual[i]);
            if (!same) {
                report(c, road, field, "bits differ", i, expected[i], actual[i]);
            }
        }
    }
    void report(const Case &c, const char *road, const char *field, const char *what,
                std::size_t index, double expected, double actual) {
        ++mismatches_;
        if (mismatches_ > 50) {
            return;
        }
        std::fprintf(stderr,
                     "MISMATCH %s (n=%d K=%d P=%d) %s %s[%zu]: %s, expected %016llx (%.17g), "
                     "got %016llx (%.17g)\n",
                     c.name.c_str(), c.n, c.K, c.P, road, field, index, what,
                     static_cast<unsigned long long>(sarvetku_test::bitsOf(expected)), expected,
                     static_cast<unsigned long long>(sarvetku_test::bitsOf(actual)), actual);
    }
    std::size_t values_ = 0;
    std::size_t mismatches_ = 0;
};

// F enters holding NaN: its content on entry must not matter.
std::vector<double> junk(std::size_t count) {
    return std::vector<double>(count, std::numeric_limits<double>::quiet_NaN());
}

void checkForward(const Case &c, const char *road, const sarvetku_reference::ForwardArrays &a,
                  Checker &check) {
    check.copy(c, road, "Phi", c.Phi, a.Phi);
    check.copy(c, road, "ParamB", c.ParamB, a.ParamB);
    check.result(c, road, "F", c.F, a.F);
    check.result(c, road, "InvScale", c.InvScale, a.InvScale);
    check.result(c, road, "InvScaleB", c.InvScaleB, a.InvScaleB);
    check.result(c, road, "Init", c.InitOut, a.Init);
    check.result(c, road, "Pi", c.PiOut, a.Pi);
}

void checkBackward(const Case &c, const char *road, const std::vector<double> &F,
                   const sarvetku_reference::BackwardArrays &a, Checker &check) {
    check.copy(c, road, "F", F, a.F);
    check.copy(c, road, "Pi", c.Pi, a.Pi);
    check.result(c, road, "Tau", c.Tau, a.Tau);
    check.result(c, road, "G", c.G, a.G);
}

void checkCase(const Case &c, Checker &check) {
    int32_t n = c.n, K = c.K, P = c.P;
    sarvetku_reference::ForwardArrays host{c.Phi, c.Init, c.Pi, c.ParamB, junk(c.F.size()),
                                           junk(c.n), junk(c.n)};
    Forward(host.Phi.data(), host.Init.data(), host.Pi.data(), host.ParamB.data(), &n, &K, &P,
            host.F.data(), host.InvScale.data(), host.InvScaleB.data());
    checkForward(c, "Forward", host, check);

    sarvetku_reference::ForwardArrays inner{c.Phi, c.Init, c.Pi, c.ParamB, junk(c.F.size()),
                                            junk(c.n), junk(c.n)};
    sarvetku_reference::forwardByInnerSteps(inner, c.n, c.K, c.P);
    checkForward(c, "inner steps", inner, check);

    // Backward smooths the expected F under the Pi that Forward was passed.
    const std::vector<double> prefill(c.F.size(), sarvetku_test::kBackwardPrefill);
    sarvetku_reference::BackwardArrays hostB{c.F, c.Pi, prefill, prefill};
    Backward(hostB.F.data(), hostB.Pi.data(), &n, &K, hostB.Tau.data(), hostB.G.data());
    checkBackward(c, "Backward", c.F, hostB, check);

    sarvetku_reference::BackwardArrays innerB{c.F, c.Pi, prefill, prefill};
    sarvetku_reference::backwardByInnerSteps(innerB, c.n, c.K);
    checkBackward(c, "inner steps", c.F, innerB, check);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: " << argv[0] << " VECTORS_FILE\n"
                  << "Runs every golden case through Forward, Backward and the inner steps\n"
                  << "and compares the bits of every result; exits 1 on any difference.\n";
        return argc == 2 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    Checker check;
    Case c;
    std::string error;
    std::size_t cases = 0;
    while (sarvetku_test::read(in, c, error)) {
        checkCase(c, check);
        ++cases;
    }
    if (!error.empty() || cases == 0) {
        std::cerr << argv[1] << ": " << (error.empty() ? "no cases" : error) << "\n";
        return 2;
    }
    std::printf("golden vectors: %zu cases, %zu values compared, %zu mismatches\n", cases,
                check.values(), check.mismatches());
    return check.mismatches() == 0 ? 0 : 1;
}
