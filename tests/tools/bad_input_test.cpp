// Every kind of bad input: one line on standard error naming the file (and
// the line and column where they apply), exit status 2, and no output file
// or temporary left behind. A probability vector that does not sum to 1 is
// a warning only.
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "data_file.h"
#include "input_error.h"
#include "tool_run.h"

namespace sarvetku::test {
namespace {

// K = 2 and no emission, so the data columns are taken as the weights themselves, one column per
// state. Rows that pass --column or run decode with this model expect a refusal for that reason.
const std::string kWeightModel = R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]]})";
// Takes one column of observations. Given a file of two columns, the tool needs --column to
// choose, and several rows below depend on that.
const std::string kGaussianModel =
    R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "gaussian", "mean": [0, 10], "sd": [1, 2]}})";
const std::string kPoissonModel =
    R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "poisson", "rate": [1, 5]}})";
// Has no header and two cells a line, which suits K = 2. Paired with kWeightModel it is good
// input, so the fault of such a row lies in its paths, options or command.
const std::string kWeights = "0.2,0.4\n0.5,0.1\n";
// Both rows of prob sum to 1 over the two symbols, so the model itself is accepted and the fault
// of the row using it is the symbol in the data.
const std::string kCategoricalModel =
    R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "categorical", "symbols": ["rain", "sun"], "prob": [[0.8, 0.2], [0.3, 0.7]]}})";

// The covariance is spliced in as JSON text and not checked here, so a caller can pass one that is
// not positive definite or lacks a row. The two means of length 2 fix K = 2 and D = 2, which is
// what the messages about its shape are measured against.
std::string kMvModel(const std::string &cov) {
    return R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
 "emission": {"family": "mvgaussian", "mean": [[0, 0], [5, 5]], "cov": )" + cov + "}}";
}

// The data files of the other commands' rows.
const std::string kCounts = "year,count\n1860,5\n1861,3\n1862,0\n1863,2\n";
const std::string kTwoColumns = "eruptions,waiting\n3.6,79\n1.8,54\n3.333,74\n2.283,62\n";

// A second name of an input, made before the run.
std::function<void(const ScratchDirectory &)> linked(const std::string &input,
                                                     const std::string &output) {
    // Captures copies of both names: the returned function is stored in the table and runs much
    // later, when the arguments of this call are gone.
    return [=](const ScratchDirectory &dir) {
        // A hard link gives one file two names that share no text, so the tool can find the clash
        // only by asking the file system, not by comparing paths. The input must exist by now and
        // the output must not, or link fails. ASSERT_EQ leaves this function only; the test goes
        // on to run the tool.
        ASSERT_EQ(link(dir.file(input).c_str(), dir.file(output).c_str()), 0);
    };
}

// One row of the table: the files to make, the command to run and the text its error must contain.
// Rows are filled in by position, so a field added or moved in the middle shifts the values of the
// rows below. Fields left off at the end take their defaults; a row that sets command must
// therefore spell out the ones before it, nullptr and {} included.
struct BadInput {
    const char *name;
    std::string model;                  // written to model.json unless empty
    std::string data;                   // written to data.csv unless empty
    std::vector<std::string> extra;     // arguments after --model and --data
    std::string message;                // must appear in the one line
    // What --model is given, which need not be the file written from model. With model empty it
    // can name a missing file, a directory or a device. A fit row leaves it empty, since fit is
    // not passed --model.
    std::string modelPath = "model.json";
    // The same for --data. Simulate rows leave it empty, since simulate is not passed --data.
    std::string dataPath = "data.csv";
    std::function<void(const ScratchDirectory &)> setup = nullptr;  // more files, made first
    // Handed to runTool unchanged. The row that reads /dev/stdin uses it to supply a text whose
    // last line stops after one cell.
    RunOptions run = {};
    // Also decides, in commandArguments, which of the file options are passed.
    std::string command = "smooth";
};

// A model whose `field` holds a value nested `depth` arrays deep.
std::string deeplyNested(const std::string &before, const std::string &after, int depth) {
    // The brackets balance around an empty innermost array: a depth of 3 between {"init": and }
    // gives {"init": [[[]]]}. Nesting is then what the parser has to object to, not a syntax
    // error. The depth must not be negative, as the cast would turn it into an enormous length.
    return before + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + after;
}

// 1 << 20 is 1,048,576 letters; the parentheses choose the constructor that takes a count and a
// character. The rows using it expect a message that quotes the first letters, while the test
// holds the whole line under 400 bytes, so the tool has to cut what it quotes.
const std::string kLongCell(1 << 20, 'a');

// Where a row has more than one thing wrong, its message also fixes what is checked first.
// "unknown field" pairs a one-state model with weights of two columns, and the model must be
// refused before the data is compared with it. "model longer than any model" is a file full of NUL
// bytes, and its length must be reported, not the first of them. Keep this in mind when reordering
// checks in the tool.
std::vector<BadInput> badInputs() {
    return {
        {"missing model file", "", kWeights, {}, "nope.json: cannot open: No such file", "nope.json"},
        {"missing data file", kWeightModel, "", {}, "nope.csv: cannot open: No such file",
         "model.json", "nope.csv"},
        {"data file is a directory", kWeightModel, "", {}, ".: cannot read", "model.json", "."},
        {"invalid JSON", "{\"init\": [0.5, 0.5],\n \"transitions\": [[1, 0], [0, 1]\n}", kWeights,
         {}, "model.json:3:1: invalid JSON"},
        {"not an object", "[1, 2]", kWeights, {}, "model.json: expected a JSON object"},
        {"missing transitions", R"({"init": [1]})", kWeights, {}, "model.json: transitions: missing"},
        {"empty init", R"({"init": [], "transitions": []})", kWeights, {},
         "model.json: init: expected an array of at least one number"},
        {"short transition row", R"({"init": [0.5, 0.5], "transitions": [[1, 0], [1]]})", kWeights,
         {}, "model.json: transitions[1]: expected 2 numbers (K = 2), found 1"},
        {"too many transition rows",
         R"({"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1], [0, 1]]})", kWeights, {},
         "model.json: transitions: expected 2 rows (K = 2), found 3"},
        {"string in transitions", R"({"init": [0.5, 0.5], "transitions": [[1, "0"], [0, 1]]})",
         kWeights, {}, "model.json: transitions[0][1]: expected a number, found \"0\""},
        {"number beyond a double", R"({"init": [0.5, 1e999], "transitions": [[1, 0], [0, 1]]})",
         kWeights, {}, "model.json: invalid JSON: number overflow parsing '1e999'"},
        {"negative probability", R"({"init": [0.5, 0.5], "transitions": [[1.5, -0.5], [0, 1]]})",
         kWeights, {}, "model.json: transitions[0][1]: negative probability -0.5"},
        {"unknown field", R"({"init": [1], "transitions": [[1]], "transition": [[1]]})", kWeights,
         {}, "model.json: transition: unknown field"},
        {"param_b too few rows",
         R"({"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], "param_b": [[0, 0], [0, 0], [0, 0]]})",
         kWeights, {}, "model.json: param_b: expected at least 4 rows (K + 1 and 4), found 3"},
        {"param_b row of the wrong width",
         R"({"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], "param_b": [[0, 0], [0], [0, 0], [1, 1]]})",
         kWeights, {}, "model.json: param_b[1]: expected 2 numbers"},
        {"unknown emission family",
         R"({"init": [1], "transitions": [[1]], "emission": {"family": "binomial"}})", "1\n", {},
         "model.json: emission.family: expected \"gaussian\", \"poisson\", \"mvgaussian\" or "
         "\"categorical\""},
        {"sd per state missing one",
         R"({"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], "emission": {"family": "gaussian", "mean": [0, 1], "sd": [1]}})",
         "1\n", {}, "model.json: emission.sd: expected 2 numbers (K = 2), found 1"},
        {"sd not positive",
         R"({"init": [0.5, 0.5], "transitions": [[1, 0], [0, 1]], "emission": {"family": "gaussian", "mean": [0, 1], "sd": [1, 0]}})",
         "1\n", {}, "model.json: emission.sd[1]: must be greater than 0"},
        {"K differs between model and data", kWeightModel, "0.1,0.2,0.7\n", {},
         "data.csv:1: 3 columns of emission weights, but the model has K = 2 states"},
        {"non-number cell", kWeightModel, "w0,w1\n0.1,0.2\n0.3,abc\n", {},
         "data.csv:3:2: \"abc\" is not a number"},
        {"empty cell", kWeightModel, "0.1,0.2\n,0.3\n", {}, "data.csv:2:1: empty cell"},
        {"infinite cell", kWeightModel, "0.1,inf\n", {}, "data.csv:1:2: \"inf\" is not a finite number"},
        {"negative emission weight", kWeightModel, "0.1,0.2\n0.3,-0.25\n", {},
         "data.csv:2:2: negative emission weight -0.25"},
        {"ragged row", kWeightModel, "0.1,0.2\n0.3\n", {}, "data.csv:2: 1 cell, expected 2 as on line 1"},
        {"empty data file", kWeightModel, "\n", {}, "data.csv: no data rows"},
        {"header without rows", kWeightModel, "w0,w1\n", {}, "data.csv: no data rows"},
        {"unclosed quote", kWeightModel, "0.1,0.2\n\"0.3,0.4\n", {},
         "data.csv:2: malformed CSV: a quoted field is not closed"},
        {"all weights zero", kWeightModel, "0.1,0.2\n0,0\n", {},
         "data.csv:2: step 1 has zero weight under every state"},
        {"observations need a column", kGaussianModel, "a,b\n1,2\n", {},
         "data.csv:1: 2 columns; name the column of observations with --column"},
        {"no such column", kGaussianModel, "a,b\n1,2\n", {"--column", "c"},
         "data.csv:1: no column named \"c\" (the header has: a, b)"},
        {"column needs a header", kGaussianModel, "1\n2\n", {"--column", "x"},
         "data.csv:1: --column x needs a header line naming the columns"},
        {"column with a weights model", kWeightModel, kWeights, {"--column", "x"},
         "model.json: the model has no \"emission\""},
        {"Poisson takes counts", kPoissonModel, "count\n3\n2.5\n", {},
         "data.csv:3:1: a Poisson model takes counts (whole numbers from 0 to 2^53), found 2.5"},
        {"count beyond the Poisson family's range", kPoissonModel, "count\n3\n1.7e308\n", {},
         "data.csv:3:1: a Poisson model takes counts (whole numbers from 0 to 2^53), found 1.7e+308"},
        {"covariance not positive definite", kMvModel(R"([[[1, 2], [2, 1]], [[1, 0], [0, 1]]])"),
         "a,b\n1,2\n", {}, "model.json: emission: "},
        {"categorical row not summing to 1",
         R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
             "emission": {"family": "categorical", "symbols": ["a", "b"], "prob": [[0.5, 0.6], [0.5, 0.5]]}})",
         "s\na\n", {}, "model.json: emission: "},
        {"a symbol the model does not know", kCategoricalModel, "sky\nsun\nsnow\n", {},
         "data.csv: symbol \"snow\" is not one of the model's (rain, sun)"},
        {"a mean row of the wrong width",
         R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
             "emission": {"family": "mvgaussian", "mean": [[0, 0], [5, 5, 5]], "cov": [[[1, 0], [0, 1]], [[1, 0], [0, 1]]]}})",
         "a,b\n1,2\n", {}, "model.json: emission.mean[1]: expected 2 numbers (D = 2), found 3"},
        {"a covariance matrix short of a row", kMvModel(R"([[[1, 0], [0, 1]], [[1, 0]]])"),
         "a,b\n1,2\n", {}, "model.json: emission.cov[1]: expected 2 rows, found 1"},
        {"mvgaussian model on one column", kMvModel(R"([[[1, 0], [0, 1]], [[1, 0], [0, 1]]])"),
         "a,b\n1,2\n", {"-c", "a"},
         "data.csv: 1 column of observations read (a), the mvgaussian model takes 2"},
        // Hostile files: each is refused in one short line, before memory runs out.
        {"model is a directory", "", kWeights, {}, ".: cannot read: Is a directory", "."},
        {"model is /dev/zero", "", kWeights, {}, "/dev/zero:1:1: a NUL byte: this is not a text file",
         "/dev/zero"},
        {"data is /dev/urandom", kWeightModel, "", {}, "a NUL byte: this is not a text file",
         "model.json", "/dev/urandom"},
        {"model longer than any model", "", kWeights, {},
         "big.json: longer than 256 MiB, more than any such file needs", "big.json", "data.csv",
         [](const ScratchDirectory &dir) {  // sparse: no disk space taken
             // One real byte that could begin a JSON object, so the file is neither empty nor
             // wrong from its first character.
             dir.write("big.json", "{");
             // Extends the file to 300 << 20 = 314,572,800 bytes, past the limit of 256 MiB =
             // 268,435,456. The added part reads as zero bytes.
             ASSERT_EQ(truncate(dir.file("big.json").c_str(), off_t{300} << 20), 0);
         }},
        {"init nested 100000 deep", deeplyNested(R"({"init": )", R"(, "transitions": [[1]]})", 100000),
         kWeights, {}, "model.json: arrays and objects nested more than 32 deep; a model needs 3"},
        {"param_b nested 100000 deep",
         deeplyNested(R"({"init": [1], "transitions": [[1]], "param_b": )", "}", 100000), kWeights,
         {}, "model.json: arrays and objects nested more than 32 deep"},
        {"emission.family nested 100000 deep",
         deeplyNested(R"({"init": [1], "transitions": [[1]], "emission": {"family": )", "}}", 100000),
         "1\n", {}, "model.json: arrays and objects nested more than 32 deep"},
        {"a 1 MB string in the model",
         R"({"init": [0.5, ")" + kLongCell + R"("], "transitions": [[1, 0], [0, 1]]})", kWeights, {},
         "model.json: init[1]: expected a number, found \"aaaaaaaaaaaaaaaaaaaa"},
        {"a 1 MB cell", kWeightModel, "0.1,0.2\n0.3," + kLongCell + "\n", {},
         "data.csv:2:2: \"aaaaaaaaaaaaaaaaaaaa"},
        {"a NUL byte in a cell", kWeightModel, std::string("0.1,0.2\n0.3,a\0b\n", 16), {},
         "data.csv:2:6: a NUL byte: this is not a text file"},
        {"a control byte in a cell", kWeightModel, "0.1,a\x01" "b\n", {},
         "data.csv:1:2: \"a\\x01b\" is not a number"},
        {"key given twice", R"({"init": [1], "transitions": [[1]], "init": [1]})", kWeights, {},
         "model.json: init: given twice"},
        {"emission key given twice",
         R"({"init": [1], "transitions": [[1]], "emission": {"family": "poisson", "rate": [1], "rate": [2]}})",
         "1\n", {}, "model.json: emission.rate: given twice"},
        {"two columns of the name --column gives", kGaussianModel, "x,x\n1,2\n", {"--column", "x"},
         "data.csv:1: two columns named \"x\" (1 and 2); --column cannot tell which is meant"},
        {"first line below the range of a double", kWeightModel, "1e-400,0.5\n", {},
         "data.csv:1:1: \"1e-400\" is out of the range of a double"},
        {"first line above the range of a double", kWeightModel, "1e400,0.5\n", {},
         "data.csv:1:1: \"1e400\" is out of the range of a double"},
        {"1e309 in a data row", kWeightModel, "0.1,0.2\n1e309,1\n", {},
         "data.csv:2:1: \"1e309\" is out of the range of a double"},
        {"a decimal comma", kWeightModel, "w0;w1\n0,5;0.25\n", {"--delimiter", ";"},
         "data.csv:2:1: \"0,5\" is not a number (numbers need a decimal point, not a comma)"},
        {"lines ended by CR alone", kWeightModel, "w0,w1\r0.1,0.2\r0.3,abc\r", {},
         "data.csv:3:2: \"abc\" is not a number"},
        {"data cut short while it is read", kWeightModel, "", {},
         "/dev/stdin:2: 1 cell, expected 2 as on line 1", "model.json", "/dev/stdin", nullptr,
         RunOptions{"", "", "0.1,0.2\n0.3"}},
        {"no threads", kWeightModel, kWeights, {"-i", "id", "-j", "0"},
         "--threads: must be at least 1, found 0"},
        {"a delimiter of two characters", kWeightModel, kWeights, {"--delimiter", ";;"},
         "--delimiter: must be one character"},
        // fit, decode and simulate: the same refusals, the same one line, nothing written.
        {"fit: K of 0", "", kCounts, {"-c", "count", "-k", "0", "-f", "poisson"},
         "--states 0: expected K or K1..K2", "", "data.csv", nullptr, {}, "fit"},
        {"fit: a range of K backwards", "", kCounts, {"-c", "count", "-k", "3..2", "-f", "poisson"},
         "the first K is larger", "", "data.csv", nullptr, {}, "fit"},
        {"fit: no such column", "", kCounts, {"-c", "rate", "-k", "2", "-f", "poisson"},
         "data.csv:1: no column named \"rate\" (the header has: year, count)", "", "data.csv",
         nullptr, {}, "fit"},
        {"fit: Poisson on non-counts", "", kTwoColumns, {"-c", "eruptions", "-k", "2", "-f", "poisson"},
         "data.csv:2:1: a Poisson model takes counts (whole numbers from 0 to 2^53), found 3.6", "",
         "data.csv", nullptr, {}, "fit"},
        {"fit: a one-column family on two columns", "", kTwoColumns, {"-k", "2", "-f", "gaussian"},
         "data.csv:1: 2 columns; name the column of observations with --column", "", "data.csv",
         nullptr, {}, "fit"},
        {"fit: two columns named for gaussian", "", kTwoColumns,
         {"-c", "eruptions,waiting", "-k", "2", "-f", "gaussian"},
         "--family gaussian takes one column, 2 given", "", "data.csv", nullptr, {}, "fit"},
        {"fit: a negative tolerance", "", kCounts,
         {"-c", "count", "-k", "2", "-f", "poisson", "--tol", "-1"},
         "--tol -1: expected a finite number >= 0", "", "data.csv", nullptr, {}, "fit"},
        {"fit: a bad cell between semicolons", "", "x;y\n1;2\n3;abc\n",
         {"-c", "y", "-k", "2", "-f", "gaussian", "--delimiter", ";"},
         "data.csv:3:2: \"abc\" is not a number", "", "data.csv", nullptr, {}, "fit"},
        {"fit: a bad cell on a line ended by CR", "", "x\r1\r2\rabc\r", {"-k", "2", "-f", "gaussian"},
         "data.csv:4:1: \"abc\" is not a number", "", "data.csv", nullptr, {}, "fit"},
        {"fit: every observation missing", "", "x\nNA\nNA\n", {"-k", "2", "-f", "gaussian"},
         "every observation is missing", "", "data.csv", nullptr, {}, "fit"},
        {"fit: the model over the data file", "", kCounts, {"-c", "count", "-k", "2", "-f", "poisson"},
         "out.csv: --output names the same file as --data data.csv", "", "data.csv",
         linked("data.csv", "out.csv"), {}, "fit"},
        {"fit: data is /dev/urandom", "", "", {"-k", "2", "-f", "gaussian"},
         "a NUL byte: this is not a text file", "", "/dev/urandom", nullptr, {}, "fit"},
        {"decode: a one-column model on two columns", kGaussianModel, kTwoColumns,
         {"-c", "eruptions,waiting"},
         "data.csv: 2 columns of observations read (eruptions, waiting), the gaussian model takes 1",
         "model.json", "data.csv", nullptr, {}, "decode"},
        {"decode: a model without emission", kWeightModel, kWeights, {},
         "model.json: emission: missing: decode needs an emission model", "model.json", "data.csv",
         nullptr, {}, "decode"},
        {"decode: a model nested 100000 deep",
         deeplyNested(R"({"init": )", R"(, "transitions": [[1]]})", 100000), "x\n1\n", {},
         "model.json: arrays and objects nested more than 32 deep", "model.json", "data.csv",
         nullptr, {}, "decode"},
        {"decode: a bad cell between tabs", kGaussianModel, "t\tx\n1\t2\n2\tabc\n",
         {"-c", "x", "--delimiter", "tab"}, "data.csv:3:2: \"abc\" is not a number", "model.json",
         "data.csv", nullptr, {}, "decode"},
        {"decode: the summary over the model", kGaussianModel, "x\n1\n", {},
         "summary.json: --summary names the same file as --model model.json", "model.json",
         "data.csv", linked("model.json", "summary.json"), {}, "decode"},
        {"decode: Poisson takes counts", kPoissonModel, "count\n3\n2.5\n", {},
         "data.csv:3:1: a Poisson model takes counts (whole numbers from 0 to 2^53), found 2.5",
         "model.json", "data.csv", nullptr, {}, "decode"},
        {"simulate: not a model file", "year,count\n1860,5\n", "", {"-n", "3"},
         "model.json:1:1: invalid JSON", "model.json", "", nullptr, {}, "simulate"},
        {"simulate: the draws over the model", kGaussianModel, "", {"-n", "3"},
         "out.csv: --output names the same file as --model model.json", "model.json", "",
         linked("model.json", "out.csv"), {}, "simulate"},
        {"simulate: init not summing to 1",
         R"({"init": [0.5, 0.4], "transitions": [[0.9, 0.1], [0.2, 0.8]], "emission": {"family": "poisson", "rate": [1, 5]}})",
         "", {"-n", "3"}, "model.json: init: sums to", "model.json", "", nullptr, {}, "simulate"},
    };
}

const std::set<std::string> kOutputs{"out.csv", "summary.json", "plot.svg"};

// Every output a command writes, and every input it reads, named.
std::vector<std::string> commandArguments(const BadInput &input) {
    // The paths are relative to the scratch directory given to runTool, which is why the messages
    // in the table begin with plain names such as data.csv:2. Naming the outputs matters: a tool
    // that opened one before it had checked its input would leave a file for the test to find.
    std::vector<std::string> arguments{input.command};
    // Fit is given no model to read, simulate no data and no summary, and smooth alone gets a
    // plot. A fit row thus becomes fit --data data.csv --output out.csv --summary summary.json,
    // followed by its own options.
    if (input.command != "fit") arguments.insert(arguments.end(), {"--model", input.modelPath});
    if (input.command != "simulate") arguments.insert(arguments.end(), {"--data", input.dataPath});
    arguments.insert(arguments.end(), {"--output", "out.csv"});
    if (input.command != "simulate") arguments.insert(arguments.end(), {"--summary", "summary.json"});
    if (input.command == "smooth") arguments.insert(arguments.end(), {"--plot", "plot.svg"});
    arguments.insert(arguments.end(), input.extra.begin(), input.extra.end());
    return arguments;
}

// Adds nothing of its own: the command is smooth because the caller leaves BadInput::command at
// its default.
std::vector<std::string> smoothArguments(const BadInput &input) { return commandArguments(input); }

// Gives each row a fresh directory and compares its listing before and after the run, so a
// leftover file counts under whatever name, a temporary one included. The checks are EXPECTs, so
// one failing row does not hide the next.
TEST(BadInput, OneLineExitTwoAndNoOutput) {
    for (const BadInput &input : badInputs()) {
        // The checks are the same for each row, so without the name a failure would not tell which
        // input caused it.
        SCOPED_TRACE(input.name);
        ScratchDirectory dir;
        // An empty text means no file at all, not an empty file; the rows on missing files rest on
        // this. The row "empty data file" therefore holds a single newline.
        if (!input.model.empty()) dir.write("model.json", input.model);
        if (!input.data.empty()) dir.write("data.csv", input.data);
        // Comes after the files are written, because linked needs its input to exist, and before
        // the listing is taken, so that the names it makes count as inputs.
        if (input.setup) input.setup(dir);
        const std::set<std::string> before = dir.entries();
        const ToolRun run = runTool(dir.path(), commandArguments(input), input.run);
        EXPECT_EQ(run.status, 2);
        // With a start of 0, rfind tries the first position alone, so a result of 0 means that the
        // text begins with the prefix.
        EXPECT_EQ(run.err.rfind("sarvetku: ", 0), 0u) << run.err;
        // The first newline must be the last character: for "abc\n" both sides are 3. For an empty
        // text both sides are npos, so it is the prefix check above that rules out silence.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // exactly one line
        EXPECT_LT(run.err.size(), 400u) << run.err;                    // and a short one
        EXPECT_NE(run.err.find(input.message), std::string::npos) << run.err;
        EXPECT_EQ(dir.entries(), before);  // no output, no temporary
        // A refused run must not print part of a result either, on the stream where results go
        // when no --output is given.
        EXPECT_EQ(run.out, "");
    }
}

TEST(BadInput, SumNotOneIsAWarningAndTheValuesAreUsed) {
    ScratchDirectory dir;
    // init sums to 0.9, which is 0.1 away from 1 and far beyond the tolerance of 1e-9, while both
    // transition rows sum to 1. This is the leniency of smooth: in the table above, simulate
    // refuses the same init with status 2.
    dir.write("model.json", R"({"init": [0.5, 0.4], "transitions": [[0.9, 0.1], [0.2, 0.8]]})");
    dir.write("data.csv", kWeights);
    // commandArguments reads none of the empty texts given here. What counts are the defaults
    // behind them: model.json, data.csv and smooth.
    const ToolRun run = runTool(dir.path(), smoothArguments({"", "", "", {}, ""}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("sarvetku: model.json: warning: init sums to 0.9, not 1 within 1e-9"),
              std::string::npos)
        << run.err;
    // Rounding in 0.9 + 0.1 or 0.2 + 0.8 stays far below 1e-9, so a warning about the transitions
    // would be a false one.
    EXPECT_EQ(run.err.find("transitions"), std::string::npos) << run.err;
    // Compared as a whole set: the three outputs must be there in spite of the warning, and no
    // temporary may stay beside them.
    const std::set<std::string> expected{"model.json", "data.csv", "out.csv", "summary.json",
                                         "plot.svg"};
    EXPECT_EQ(dir.entries(), expected);
}

// Inputs in a form of their own that are read as their plain form: the same
// results byte for byte, exit status 0, nothing but the results written.
struct UnusualInput {
    const char *name;
    std::string model;
    std::string data;
    std::vector<std::string> extra;
    // Left empty when there is no plain form to compare with; the test then ends the row after
    // check.
    std::string plainData;               // the same data in the plain form
    // Kept apart from extra because the options can differ too: a file with semicolons needs
    // --delimiter, its plain form does not.
    std::vector<std::string> plainExtra;
    // Sees the run on the unusual form, before any comparison. It covers what equality cannot
    // show, since two runs that are wrong in the same way would still agree.
    std::function<void(const ToolRun &)> check = nullptr;
    // Left empty when both runs share model.json.
    std::string plainModel = "";         // the model in the plain form, when it differs
    std::string command = "smooth";      // or decode
};

// Under kGaussianModel, 1.5 lies nearer the mean 0, and 9 and 11 nearer the mean 10, so both
// states have something to explain. Rows below write these same values with other separators and
// line ends.
const std::string kObservations = "year,flow\n1871,1.5\n1872,9\n1873,11\n";

// Most of these rows hold one set of data in two spellings. The row on NA, NaN and an empty cell
// shifts the spellings between its two files: 1872 is NA against nan, 1873 NaN against an empty
// cell, 1874 empty against NA. Equal output then means that the spellings are read alike. In the
// row near 1e17 the spacing of doubles is 16, so its steps of 16 and 32 are the smallest that can
// be told apart.
std::vector<UnusualInput> unusualInputs() {
    // The file has two columns, so the observations must be named. With -t the year is printed
    // after the step, which is why a missing value shows as 1,1872,, in the output: step 1, its
    // year, then nothing.
    const std::vector<std::string> columns{"-c", "flow", "-t", "year"};
    // Takes its argument by value and puts the shared options in front: with({"--delimiter", ";"})
    // gives -c flow -t year --delimiter ;. The reference to columns is good because the calls are
    // made while the table is being built.
    const auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), columns.begin(), columns.end());
        return more;
    };
    return {
        {"a UTF-8 byte-order mark", kGaussianModel, "\xEF\xBB\xBF" + kObservations, columns,
         kObservations, columns},
        {"a UTF-8 byte-order mark before the model", "\xEF\xBB\xBF" + kGaussianModel, kObservations,
         columns, kObservations, columns, nullptr, kGaussianModel},
        {"fields separated by semicolons", kGaussianModel,
         "year;flow\n1871;1.5\n1872;9\n1873;11\n", with({"--delimiter", ";"}), kObservations,
         columns},
        {"fields separated by tabs", kGaussianModel, "year\tflow\n1871\t1.5\n1872\t9\n1873\t11\n",
         with({"--delimiter", "tab"}), kObservations, columns},
        {"lines ended by CR alone", kGaussianModel, "year,flow\r1871,1.5\r1872,9\r1873,11\r",
         columns, kObservations, columns},
        {"lines ended by CR LF", kGaussianModel, "year,flow\r\n1871,1.5\r\n1872,9\r\n1873,11\r\n",
         columns, kObservations, columns},
        {"decode: a byte-order mark and semicolons", kGaussianModel,
         "\xEF\xBB\xBFyear;flow\n1871;1.5\n1872;9\n1873;11\n", with({"--delimiter", ";"}),
         kObservations, columns, nullptr, "", "decode"},
        {"decode: lines ended by CR alone", kGaussianModel, "year,flow\r1871,1.5\r1872,9\r1873,11\r",
         columns, kObservations, columns, nullptr, "", "decode"},
        {"decode: NA, NaN and an empty cell are missing", kGaussianModel,
         "year,flow\n1871,1.5\n1872,NA\n1873,NaN\n1874,\n", columns,
         "year,flow\n1871,1.5\n1872,nan\n1873,\n1874,NA\n", columns,
         [](const ToolRun &run) { EXPECT_NE(run.out.find("\n1,1872,,"), std::string::npos) << run.out; },
         "", "decode"},
        {"smooth: missing values weigh 1 under every state", kGaussianModel,
         "year,flow\n1871,1.5\n1872,NA\n1873,11\n", columns,
         "year,flow\n1871,1.5\n1872,\n1873,11\n", columns,
         [](const ToolRun &run) { EXPECT_NE(run.out.find("\n1,1872,,"), std::string::npos) << run.out; }},
        // Ticks a few units apart near 1e17 are below the spacing of doubles.
        {"time and observations near 1e17 in a plot",
         R"({"init": [0.5, 0.5], "transitions": [[0.9, 0.1], [0.2, 0.8]],
             "emission": {"family": "gaussian", "mean": [1e17, 1.00000000000000032e17], "sd": [16, 16]}})",
         "t,x\n100000000000000000,100000000000000000\n100000000000000032,100000000000000032\n"
         "100000000000000064,100000000000000016\n",
         {"-c", "x", "-t", "t", "-p", "plot.svg"}, "", {},
         nullptr},
        // Weights rescaled by the step's largest log-density: an observation
        // far from every state (its densities underflow) is smoothed.
        {"observation far from every state", kGaussianModel, "x\n1\n1e6\n", {}, "", {},
         [](const ToolRun &run) {
             // Steps count from 0, so this is the second data row. For the state with mean 0 and
             // sd 1 the exponent is about -(1e6)^2 / 2 = -5e11, and exp gives 0 long before that.
             // The row must still appear, with its observation written out in full.
             EXPECT_NE(run.out.find("\n1,1000000,"), std::string::npos) << run.out;
         }},
        // Every InvScale of one state is 1: the log-likelihood is +0, not -0.
        {"one state", R"({"init": [1], "transitions": [[1]]})", "1\n1\n", {},
         "", {}, [](const ToolRun &run) {
             // The run of blanks is part of the match, so a change to the layout of the summary on
             // standard error has to be made here too.
             EXPECT_NE(run.err.find("log-likelihood              0\n"), std::string::npos) << run.err;
             // Searches the whole text, so an exponent such as 1e-09 anywhere in the summary would
             // fail this as well.
             EXPECT_EQ(run.err.find("-0"), std::string::npos) << run.err;
         }},
    };
}

// Runs the tool on the unusual form, then on the plain form in the same directory, and compares
// standard output. No --output is given, so the results are printed there. The data files have
// different names, data.csv and plain.csv, so the results must not mention the name of their
// input.
TEST(UnusualInput, IsReadAsItsPlainForm) {
    for (const UnusualInput &input : unusualInputs()) {
        SCOPED_TRACE(input.name);
        ScratchDirectory dir;
        dir.write("model.json", input.model);
        dir.write("data.csv", input.data);
        std::vector<std::string> arguments{input.command, "-m", "model.json", "-d", "data.csv"};
        arguments.insert(arguments.end(), input.extra.begin(), input.extra.end());
        const ToolRun run = runTool(dir.path(), arguments);
        EXPECT_EQ(run.status, 0) << run.err;
        if (input.check) input.check(run);
        // Also passes over the listing check at the end, which the row with a plot could not meet,
        // as it asks for plot.svg.
        if (input.plainData.empty()) continue;
        dir.write("plain.csv", input.plainData);
        // The plain model gets a file of its own only when it differs, as with the byte-order mark
        // before the model; otherwise both runs read model.json.
        const std::string plainModel = input.plainModel.empty() ? "model.json" : "plain.json";
        if (!input.plainModel.empty()) dir.write("plain.json", input.plainModel);
        std::vector<std::string> plain{input.command, "-m", plainModel, "-d", "plain.csv"};
        plain.insert(plain.end(), input.plainExtra.begin(), input.plainExtra.end());
        const ToolRun reference = runTool(dir.path(), plain);
        // Without a good reference the comparison below means nothing. ASSERT_EQ ends the whole
        // test here, not just this row.
        ASSERT_EQ(reference.status, 0) << reference.err;
        EXPECT_EQ(run.out, reference.out);
        // The expected listing is the inputs alone: neither run names an output, so neither may
        // create a file.
        std::set<std::string> inputs{"model.json", "data.csv", "plain.csv"};
        if (!input.plainModel.empty()) inputs.insert("plain.json");
        EXPECT_EQ(dir.entries(), inputs);
    }
}

// Mistakes in the arguments themselves: no command, --data left out, an option that does not
// exist, and two outputs going to one file. They share status 2 with bad input files.
TEST(BadInput, CommandLineMistakesExitTwo) {
    ScratchDirectory dir;
    EXPECT_EQ(runTool(dir.path(), {}).status, 2);
    EXPECT_EQ(runTool(dir.path(), {"smooth", "--model", "m.json"}).status, 2);
    EXPECT_EQ(runTool(dir.path(), {"smooth", "-m", "m", "-d", "d", "--bogus"}).status, 2);
    // x.csv and ./x.csv are one file spelled in two ways. Neither exists yet, so the tool cannot
    // compare them as files and has to reduce the paths to one form. The inputs m and d do not
    // exist either, so the expected message also shows that outputs are compared before inputs are
    // opened.
    const ToolRun same =
        runTool(dir.path(), {"smooth", "-m", "m", "-d", "d", "-o", "x.csv", "-p", "./x.csv"});
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("x.csv: named by both --output and --plot"), std::string::npos)
        << same.err;
    // One check for the four runs, which share a directory that started empty.
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Help, EverySubcommandSaysWhatItReadsAndWrites) {
    ScratchDirectory dir;
    const ToolRun top = runTool(dir.path(), {"--help"});
    // Help that was asked for is a success and goes to standard output, unlike the run with no
    // arguments above, which exits with 2.
    EXPECT_EQ(top.status, 0);
    EXPECT_NE(top.out.find("smooth"), std::string::npos);
    const ToolRun smooth = runTool(dir.path(), {"smooth", "--help"});
    EXPECT_EQ(smooth.status, 0);
    // Looks for single words, so the help can be reworded freely as long as these headings,
    // placeholders and options stay in it.
    for (const char *part : {"Reads:", "MODEL", "DATA", "Writes:", "OUTPUT", "SUMMARY", "PLOT",
                             "Exit status", "--id-column", "--threads", "--plot-id"}) {
        EXPECT_NE(smooth.out.find(part), std::string::npos) << part;
    }
}

// n must fit a 32-bit signed size; a file of 2^31 rows is out of reach of
// a test, so the limit is lowered here.
TEST(RowLimit, MoreRowsThanTheLimitAreRefusedAtTheFirstRowBeyondIt) {
    // The limit is a field of DataReading, so the test calls the readers directly and does not run
    // the tool. This also means that errors arrive as exceptions and carry the full path that was
    // passed in.
    ScratchDirectory dir;
    dir.write("data.csv", "x\n1\n2\n3\n4\n");
    tool::DataReading four;
    // Exactly at the limit: four data rows with maxSteps 4 are accepted, and the header is not
    // counted as a row.
    four.maxSteps = 4;
    EXPECT_EQ(tool::readObservationFile(dir.file("data.csv"), {}, four).n, 4);
    tool::DataReading three;
    three.maxSteps = 3;
    try {
        tool::readObservationFile(dir.file("data.csv"), {}, three);
        // Reached when nothing was thrown. FAIL records the failure and returns; it throws no
        // InputError, so the handler below cannot swallow it.
        FAIL() << "no error";
    } catch (const tool::InputError &error) {
        EXPECT_EQ(std::string(error.what()),
                  dir.file("data.csv") + ":5: more than 3 data rows; n must fit a 32-bit signed size");
    }
    // The reader of weights has to keep the same limit. Its message is not compared here, just the
    // type of the error.
    tool::DataReading two;
    two.maxSteps = 2;
    EXPECT_THROW(tool::readWeightFile(dir.file("data.csv"), 1, two), tool::InputError);
}

}  // namespace
}  // namespace sarvetku::test
