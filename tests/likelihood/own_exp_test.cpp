// The Windows build's exp (src/likelihood/own_exp.cpp), compiled here as it
// is there, against MPFR's correctly rounded exp, bit for bit; and the
// golden values in which the DLL may differ (tests/windows/exp_last_bit.txt)
// are exactly where glibc's exp is not correctly rounded.
#include <mpfr.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "likelihood/exponential.h"
#include "support/doubles.h"

namespace {

using sarvetku_test::bitsOf;
using sarvetku_test::fromBits;

// exp(x) rounded once to the nearest double, subnormals included.
double correctlyRoundedExp(double x) {
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(-1073);  // the double format: subnormals down to 2^-1074
    mpfr_set_emax(1024);
    mpfr_t value;
    mpfr_init2(value, 53);
    mpfr_set_d(value, x, MPFR_RNDN);
    const int rounding = mpfr_exp(value, value, MPFR_RNDN);
    mpfr_subnormalize(value, rounding, MPFR_RNDN);
    const double result = mpfr_get_d(value, MPFR_RNDN);
    mpfr_clear(value);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    return result;
}

void expectCorrectlyRounded(double x) {
    EXPECT_EQ(bitsOf(sarvetku::ownExp(x)), bitsOf(correctlyRoundedExp(x)))
        << "exp(" << std::hexfloat << x << ")";
}

TEST(OwnExp, EdgesOfTheRangeAreCorrectlyRounded) {
    const double inf = std::numeric_limits<double>::infinity();
    const double cases[] = {
        0.0, -0.0, 1.0, -1.0, 0x1p-60, -0x1p-60, 0x1p-1074, 0.5 * std::log(2.0),
        -0.5 * std::log(2.0), 1e-300, 700.0, -700.0,
        709.782712893383973096,  // the largest finite result
        709.78271289338402,      // the first overflow
        -708.39641853226408,     // near the smallest normal result
        -708.3964185322641, -720.0, -744.44007192138122,
        -745.13321910194110, -745.13321910194122,  // the last results above +0.0
        -745.2, 710.0, -746.0, 1e300, -1e300, inf, -inf,
    };
    for (double x : cases) {
        expectCorrectlyRounded(x);
    }
}

TEST(OwnExp, NaNStaysNaNWithItsPayload) {
    const double quiet = fromBits(0x7ff8000000000123ULL);
    EXPECT_EQ(bitsOf(sarvetku::ownExp(quiet)), bitsOf(quiet));
    EXPECT_TRUE(std::isnan(sarvetku::ownExp(fromBits(0xfff0000000000001ULL))));
}

TEST(OwnExp, RandomArgumentsAreCorrectlyRounded) {
    std::mt19937_64 random(20261224);
    std::uniform_real_distribution<double> near(-1.0, 1.0), whole(-746.0, 710.0),
        subnormal(-745.2, -708.3);
    for (int i = 0; i < 100000; ++i) {
        expectCorrectlyRounded(near(random));
        expectCorrectlyRounded(whole(random));
        expectCorrectlyRounded(subnormal(random));
        if (HasFailure()) {
            return;
        }
    }
}

TEST(OwnExp, GoldenExceptionsAreGlibcsRounding) {
    std::ifstream in(SARVETKU_EXP_LAST_BIT_FILE);
    ASSERT_TRUE(in) << SARVETKU_EXP_LAST_BIT_FILE;
    std::string line;
    int listed = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        std::istringstream fields(line);
        std::string name, field;
        std::size_t index;
        std::uint64_t argument, golden, dll;
        ASSERT_TRUE(fields >> name >> field >> index >> std::hex >> argument >> golden >> dll)
            << line;
        const double x = fromBits(argument);
        EXPECT_EQ(bitsOf(std::exp(x)), golden) << line;  // glibc, as the file was made
        EXPECT_EQ(bitsOf(correctlyRoundedExp(x)), dll) << line;
        EXPECT_EQ(bitsOf(sarvetku::ownExp(x)), dll) << line;
        const std::uint64_t apart = golden > dll ? golden - dll : dll - golden;
        EXPECT_EQ(apart, 1u) << "not the last bit alone: " << line;
        ++listed;
    }
    EXPECT_GT(listed, 0);
}

}  // namespace
