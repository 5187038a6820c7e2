// exp(x) in double-double arithmetic: x = k ln 2 + r with |r| <= ln 2 / 2,
// exp(r) by its Taylor series to 2^-120, then one rounding to the nearest
// double of 2^k exp(r), subnormal results included. Only +, -, *, / on
// doubles (products split by Dekker's method, as no fused multiply-add may
// be used): no x87 instruction, no control word read or set.
#include <cstdint>
#include <cstring>

#include "likelihood/exponential.h"

namespace sarvetku {
namespace {

// A value hi + lo with |lo| <= half an ulp of hi.
struct DoubleDouble {
    double hi;
    double lo;
};

DoubleDouble twoSum(double a, double b) {
    const double sum = a + b;
    const double bPart = sum - a;
    return {sum, (a - (sum - bPart)) + (b - bPart)};
}

// |a| >= |b|, or a == 0.
DoubleDouble fastTwoSum(double a, double b) {
    const double sum = a + b;
    return {sum, b - (sum - a)};
}

// a == high + low, each half with at most 26 significant bits.
void split(double a, double &high, double &low) {
    const double scaled = 134217729.0 * a;  // 2^27 + 1
    high = scaled - (scaled - a);
    low = a - high;
}

// a * b exactly, as the rounded product and its error.
DoubleDouble twoProduct(double a, double b) {
    const double product = a * b;
    double aHigh, aLow, bHigh, bLow;
    split(a, aHigh, aLow);
    split(b, bHigh, bLow);
    const double error = ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
    return {product, error};
}

DoubleDouble multiply(DoubleDouble a, DoubleDouble b) {
    DoubleDouble p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo);
}

// a / d for a small whole number d.
DoubleDouble divide(DoubleDouble a, double d) {
    const double q1 = a.hi / d;
    const DoubleDouble back = twoProduct(q1, d);
    const double remainder = ((a.hi - back.hi) - back.lo) + a.lo;
    return fastTwoSum(q1, remainder / d);
}

DoubleDouble onePlus(DoubleDouble a) {
    DoubleDouble sum = twoSum(1.0, a.hi);
    sum.lo += a.lo;
    return fastTwoSum(sum.hi, sum.lo);
}

// 2^e for -1022 <= e <= 1023.
double powerOfTwo(int e) {
    const std::uint64_t bits = static_cast<std::uint64_t>(e + 1023) << 52;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

bool isInfinite(double x) {
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & 0x7fffffffffffffffULL) == 0x7ff0000000000000ULL;
}

// ln 2 = kLn2High + kLn2Mid + kLn2Low to about 2^-160; kLn2High has 42
// significant bits, so k * kLn2High is exact for |k| < 2^11. (Derived from
// ln 2 to 80 digits, rounded step by step.)
constexpr double kLn2High = 0x1.62e42fefa3800p-1;
constexpr double kLn2Mid = 0x1.ef35793c76730p-45;
constexpr double kLn2Low = 0x1.f97b57a079a19p-103;
constexpr double kInverseLn2 = 0x1.71547652b82fep+0;
constexpr double kRoundingShifter = 0x1.8p52;  // adding it rounds to a whole number
// exp(x) for x above the first overflows, below the last rounds to +0.0.
constexpr double kOverflowAbove = 709.79;
constexpr double kZeroBelow = -746.0;
// Taylor terms of exp(r), |r| <= 0.35: the first one left out is below 2^-120.
constexpr int kTerms = 24;

// x - k ln 2 as a double-double; x - k * kLn2High is exact (Sterbenz).
DoubleDouble reduce(double x, double k) {
    const double head = x - k * kLn2High;
    const DoubleDouble mid = twoProduct(k, kLn2Mid);
    DoubleDouble r = twoSum(head, -mid.hi);
    r.lo += -mid.lo - k * kLn2Low;
    return fastTwoSum(r.hi, r.lo);
}

// 1 + r (1 + r/2 (1 + r/3 (... (1 + r/kTerms)))).
DoubleDouble expOfReduced(DoubleDouble r) {
    DoubleDouble sum{1.0, 0.0};
    for (int term = kTerms; term >= 1; --term) {
        sum = onePlus(divide(multiply(r, sum), term));
    }
    return sum;
}

// 2^k * v rounded once, for k <= -1022, where every result is a whole
// multiple of 2^-1074 (subnormal, or in the first normal binade).
double scaleToSubnormal(DoubleDouble v, int k) {
    const double toUnits = powerOfTwo(k + 1074);
    const double high = v.hi * toUnits;  // exact: a power of two in range
    const double low = v.lo * toUnits;
    const double whole = (high + kRoundingShifter) - kRoundingShifter;
    const double fraction = (high - whole) + low;
    double units = whole;
    if (fraction > 0.5) {
        units += 1.0;
    } else if (fraction < -0.5) {
        units -= 1.0;
    }
    return units * 0x1p-1074;  // exact
}

}  // namespace

double ownExp(double x) {
    if (x != x) {
        return x + x;  // quiet NaN, payload kept
    }
    // Infinities give +inf and +0.0 exactly; finite arguments out of range
    // overflow or underflow as arithmetic does.
    if (x > kOverflowAbove) {
        return isInfinite(x) ? x : 0x1p1023 * 0x1p1023;
    }
    if (x < kZeroBelow) {
        return isInfinite(x) ? 0.0 : 0x1p-1000 * 0x1p-1000;
    }
    const double k = (x * kInverseLn2 + kRoundingShifter) - kRoundingShifter;
    const DoubleDouble v = expOfReduced(reduce(x, k));
    const int scale = static_cast<int>(k);
    if (scale <= -1022) {
        return scaleToSubnormal(v, scale);
    }
    if (scale == 1024) {
        return v.hi * powerOfTwo(1023) * 2.0;
    }
    return v.hi * powerOfTwo(scale);  // v.hi is v rounded to nearest
}

}  // namespace sarvetku
