// Batch mode (--id-column): every sequence gives the same bits as a run of
// that sequence alone, whatever the number of threads; a fault names the
// file, the line and the sequence and leaves no output; the progress bar
// appears on a terminal only.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tool_run.h"

namespace sarvetku::test {
namespace {

// Writes small model and data files, runs the smoothing tool on them and checks exit status, both
// output streams and the files left behind. The fixture builders turn seeded random numbers into
// one batch file plus a separate file per sequence, with the same cell text in both.
// checkEachSequenceAsIfAlone runs the tool on both forms and compares tables and JSON summaries
// bit by bit. The fault tests compare standard error with exact expected text and require that
// only the input files remain. The last tests cover the plot, the text summary and the progress
// bar.
const std::string kGaussianModel =
    R"({"init": [0.5, 0.3, 0.2], "transitions": [[0.8, 0.15, 0.05], [0.1, 0.8, 0.1], [0.05, 0.15, 0.8]],
 "emission": {"family": "gaussian", "mean": [0, 5, 10], "sd": [1, 1.5, 2]}})";
// There is no "emission" member, so the data columns themselves are the emission weights. With K =
// 2, a data file for this model needs exactly two columns besides the id.
const std::string kWeightModel = R"({"init": [0.6, 0.4], "transitions": [[0.9, 0.1], [0.3, 0.7]]})";

// The shortest text that reads back as the same double.
std::string shortest(double value) {
    // 32 characters are enough for every double: the longest shortest form, such as
    // -2.2250738585072014e-308, takes 24. That is why only the end pointer of the result is used.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    // std::to_chars writes no terminating null, so the string is built from the range between the
    // two pointers.
    return std::string(text, end);
}

// A data file of many sequences of different lengths (one of a single
// step), and each sequence as a file of its own.
struct BatchFixture {
    // The fixtures fill this struct by position, so the order of the fields matters: model,
    // header, batch, ids, alone, columns.
    std::string model;
    std::string header;                  // with the id column
    // Starts out as the header line; the builders then append the data rows to it.
    std::string batch;                   // the whole file
    // In file order, without duplicates. The check matches ids[s] with entry s of the summary's
    // "sequences" and walks the output rows in this order.
    std::vector<std::string> ids;
    std::map<std::string, std::string> alone;  // id -> its file without the id column
    // Appended unchanged to the batch command and to each run alone, so nothing about the id
    // column may stand here. Empty for emission weights, where no columns are named.
    std::vector<std::string> columns;    // arguments naming the columns
};

// Observations (id, year, x) under a Gaussian model.
BatchFixture observationFixture() {
    // The observations are drawn around 5.0 * state, which gives 0, 5 and 10, the means of the
    // Gaussian model's three states.
    BatchFixture f{kGaussianModel, "id,year,x\n", "id,year,x\n", {}, {}, {"-c", "x", "-t", "year"}};
    // The fixed seed repeats the engine's numbers on every run. The standard leaves the algorithm
    // of uniform_real_distribution open, so another standard library may give other values; the
    // comparison still holds, as both forms of the data come from the same text.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-2.5, 2.5);
    for (int s = 0; s < 40; ++s) {
        const std::string id = "p" + std::to_string(s);
        // p0 has the single step; the other lengths run from 1 to 60. The % 60 alone could give 0,
        // hence the 1 added: a sequence without rows would have an id in the list but none in the
        // batch file.
        const int length = s == 0 ? 1 : 1 + static_cast<int>(random() % 60);
        std::string alone = "year,x\n";
        int state = static_cast<int>(random() % 3);
        for (int t = 0; t < length; ++t) {
            // About one step in ten draws the state anew, and the draw may give the same state
            // again, so the data stay in one state for a while, as the model's large diagonal
            // transitions suggest.
            if (random() % 10 == 0) state = static_cast<int>(random() % 3);
            // Formatted once and used in both files, so the run alone reads exactly the digits
            // that the batch run reads. Formatting it twice from two draws would compare different
            // data.
            const std::string row =
                std::to_string(1900 + t) + "," + shortest(5.0 * state + noise(random));
            f.batch += id + "," + row + "\n";
            alone += row + "\n";
        }
        f.ids.push_back(id);
        f.alone[id] = alone;
    }
    return f;
}

// Two columns (id, a, b) under a full-covariance Gaussian, with missing
// values (NA, and an empty cell) here and there.
BatchFixture twoColumnFixture() {
    BatchFixture f{R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "mvgaussian", "mean": [[0, 0], [4, 2]],
              "cov": [[[1, 0.3], [0.3, 2]], [[1.5, -0.4], [-0.4, 1]]]}})",
                   "id,a,b\n", "id,a,b\n", {}, {}, {"-c", "a,b"}};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> noise(-2.0, 2.0);
    for (int s = 0; s < 25; ++s) {
        const std::string id = "q" + std::to_string(s);
        const int length = 1 + static_cast<int>(random() % 50);
        std::string alone = "a,b\n";
        for (int t = 0; t < length; ++t) {
            const int state = static_cast<int>(random() % 2);
            // Each cell is left out independently, a with odds of 1 in 13 and b of 1 in 17, so a
            // step may lack one value or both. Either spelling of a missing value goes into the
            // batch row and the row alone alike.
            const std::string a = random() % 13 == 0 ? "NA" : shortest(4.0 * state + noise(random));
            const std::string b = random() % 17 == 0 ? "" : shortest(2.0 * state + noise(random));
            f.batch += id + "," + a + "," + b + "\n";
            alone += a + "," + b + "\n";
        }
        f.ids.push_back(id);
        f.alone[id] = alone;
    }
    return f;
}

// Emission weights (w0, id, w1): the id column need not come first.
BatchFixture weightFixture() {
    BatchFixture f{kWeightModel, "w0,id,w1\n", "w0,id,w1\n", {}, {}, {}};
    std::mt19937 random(11);
    std::uniform_real_distribution<double> weight(0.0, 1.0);
    for (int s = 0; s < 30; ++s) {
        const std::string id = "track-" + std::to_string(s);
        const int length = 1 + static_cast<int>(random() % 80);
        std::string alone = "w0,w1\n";
        for (int t = 0; t < length; ++t) {
            // Two declarators in one declaration are evaluated in order, so w0 always takes the
            // earlier draw. Inside a single concatenation the order of the two calls would be left
            // to the compiler.
            const std::string w0 = shortest(weight(random)), w1 = shortest(weight(random));
            f.batch += w0 + "," + id + "," + w1 + "\n";
            alone += w0 + "," + w1 + "\n";
        }
        f.ids.push_back(id);
        f.alone[id] = alone;
    }
    return f;
}

// Emission weights under a random K-state model (with param_b rows of its
// own when asked), sequences of the given lengths in file order. Lengths
// that end at different steps next to one another, equal ones, single steps
// and one longer than 1,024 steps: a batch path that runs neighbouring
// sequences together (as the modelling layer's lanes do, up to 16 states)
// must end each at its own last step.
BatchFixture mixedLengthFixture(int K, bool withParamB, const std::vector<int> &lengths) {
    // The seed depends on the state count and the number of sequences, so each case has data of
    // its own that repeat on every run: K = 2 with 20 lengths gives 2 * 31 + 20 = 82.
    std::mt19937 random(static_cast<unsigned>(K * 31 + lengths.size()));
    // The lower bound of 0.05 keeps the probabilities and the emission weights strictly positive.
    // The sum to divide by is then never zero, and no step can fail for having zero weight under
    // every state.
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    // Captures the engine by reference, so each call moves the stream on and returns a different
    // probability vector. The vector sums to 1 up to rounding.
    const auto distribution = [&] {
        std::vector<double> p(static_cast<std::size_t>(K));
        double sum = 0.0;
        // The assignment on the right happens first: v receives the draw, and the stored value is
        // then added to the sum.
        for (double &v : p) sum += v = uniform(random);
        for (double &v : p) v /= sum;
        return p;
    };
    // The JSON library reads a braced list of pairs that each begin with a string as an object, so
    // this makes an object with two members and not an array of arrays.
    nlohmann::json model{{"init", distribution()}, {"transitions", nlohmann::json::array()}};
    for (int i = 0; i < K; ++i) model["transitions"].push_back(distribution());
    if (withParamB) {
        std::uniform_real_distribution<double> logValue(-3.0, 0.0), factor(-0.3, 0.3);
        nlohmann::json rows = nlohmann::json::array();
        // There are K + 5 rows of K values. Rows 0 to K hold logarithms between -3 and 0, row K +
        // 1 values within 0.3 of 1, and the last three rows values within 0.3 of 0. For K = 2 that
        // is 7 rows: 0 to 2, then 3, then 4 to 6.
        for (int r = 0; r < K + 5; ++r) {
            std::vector<double> row(static_cast<std::size_t>(K));
            for (double &v : row) v = r <= K ? logValue(random) : (r == K + 1 ? 1.0 : 0.0) + factor(random);
            rows.push_back(row);
        }
        model["param_b"] = rows;
    }
    std::string header = "id";
    for (int k = 0; k < K; ++k) header += ",w" + std::to_string(k);
    BatchFixture f{model.dump(), header + "\n", header + "\n", {}, {}, {}};
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const std::string id = "s" + std::to_string(s);
        // Drops the three characters "id," from the front: "id,w0,w1" becomes "w0,w1".
        std::string alone = header.substr(3) + "\n";
        for (int t = 0; t < lengths[s]; ++t) {
            std::string row;
            for (int k = 0; k < K; ++k) row += (k ? "," : "") + shortest(uniform(random));
            f.batch += id + "," + row + "\n";
            alone += row + "\n";
        }
        f.ids.push_back(id);
        f.alone[id] = alone;
    }
    return f;
}

// The file names are relative to the scratch directory the tool runs in. An output of "-" sends
// the table to standard output.
std::vector<std::string> batchArguments(const BatchFixture &f, const std::string &threads,
                                        const std::string &output, const std::string &summary) {
    std::vector<std::string> arguments{"smooth", "-m", "model.json", "-d", "data.csv",
                                       "--id-column", "id", "--threads", threads,
                                       "-o", output, "-s", summary};
    arguments.insert(arguments.end(), f.columns.begin(), f.columns.end());
    return arguments;
}

// Returns void because ASSERT_EQ leaves the function with a plain return. A wrong number of cells
// therefore ends the check of this row only, and the caller goes on with the next. The batch row
// has the id in front, so cell c of the run alone is cell c + 1 here.
void expectSameBits(const std::vector<std::string> &batchRow,
                    const std::vector<std::string> &aloneRow) {
    ASSERT_EQ(batchRow.size(), aloneRow.size() + 1);
    for (std::size_t c = 0; c < aloneRow.size(); ++c) {
        if (aloneRow[c].empty()) {
            EXPECT_EQ(batchRow[c + 1], "") << "column " << c;  // no prediction at step 0
        } else {
            EXPECT_EQ(bitsOf(parsed(batchRow[c + 1])), bitsOf(parsed(aloneRow[c])))
                << "column " << c << ": " << batchRow[c + 1] << " vs " << aloneRow[c];
        }
    }
}

// The batch runs come first, with one thread and with eight, and must agree byte for byte. After
// that, comparing the one-thread files with the runs alone covers the other batch runs too.
void checkEachSequenceAsIfAlone(const BatchFixture &f) {
    ScratchDirectory dir;
    dir.write("model.json", f.model);
    dir.write("data.csv", f.batch);
    const ToolRun one = runTool(dir.path(), batchArguments(f, "1", "one.csv", "one.json"));
    ASSERT_EQ(one.status, 0) << one.err;
    const ToolRun many = runTool(dir.path(), batchArguments(f, "8", "many.csv", "many.json"));
    ASSERT_EQ(many.status, 0) << many.err;
    EXPECT_EQ(dir.read("one.csv"), dir.read("many.csv"));
    EXPECT_EQ(dir.read("one.json"), dir.read("many.json"));
    // The file takes rows as sequences finish; standard output all at the end.
    const ToolRun toStandardOutput = runTool(dir.path(), batchArguments(f, "8", "-", "out.json"));
    // The fatal assertions on the status stop the function before it reads output that a failed
    // run did not write.
    ASSERT_EQ(toStandardOutput.status, 0) << toStandardOutput.err;
    EXPECT_EQ(toStandardOutput.out, dir.read("one.csv"));

    const auto rows = csvRows(dir.read("one.csv"));
    const auto summary = nlohmann::json::parse(dir.read("one.json"));
    // Fatal, because the loop below indexes this array by the position of each id.
    ASSERT_EQ(summary["sequences"].size(), f.ids.size());
    EXPECT_EQ(summary["sequence_count"], f.ids.size());
    EXPECT_EQ(rows[0][0], "id");
    // Counts through the whole batch table and is never reset between sequences. Row 0 is the
    // header, so the data start at 1. Sequences out of order, or one with too many or too few
    // rows, shift every later comparison.
    std::size_t row = 1;
    double total = 0.0;
    for (std::size_t s = 0; s < f.ids.size(); ++s) {
        const std::string &id = f.ids[s];
        SCOPED_TRACE(id);
        dir.write("alone.csv", f.alone.at(id));
        // Without --id-column the tool treats the file as one sequence. The same file names are
        // used again for each sequence, so the status must be checked before the output is read.
        std::vector<std::string> arguments{"smooth", "-m", "model.json", "-d", "alone.csv",
                                           "-o", "alone-out.csv", "-s", "alone.json"};
        arguments.insert(arguments.end(), f.columns.begin(), f.columns.end());
        const ToolRun alone = runTool(dir.path(), arguments);
        ASSERT_EQ(alone.status, 0) << alone.err;
        const auto aloneRows = csvRows(dir.read("alone-out.csv"));
        EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 1, rows[0].end()), aloneRows[0]);
        for (std::size_t t = 1; t < aloneRows.size(); ++t, ++row) {
            // Stops before reading past the end when the batch table has fewer rows than the runs
            // alone.
            ASSERT_LT(row, rows.size());
            EXPECT_EQ(rows[row][0], id);
            expectSameBits(rows[row], aloneRows[t]);
        }
        const auto aloneSummary = nlohmann::json::parse(dir.read("alone.json"));
        const auto &sequence = summary["sequences"][s];
        EXPECT_EQ(sequence["id"], id);
        EXPECT_EQ(sequence["n"], aloneSummary["n"]);
        for (const char *key : {"log_likelihood", "log_likelihood_param_b"}) {
            EXPECT_EQ(bitsOf(sequence[key].get<double>()), bitsOf(aloneSummary[key].get<double>()))
                << key;
        }
        EXPECT_EQ(sequence["most_probable_states"], aloneSummary["most_probable_states"]);
        // Added in file order, starting from 0.0. Floating-point addition depends on the order of
        // its terms, so the last bit of the tool's total can only be relied on to match if it adds
        // in this order too, not in the order in which threads finish.
        total += aloneSummary["log_likelihood"].get<double>();
    }
    EXPECT_EQ(row, rows.size());  // rows in the order of the data file, none left over
    EXPECT_EQ(bitsOf(summary["log_likelihood"].get<double>()), bitsOf(total));
}

TEST(BatchMode, ObservationsGiveEachSequenceTheBitsOfARunAlone) {
    checkEachSequenceAsIfAlone(observationFixture());
}

TEST(BatchMode, TwoColumnsWithMissingValuesGiveEachSequenceTheBitsOfARunAlone) {
    checkEachSequenceAsIfAlone(twoColumnFixture());
}

TEST(BatchMode, EmissionWeightsGiveEachSequenceTheBitsOfARunAlone) {
    checkEachSequenceAsIfAlone(weightFixture());
}

TEST(BatchMode, MixedLengthsAndStateCountsGiveEachSequenceTheBitsOfARunAlone) {
    struct Case {
        int K;
        bool withParamB;
        std::vector<int> lengths;
    };
    // K = 16 and K = 17 lie on either side of the 16-state limit for lanes, and the 1100 exceeds
    // 1,024 steps. Equal neighbours (17, 17, 17), near-equal ones (64, 65; 30, 29) and single
    // steps next to long sequences vary where a sequence ends relative to its neighbours.
    const Case cases[] = {
        {2, true, {5, 5, 1, 1100, 7, 2, 2, 300, 1, 64, 65, 3, 5, 9, 1, 40, 8, 2, 1, 33}},
        {3, false, {1, 1, 1, 2, 2, 17, 17, 17, 4}},
        {5, true, {12, 1, 3, 30, 29, 2, 17, 6, 6}},
        {16, true, {1, 12, 3, 30, 30, 2}},
        {17, false, {4, 9, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("K = " + std::to_string(c.K));
        checkEachSequenceAsIfAlone(mixedLengthFixture(c.K, c.withParamB, c.lengths));
    }
}

// Two sequences fail; whichever thread finds one first, the first in file
// order is the one reported.
TEST(BatchMode, TheFirstFailingSequenceInFileOrderIsReported) {
    std::string data = "id,w0,w1\n";
    std::string badLine;
    // Starts at 1 for the header and is raised before the test below, so it holds the 1-based line
    // of the row just added. For s60 at step 4 that is 1 + 60 * 20 + 5 = 1206.
    long line = 1;
    for (int s = 0; s < 200; ++s) {
        for (int t = 0; t < 20; ++t) {
            const bool zero = (s == 150 || s == 60) && t == 4;
            data += "s" + std::to_string(s) + (zero ? ",0,0\n" : ",0.25,0.5\n");
            ++line;
            if (zero && s == 60) badLine = std::to_string(line);
        }
    }
    ScratchDirectory dir;
    dir.write("model.json", kWeightModel);
    dir.write("data.csv", data);
    for (const char *threads : {"1", "8", "1000"}) {  // more threads than cores: no warning
        const ToolRun run = runTool(dir.path(), {"smooth", "-m", "model.json", "-d", "data.csv",
                                                 "-i", "id", "-j", threads, "-o", "out.csv",
                                                 "-s", "summary.json"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "sarvetku: data.csv:" + badLine +
                               ": step 4 has zero weight under every state that can be reached "
                               "there; the forward pass cannot normalise it (sequence \"s60\")\n");
        // Neither an output nor a temporary file may remain, which also gives the next thread
        // count the same directory to start from.
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.json", "data.csv"}));
    }
}

// One faulty input with the one message it must give. The extra arguments follow the fixed ones
// that the test passes in every case.
struct BatchFault {
    const char *name;
    std::string model;
    std::string data;
    std::vector<std::string> extra;
    std::string line;  // the whole of standard error, after "sarvetku: "
};

const std::string kPoissonModel =
    R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "poisson", "rate": [1, 5]}})";

// Ten sequences of three counts, the second count of s6 not a whole number:
// a fault in the middle of a group of sequences smoothed together.
std::string countsWithAFractionInS6() {
    std::string data = "id,count\n";
    for (int s = 0; s < 10; ++s) {
        for (int t = 0; t < 3; ++t) {
            data += "s" + std::to_string(s) + (s == 6 && t == 1 ? ",2.5\n" : "," + std::to_string(s + t) + "\n");
        }
    }
    return data;
}

// Positions read file:line:column, counted from 1 with the id column included: in "b,abc,1" the
// text abc is column 2. Every case is run with a plot, so the files of several sequences whose
// fault lies in a zero weight or a count also pass --plot-id; the missing choice of a sequence
// then cannot be the fault reported. The id of 1 << 20 characters must come back cut to 60 and
// "...".
std::vector<BatchFault> batchFaults() {
    return {
        {"an id that comes back", kWeightModel, "id,w0,w1\na,1,1\nb,1,1\na,1,1\n", {},
         "data.csv:4: sequence \"a\" comes back after other sequences (its rows are on lines "
         "2-2); the rows of one sequence must follow one another"},
        {"an empty id", kWeightModel, "id,w0,w1\na,1,1\n,1,1\n", {},
         "data.csv:3: empty sequence id in column \"id\""},
        {"a non-number in a sequence", kWeightModel, "id,w0,w1\na,1,1\nb,abc,1\n", {},
         "data.csv:3:2: \"abc\" is not a number (sequence \"b\")"},
        {"a negative weight in a sequence", kWeightModel, "id,w0,w1\na,1,1\nb,1,-1\n", {},
         "data.csv:3:3: negative emission weight -1 (sequence \"b\")"},
        {"a ragged row in a sequence", kWeightModel, "id,w0,w1\na,1,1\nb,1\n", {},
         "data.csv:3: 2 cells, expected 3 as on line 1 (sequence \"b\")"},
        {"a step of zero weight in a sequence", kWeightModel, "id,w0,w1\na,1,1\nb,1,1\nb,0,0\n",
         {"--plot-id", "a"},
         "data.csv:4: step 1 has zero weight under every state that can be reached there; the "
         "forward pass cannot normalise it (sequence \"b\")"},
        {"a Poisson observation that is not a count", kPoissonModel,
         "id,count\na,1\nb,2\nb,2.5\n", {"-c", "count", "--plot-id", "a"},
         "data.csv:4:2: a Poisson model takes counts (whole numbers from 0 to 2^53), found 2.5 (sequence "
         "\"b\")"},
        {"a Poisson observation that is not a count amid other sequences", kPoissonModel,
         countsWithAFractionInS6(), {"-c", "count", "--plot-id", "s0"},
         "data.csv:21:2: a Poisson model takes counts (whole numbers from 0 to 2^53), found 2.5 "
         "(sequence \"s6\")"},
        {"weights beside the id that do not match K", kWeightModel, "id,w0,w1,w2\na,1,1,1\n", {},
         "data.csv:1: 3 columns of emission weights besides the id column, but the model has K "
         "= 2 states"},
        {"no header to name the id column", kWeightModel, "1,1,1\n", {},
         "data.csv:1: --id-column id needs a header line naming the columns"},
        {"no column of that name", kWeightModel, "a,b\n1,1\n", {},
         "data.csv:1: no column named \"id\" (the header has: a, b)"},
        {"a plot of several sequences without --plot-id", kWeightModel,
         "id,w0,w1\na,1,1\nb,1,1\n", {}, "data.csv: --plot draws one sequence and the file has 2; "
                                         "name it with --plot-id"},
        {"two id columns of that name", kWeightModel, "id,id,w0\na,a,1\n", {},
         "data.csv:1: two columns named \"id\" (1 and 2); --id-column cannot tell which is meant"},
        {"a 1 MB id in a failing sequence", kWeightModel,
         "id,w0,w1\n" + std::string(1 << 20, 'x') + ",0,0\n", {},
         "data.csv:2: step 0 has zero weight under every state that can be reached there; the "
         "forward pass cannot normalise it (sequence \"" + std::string(60, 'x') + "...\")"},
        {"a --plot-id that names no sequence", kWeightModel, "id,w0,w1\na,1,1\n",
         {"--plot-id", "zz"}, "data.csv: --plot-id zz: no sequence with that id in column \"id\""},
    };
}

TEST(BatchMode, AFaultNamesFileLineAndSequenceAndWritesNothing) {
    for (const BatchFault &fault : batchFaults()) {
        SCOPED_TRACE(fault.name);
        // A new directory for each fault, so the check of its entries sees the files of this run
        // only.
        ScratchDirectory dir;
        dir.write("model.json", fault.model);
        dir.write("data.csv", fault.data);
        std::vector<std::string> arguments{"smooth", "-m", "model.json", "-d", "data.csv",
                                           "-i", "id", "-o", "out.csv", "-s", "summary.json",
                                           "-p", "plot.svg"};
        arguments.insert(arguments.end(), fault.extra.begin(), fault.extra.end());
        const ToolRun run = runTool(dir.path(), arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "sarvetku: " + fault.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.json", "data.csv"}));
    }
}

TEST(BatchMode, BatchOptionsOutsideTheBatchModeAreUsageErrors) {
    ScratchDirectory dir;
    dir.write("model.json", kWeightModel);
    dir.write("data.csv", "id,w0,w1\na,1,1\n");
    // In turn: a thread count without an id column, a thread count of zero, a plotted id without
    // an id column, and a plotted id without a plot.
    const std::vector<std::vector<std::string>> mistakes{
        {"--threads", "2"}, {"-i", "id", "--threads", "0"}, {"-p", "p.svg", "--plot-id", "a"},
        {"-i", "id", "--plot-id", "a"}};
    for (const auto &extra : mistakes) {
        std::vector<std::string> arguments{"smooth", "-m", "model.json", "-d", "data.csv"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolRun run = runTool(dir.path(), arguments);
        EXPECT_EQ(run.status, 2) << extra[0];
        EXPECT_EQ(run.out.find("step"), std::string::npos);
    }
    // The four runs share one directory, so this single check covers them all, the p.svg of the
    // third included.
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"model.json", "data.csv"}));
}

TEST(BatchMode, PlotsTheChosenSequenceOrTheOnlyOne) {
    ScratchDirectory dir;
    dir.write("model.json", kGaussianModel);
    dir.write("two.csv", "id,x\nfirst,0.5\nfirst,9\nsecond,4\nsecond,5\nsecond,11\n");
    dir.write("one.csv", "id,x\nonly,0.5\nonly,9\n");
    // The second sequence is chosen so that a tool that simply drew the first one would fail. It
    // has three rows against two, which the n = 3 in the summary line below confirms.
    const ToolRun chosen = runTool(dir.path(), {"smooth", "-m", "model.json", "-d", "two.csv",
                                                "-i", "id", "-c", "x", "-o", "two-out.csv",
                                                "-p", "two.svg", "--plot-id", "second"});
    ASSERT_EQ(chosen.status, 0) << chosen.err;
    const std::string svg = dir.read("two.svg");
    EXPECT_NE(svg.find("two.csv (sequence second): x and smoothed state probabilities"),
              std::string::npos);
    // No --plot-id here: with a single sequence in the file there is nothing to choose.
    const ToolRun only = runTool(dir.path(), {"smooth", "-m", "model.json", "-d", "one.csv",
                                              "-i", "id", "-c", "x", "-o", "one-out.csv",
                                              "-p", "one.svg"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_NE(dir.read("one.svg").find("one.csv (sequence only)"), std::string::npos);
    // The text summary: totals and one line per sequence.
    EXPECT_NE(chosen.err.find("2 sequences by \"id\""), std::string::npos) << chosen.err;
    EXPECT_NE(chosen.err.find("  second: n = 3, log-likelihood "), std::string::npos);
}

// Standard error redirected to a file: no bar, no carriage return.
TEST(ProgressBar, DoesNotAppearWhenStandardErrorIsNotATerminal) {
    BatchFixture f = weightFixture();
    ScratchDirectory dir;
    dir.write("model.json", f.model);
    dir.write("data.csv", f.batch);
    const ToolRun run = runTool(dir.path(), batchArguments(f, "4", "out.csv", "summary.json"));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find('\r'), std::string::npos);
    EXPECT_EQ(run.err.find("smoothing ["), std::string::npos);
    // rfind with position 0 can match only at the very start, so this tests that standard error
    // begins with the text. The 30 is the number of sequences in the weight fixture.
    EXPECT_EQ(run.err.rfind("sarvetku smooth: data.csv under model.json, 30 sequences", 0), 0u)
        << run.err;
}

// On a terminal (a pseudo-terminal from util-linux's script) the bar is
// drawn and ends with every sequence done.
TEST(ProgressBar, AppearsOnATerminal) {
    // The shell's status is non-zero when it finds no such command, and the test is then skipped,
    // not failed.
    if (std::system("command -v script >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "script (util-linux) is not installed";
    }
    BatchFixture f = weightFixture();
    ScratchDirectory dir;
    dir.write("model.json", f.model);
    dir.write("data.csv", f.batch);
    // script runs the quoted command on a pseudo-terminal: -q drops its own messages, -e passes on
    // the command's exit status, and /dev/null takes the typescript. What the terminal shows also
    // goes to script's standard output and so into terminal.txt, which lands in the scratch
    // directory because of the cd.
    const std::string command = "cd '" + dir.path() + "' && script -qec \"'" +
                                std::string(SARVETKU_TOOL_PATH) +
                                "' smooth -m model.json -d data.csv -i id -o out.csv\" "
                                "/dev/null > terminal.txt 2>&1 < /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("terminal.txt");
    const std::string screen = dir.read("terminal.txt");
    // The carriage return redraws the bar over its own line, so the captured text holds every
    // stage drawn; the search looks for the finished one anywhere in it.
    EXPECT_NE(screen.find("\rsmoothing [##############################] 30/30 sequences 100%"),
              std::string::npos)
        << screen;
    // track-29 is the last id of the fixture. The comma follows it directly because the output
    // puts the id first, although the input has it between the weights.
    EXPECT_NE(dir.read("out.csv").find("track-29,"), std::string::npos);
}

}  // namespace
}  // namespace sarvetku::test
