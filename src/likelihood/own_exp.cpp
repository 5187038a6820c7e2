// exp(x) in double-double arithmetic: x = (64 k + j) ln 2 / 64 + r with
// |r| <= ln 2 / 128, exp(r) by its Taylor series, times 2^(j/64) from a
// table, then one rounding to the nearest double of 2^k 2^(j/64) exp(r),
// subnormal results included. Only +, -, *, / on doubles (products split by
// Dekker's method, as no fused multiply-add may be used): no x87
// instruction, no library call, no control word read or set.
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

DoubleDouble add(DoubleDouble a, DoubleDouble b) {
    DoubleDouble sum = twoSum(a.hi, b.hi);
    sum.lo += a.lo + b.lo;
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

// ln 2 / 64 = kStepHigh + kStepMid + kStepLow to about 2^-150; kStepHigh
// has 36 significant bits, so m * kStepHigh is exact for |m| < 2^17.
constexpr double kStepHigh = 0x1.62e42fefa0000p-7;
constexpr double kStepMid = 0x1.cf79abc9e3b3ap-46;
constexpr double kStepLow = -0x1.ff0342542fc33p-100;
constexpr double kInverseStep = 0x1.71547652b82fep+6;  // 64 / ln 2
constexpr double kRoundingShifter = 0x1.8p52;  // adding it rounds to a whole number
// exp(x) for x above the first overflows, below the last rounds to +0.0.
constexpr double kOverflowAbove = 709.79;
constexpr double kZeroBelow = -746.0;

// 2^(j/64), j = 0..63, as the nearest double and the nearest double of the
// rest (from 2^(j/64) to 70 digits).
constexpr DoubleDouble kPowersOfTwo[64] = {
    {0x1.0000000000000p+0, 0.0},
    {0x1.02c9a3e778061p+0, -0x1.19083535b085dp-56},
    {0x1.059b0d3158574p+0, 0x1.d73e2a475b465p-55},
    {0x1.0874518759bc8p+0, 0x1.186be4bb284ffp-57},
    {0x1.0b5586cf9890fp+0, 0x1.8a62e4adc610bp-54},
    {0x1.0e3ec32d3d1a2p+0, 0x1.03a1727c57b53p-59},
    {0x1.11301d0125b51p+0, -0x1.6c51039449b3ap-54},
    {0x1.1429aaea92de0p+0, -0x1.32fbf9af1369ep-54},
    {0x1.172b83c7d517bp+0, -0x1.19041b9d78a76p-55},
    {0x1.1a35beb6fcb75p+0, 0x1.e5b4c7b4968e4p-55},
    {0x1.1d4873168b9aap+0, 0x1.e016e00a2643cp-54},
    {0x1.2063b88628cd6p+0, 0x1.dc775814a8495p-55},
    {0x1.2387a6e756238p+0, 0x1.9b07eb6c70573p-54},
    {0x1.26b4565e27cddp+0, 0x1.2bd339940e9d9p-55},
    {0x1.29e9df51fdee1p+0, 0x1.612e8afad1255p-55},
    {0x1.2d285a6e4030bp+0, 0x1.0024754db41d5p-54},
    {0x1.306fe0a31b715p+0, 0x1.6f46ad23182e4p-55},
    {0x1.33c08b26416ffp+0, 0x1.32721843659a6p-54},
    {0x1.371a7373aa9cbp+0, -0x1.63aeabf42eae2p-54},
    {0x1.3a7db34e59ff7p+0, -0x1.5e436d661f5e3p-56},
    {0x1.3dea64c123422p+0, 0x1.ada0911f09ebcp-55},
    {0x1.4160a21f72e2ap+0, -0x1.ef3691c309278p-58},
    {0x1.44e086061892dp+0, 0x1.89b7a04ef80d0p-59},
    {0x1.486a2b5c13cd0p+0, 0x1.3c1a3b69062f0p-56},
    {0x1.4bfdad5362a27p+0, 0x1.d4397afec42e2p-56},
    {0x1.4f9b2769d2ca7p+0, -0x1.4b309d25957e3p-54},
    {0x1.5342b569d4f82p+0, -0x1.07abe1db13cadp-55},
    {0x1.56f4736b527dap+0, 0x1.9bb2c011d93adp-54},
    {0x1.5ab07dd485429p+0, 0x1.6324c054647adp-54},
    {0x1.5e76f15ad2148p+0, 0x1.ba6f93080e65ep-54},
    {0x1.6247eb03a5585p+0, -0x1.383c17e40b497p-54},
    {0x1.6623882552225p+0, -0x1.bb60987591c34p-54},
    {0x1.6a09e667f3bcdp+0, -0x1.bdd3413b26456p-54},
    {0x1.6dfb23c651a2fp+0, -0x1.bbe3a683c88abp-57},
    {0x1.71f75e8ec5f74p+0, -0x1.16e4786887a99p-55},
    {0x1.75feb564267c9p+0, -0x1.0245957316dd3p-54},
    {0x1.7a11473eb0187p+0, -0x1.41577ee04992fp-55},
    {0x1.7e2f336cf4e62p+0, 0x1.05d02ba15797ep-56},
    {0x1.82589994cce13p+0, -0x1.d4c1dd41532d8p-54},
    {0x1.868d99b4492edp+0, -0x1.fc6f89bd4f6bap-54},
    {0x1.8ace5422aa0dbp+0, 0x1.6e9f156864b27p-54},
    {0x1.8f1ae99157736p+0, 0x1.5cc13a2e3976cp-55},
    {0x1.93737b0cdc5e5p+0, -0x1.75fc781b57ebcp-57},
    {0x1.97d829fde4e50p+0, -0x1.d185b7c1b85d1p-54},
    {0x1.9c49182a3f090p+0, 0x1.c7c46b071f2bep-56},
    {0x1.a0c667b5de565p+0, -0x1.359495d1cd533p-54},
    {0x1.a5503b23e255dp+0, -0x1.d2f6edb8d41e1p-54},
    {0x1.a9e6b5579fdbfp+0, 0x1.0fac90ef7fd31p-54},
    {0x1.ae89f995ad3adp+0, 0x1.7a1cd345dcc81p-54},
    {0x1.b33a2b84f15fbp+0, -0x1.2805e3084d708p-57},
    {0x1.b7f76f2fb5e47p+0, -0x1.5584f7e54ac3bp-56},
    {0x1.bcc1e904bc1d2p+0, 0x1.23dd07a2d9e84p-55},
    {0x1.c199bdd85529cp+0, 0x1.11065895048ddp-55},
    {0x1.c67f12e57d14bp+0, 0x1.2884dff483cadp-54},
    {0x1.cb720dcef9069p+0, 0x1.503cbd1e949dbp-56},
    {0x1.d072d4a07897cp+0, -0x1.cbc3743797a9cp-54},
    {0x1.d5818dcfba487p+0, 0x1.2ed02d75b3707p-55},
    {0x1.da9e603db3285p+0, 0x1.c2300696db532p-54},
    {0x1.dfc97337b9b5fp+0, -0x1.1a5cd4f184b5cp-54},
    {0x1.e502ee78b3ff6p+0, 0x1.39e8980a9cc8fp-55},
    {0x1.ea4afa2a490dap+0, -0x1.e9c23179c2893p-54},
    {0x1.efa1bee615a27p+0, 0x1.dc7f486a4b6b0p-54},
    {0x1.f50765b6e4540p+0, 0x1.9d3e12dd8a18bp-54},
    {0x1.fa7c1819e90d8p+0, 0x1.74853f3a5931ep-55},
};

// 1/k!, k = 2..5, as double-doubles; 1/k!, k = 6..11, as doubles (each the
// nearest double, and the nearest double of the rest).
constexpr DoubleDouble kInverseFactorial2 = {0x1.0000000000000p-1, 0.0};
constexpr DoubleDouble kInverseFactorial3 = {0x1.5555555555555p-3, 0x1.5555555555555p-57};
constexpr DoubleDouble kInverseFactorial4 = {0x1.5555555555555p-5, 0x1.5555555555555p-59};
constexpr DoubleDouble kInverseFactorial5 = {0x1.1111111111111p-7, 0x1.1111111111111p-63};
constexpr double kInverseFactorialTail[6] = {
    0x1.6c16c16c16c17p-10, 0x1.a01a01a01a01ap-13, 0x1.a01a01a01a01ap-16,
    0x1.71de3a556c734p-19, 0x1.27e4fb7789f5cp-22, 0x1.ae64567f544e4p-26,
};

// x - m ln 2 / 64 as a double-double; x - m * kStepHigh is exact (Sterbenz).
DoubleDouble reduce(double x, double m) {
    const double head = x - m * kStepHigh;
    const DoubleDouble mid = twoProduct(m, kStepMid);
    DoubleDouble r = twoSum(head, -mid.hi);
    r.lo += -mid.lo - m * kStepLow;
    return fastTwoSum(r.hi, r.lo);
}

// exp(r) for |r| <= ln 2 / 128 by its Taylor series to r^11 / 11!; the first
// term left out is below 2^-118. Terms 6 to 11 are below 2^-54 and are summed
// in doubles, the rest in double-doubles.
DoubleDouble expOfReduced(DoubleDouble r) {
    double tail = kInverseFactorialTail[5];
    for (int k = 4; k >= 0; --k) {
        tail = kInverseFactorialTail[k] + r.hi * tail;
    }
    DoubleDouble sum = add(kInverseFactorial5, multiply(r, DoubleDouble{tail, 0.0}));
    sum = add(kInverseFactorial4, multiply(r, sum));
    sum = add(kInverseFactorial3, multiply(r, sum));
    sum = add(kInverseFactorial2, multiply(r, sum));
    sum = add(DoubleDouble{1.0, 0.0}, multiply(r, sum));
    return add(DoubleDouble{1.0, 0.0}, multiply(r, sum));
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
    // x = (64 k + j) ln 2 / 64 + r, |r| <= ln 2 / 128: exp(x) = 2^k 2^(j/64) exp(r).
    const double m = (x * kInverseStep + kRoundingShifter) - kRoundingShifter;
    const int steps = static_cast<int>(m);
    const int j = steps & 63;
    const int k = (steps - j) / 64;
    const DoubleDouble v = multiply(kPowersOfTwo[j], expOfReduced(reduce(x, m)));
    if (k <= -1022) {
        return scaleToSubnormal(v, k);
    }
    if (k == 1024) {
        return v.hi * powerOfTwo(1023) * 2.0;
    }
    return v.hi * powerOfTwo(k);  // v.hi is v rounded to nearest
}

}  // namespace sarvetku
