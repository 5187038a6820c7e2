// The golden-vector file: for each case the sizes, the host arrays passed to
// Forward and Backward, and the bits every result must have, each double
// written as the 16 hex digits of its IEEE 754 bit pattern so that the file
// reads back to the same bits on any platform.
//
//   case NAME n K P
//   FIELD COUNT HEX...        one line per field, in the order of kFields
//   end
#ifndef SARVETKU_TESTS_GOLDEN_FORMAT_H
#define SARVETKU_TESTS_GOLDEN_FORMAT_H

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "support/bits.h"

namespace sarvetku_test {

// Backward's Tau and G enter holding this value; with n = 1, G comes back
// holding it.
constexpr double kBackwardPrefill = -2.5;

struct Case {
    std::string name;
    int32_t n = 0, K = 0, P = 0;
    // Forward's inputs in the host's layout (Pi column-major, ParamB row after
    // row); Backward takes the expected F and the Pi passed to Forward.
    std::vector<double> Phi, Init, Pi, ParamB;
    // Forward's results, Init and Pi included as the call leaves them.
    std::vector<double> F, InvScale, InvScaleB, InitOut, PiOut;
    // Backward's results.
    std::vector<double> Tau, G;
};

struct Field {
    const char *name;
    std::vector<double> Case::*values;
};

constexpr Field kFields[] = {
    {"Phi", &Case::Phi},       {"Init", &Case::Init},
    {"Pi", &Case::Pi},         {"ParamB", &Case::ParamB},
    {"F", &Case::F},           {"InvScale", &Case::InvScale},
    {"InvScaleB", &Case::InvScaleB}, {"InitOut", &Case::InitOut},
    {"PiOut", &Case::PiOut},   {"Tau", &Case::Tau},
    {"G", &Case::G},
};

inline void write(std::ostream &out, const Case &c) {
    out << "case " << c.name << ' ' << c.n << ' ' << c.K << ' ' << c.P << '\n';
    for (const Field &field : kFields) {
        const std::vector<double> &values = c.*field.values;
        out << field.name << ' ' << values.size();
        char hex[17];
        for (double value : values) {
            std::snprintf(hex, sizeof hex, "%016" PRIx64, bitsOf(value));
            out << ' ' << hex;
        }
        out << '\n';
    }
    out << "end\n";
}

// Reads the next case; false at the end of the input. Lines starting with #
// are comments. A malformed file sets error.
inline bool read(std::istream &in, Case &c, std::string &error) {
    std::string word;
    while (in >> word) {
        if (word[0] == '#') {
            std::getline(in, word);
            continue;
        }
        if (word != "case" || !(in >> c.name >> c.n >> c.K >> c.P)) {
            error = "expected 'case NAME n K P', found '" + word + "'";
            return false;
        }
        for (const Field &field : kFields) {
            std::size_t count = 0;
            if (!(in >> word >> count) || word != field.name) {
                error = c.name + ": expected field " + field.name;
                return false;
            }
            std::vector<double> &values = c.*field.values;
            values.assign(count, 0.0);
            for (double &value : values) {
                std::string hex;
                if (!(in >> hex) || hex.size() != 16) {
                    error = c.name + ": bad value in field " + field.name;
                    return false;
                }
                value = fromBits(std::stoull(hex, nullptr, 16));
            }
        }
        if (!(in >> word) || word != "end") {
            error = c.name + ": expected 'end'";
            return false;
        }
        return true;
    }
    return false;
}

}  // namespace sarvetku_test

#endif
