// Checks a build of the library against the golden vectors: every case runs
// through the host entries Forward and Backward, and through the inner steps
// composed as the entries compose them, and every result must have the bits
// in the file. A NaN that arithmetic produced need only be a NaN: its sign
// and payload belong to the processor. Inputs that must come back unchanged
// are compared bit for bit, NaN payloads included.
// With --x87-precision 53 or 64 the check runs on a new thread whose x87
// precision control is set to that many bits first: the results must not
// depend on it (hosts start their threads at 53 bits on 64-bit Windows,
// mingw's start-up code at 64).
// With --allowed-differences FILE the results FILE lists may have the other
// bits it gives, and must have them (the Windows build's exp, see
// tests/windows/exp_last_bit.txt).
// Usage: sarvetku_golden_check [--x87-precision BITS] [--allowed-differences FILE]
//                              VECTORS_FILE
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "golden_format.h"
#include "reference_composition.h"
#ifdef SARVETKU_GOLDEN_EVERY_TARGET
#include "support/highway_targets.h"
#endif

namespace {

using sarvetku_test::Case;

// A result that may differ from the file, and only to these bits.
struct AllowedDifference {
    std::string name, field;
    std::size_t index = 0;
    std::uint64_t expected = 0, actual = 0;
    int seen = 0;  // roads on which it was met
};

class Checker {
public:
    explicit Checker(std::vector<AllowedDifference> allowed) : allowed_(std::move(allowed)) {}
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
    std::size_t allowedSeen() const {
        std::size_t seen = 0;
        for (const AllowedDifference &a : allowed_) {
            seen += static_cast<std::size_t>(a.seen);
        }
        return seen;
    }
    // Every allowed difference must show on both roads: a list that no
    // longer matches the build is stale.
    void requireEveryAllowedDifference() {
        for (const AllowedDifference &a : allowed_) {
            if (a.seen != 2) {
                ++mismatches_;
                std::fprintf(stderr, "ALLOWED DIFFERENCE NOT MET %s %s[%zu] (%d of 2 roads)\n",
                             a.name.c_str(), a.field.c_str(), a.index, a.seen);
            }
        }
    }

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
            if (!same && !allowed(c, field, i, expected[i], actual[i])) {
                report(c, road, field, "bits differ", i, expected[i], actual[i]);
            }
        }
    }
    bool allowed(const Case &c, const char *field, std::size_t index, double expected,
                 double actual) {
        for (AllowedDifference &a : allowed_) {
            if (a.name == c.name && a.field == field && a.index == index &&
                a.expected == sarvetku_test::bitsOf(expected) && a.actual == sarvetku_test::bitsOf(actual)) {
                ++a.seen;
                return true;
            }
        }
        return false;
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
    std::vector<AllowedDifference> allowed_;
    std::size_t values_ = 0;
    std::size_t mismatches_ = 0;
};

// The list of allowed differences: '#' comments, then lines
// "case field index argument expected-bits actual-bits" (bits in hex).
bool readAllowedDifferences(const char *path, std::vector<AllowedDifference> &allowed) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        AllowedDifference a;
        std::string argument;
        if (!(fields >> a.name >> a.field >> a.index >> argument >> std::hex >> a.expected >>
              a.actual)) {
            std::cerr << path << ": cannot read the line \"" << line << "\"\n";
            return false;
        }
        allowed.push_back(a);
    }
    return true;
}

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

// Runs every case of the file; 0 when all agree, 1 on a difference, 2 when
// the file cannot be read.
int checkFile(const char *path, const std::vector<AllowedDifference> &allowed) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        return 2;
    }
    Checker check(allowed);
    Case c;
    std::string error;
    std::size_t cases = 0;
    while (sarvetku_test::read(in, c, error)) {
        checkCase(c, check);
        ++cases;
    }
    if (!error.empty() || cases == 0) {
        std::cerr << path << ": " << (error.empty() ? "no cases" : error) << "\n";
        return 2;
    }
    check.requireEveryAllowedDifference();
    std::printf("golden vectors: %zu cases, %zu values compared, %zu mismatches", cases,
                check.values(), check.mismatches());
    if (!allowed.empty()) {
        std::printf(", %zu allowed differences met", check.allowedSeen());
    }
    std::printf("\n");
    return check.mismatches() == 0 ? 0 : 1;
}

#if defined(__GNUC__) && defined(__x86_64__)
// Sets the precision control of this thread's x87 unit to `bits` (53 or 64)
// and returns the precision it reads back (-1: another one).
int setX87Precision(int bits) {
    const unsigned short field = bits == 53 ? 0x200 : 0x300;
    unsigned short word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    word = static_cast<unsigned short>((word & ~0x300) | field);
    __asm__ volatile("fldcw %0" : : "m"(word));
    __asm__ volatile("fnstcw %0" : "=m"(word));
    switch (word & 0x300) {
    case 0x200: return 53;
    case 0x300: return 64;
    default: return -1;
    }
}

int checkFileOnThreadAtX87Precision(const char *path,
                                    const std::vector<AllowedDifference> &allowed, int bits) {
    int status = 2;
    std::thread worker([&] {
        const int set = setX87Precision(bits);
        if (set != bits) {
            std::fprintf(stderr, "could not set the x87 precision to %d bits\n", bits);
            return;
        }
        std::printf("checking on a thread at x87 precision %d bits\n", set);
        status = checkFile(path, allowed);
    });
    worker.join();
    return status;
}
#endif

#ifdef SARVETKU_GOLDEN_EVERY_TARGET
// The whole file once per Highway target this CPU runs, the library's
// dispatch forced onto each in turn.
int checkFileOnEveryTarget(const char *path, const std::vector<AllowedDifference> &allowed) {
    int status = 0;
    for (int64_t target : sarvetku_test::runnableTargets()) {
        sarvetku_test::OnlyTarget only(target);
        std::printf("%-8s ", hwy::TargetName(target));
        std::fflush(stdout);
        status = std::max(status, checkFile(path, allowed));
    }
    return status;
}
#endif

int usage(const char *program, bool asked) {
    (asked ? std::cout : std::cerr)
        << "usage: " << program
        << " [--x87-precision 53|64 | --every-target] [--allowed-differences FILE] VECTORS_FILE\n"
        << "Runs every golden case through Forward, Backward and the inner steps\n"
        << "and compares the bits of every result; exits 1 on any difference.\n"
        << "--x87-precision        run the check on a new thread whose x87 precision\n"
        << "                       control is set to that many bits (x86-64 only)\n"
        << "--every-target         run the check once per Highway target this CPU runs\n"
        << "                       (builds that link Highway's run time only)\n"
        << "--allowed-differences  results that may have other bits, as FILE lists them\n"
        << "                       (each must then differ, as listed, on both roads)\n";
    return asked ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    int precision = 0;
    bool everyTarget = false;
    std::vector<AllowedDifference> allowed;
    int at = 1;
    for (; at + 1 < argc; at += 2) {
        const std::string option = argv[at], value = argv[at + 1];
        if (option == "--every-target") {
            everyTarget = true;
            --at;  // takes no value
        } else if (option == "--x87-precision") {
            if (value != "53" && value != "64") {
                std::cerr << "--x87-precision takes 53 or 64, not " << value << "\n";
                return 2;
            }
            precision = std::stoi(value);
        } else if (option == "--allowed-differences") {
            if (!readAllowedDifferences(argv[at + 1], allowed)) {
                return 2;
            }
        } else {
            break;
        }
    }
    if (argc == 2 && std::string(argv[1]) == "--help") {
        return usage(argv[0], true);
    }
    if (at != argc - 1 || argv[at][0] == '-') {
        return usage(argv[0], false);
    }
    if (everyTarget) {
#ifdef SARVETKU_GOLDEN_EVERY_TARGET
        return checkFileOnEveryTarget(argv[at], allowed);
#else
        std::cerr << "--every-target: this build does not link Highway's run time\n";
        return 2;
#endif
    }
    if (precision == 0) {
        return checkFile(argv[at], allowed);
    }
#if defined(__GNUC__) && defined(__x86_64__)
    return checkFileOnThreadAtX87Precision(argv[at], allowed, precision);
#else
    std::cerr << "--x87-precision: this processor has no x87 unit\n";
    return 2;
#endif
}
