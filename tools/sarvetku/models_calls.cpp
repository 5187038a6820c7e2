/*
 * Ties a command to the modelling layer and to the process. A failed status becomes an exception,
 * a finished text becomes an output, and whatever is thrown becomes an exit status.
 * checkModelsStatus and writeTextOutput throw; runReportingErrors, wrapped around the command
 * body, catches, prints one line and picks the status.
 */
#include "models_calls.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>

#include <fmt/format.h>

#include "atomic_file.h"
#include "exit_status.h"
#include "input_error.h"
#include "message_text.h"
#include "removal_on_signal.h"
#include "sarvetku_models.h"

namespace sarvetku::tool {
namespace {

// "function: step T: reason" -> "path:line:column: reason" for the table's rows.
std::string placedMessage(const std::string &message, const ObservationTable *table) {
    // For "decode: step 4: bad value" the function name is dropped, digits becomes 1 and the
    // reason starts at 5 + 1 + 2 = 8. Steps count from 0, so this is the table's fifth row, at
    // file line lines[4].
    const std::size_t colon = message.find(": ");
    std::string text = colon == std::string::npos ? message : message.substr(colon + 2);
    const std::string step = "step ";
    if (table == nullptr || text.rfind(step, 0) != 0) {
        return table ? fmt::format("{}: {}", table->path, text) : text;
    }
    std::size_t digits = 0;
    const unsigned long long t = std::stoull(text.substr(step.size()), &digits);
    const std::string reason = text.substr(step.size() + digits + 2);
    // A step past the last row has no line to point at, so the text is kept whole behind the path.
    if (t >= table->rows()) return fmt::format("{}: {}", table->path, text);
    const std::string column = table->columns.size() == 1 ? table->columns[0]
                                                          : fmt::format("{}", fmt::join(table->columns, ","));
    return fmt::format("{}:{}: column {}: {}", table->path, table->lines[t], column, reason);
}

}  // namespace

void checkModelsStatus(int status, const ObservationTable *table) {
    if (status == SARVETKU_OK) return;
    const std::string message = sarvetku_models_last_error();
    if (status == SARVETKU_E_MEMORY) throw std::bad_alloc();
    if (status == SARVETKU_E_INTERNAL) throw OutputError(message);
    throw InputError(placedMessage(message, table));
}

void writeTextOutput(const std::string &path, const std::string &text) {
    if (path == "-") {
        // fwrite may only fill the buffer; fflush makes a failed write show up here, while it can
        // still be reported.
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
            throw OutputError(fmt::format("standard output: cannot write: {}", std::strerror(errno)));
        }
        return;
    }
    AtomicFile file(path);
    if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) {
        throw OutputError(fmt::format("{}: cannot write: {}", path, std::strerror(errno)));
    }
    // The file is closed before the commit, so it is complete when it takes its final name.
    file.close();
    commitAll({&file});
}

std::string cellText(double value) { return std::isnan(value) ? std::string() : fmt::format("{}", value); }

int runReportingErrors(const std::function<int()> &body) {
    removeTemporariesOnSignals();
    try {
        // bad_alloc and system_error derive from std::exception, so their handlers must stay above
        // the last one, or both would end as kExitOutputFailed.
        return body();
    } catch (const InputError &error) {
        printMessage(error.what());
        return kExitBadInput;
    } catch (const OutputError &error) {
        printMessage(error.what());
        return kExitOutputFailed;
    } catch (const std::bad_alloc &) {
        writeQuietly(stderr, "sarvetku: out of memory\n");  // no allocation here
        return kExitOutOfMemory;
    } catch (const std::system_error &error) {
        // The fit's threads could not be started.
        printMessage(fmt::format("cannot run: {}", shownText(error.what())));
        return kExitOutOfMemory;
    } catch (const std::exception &error) {
        printMessage(fmt::format("cannot complete the run: {}", shownText(error.what())));
        return kExitOutputFailed;
    }
}

}  // namespace sarvetku::tool
