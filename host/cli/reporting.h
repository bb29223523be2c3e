// What the tool says on standard error: errors, warnings, and on a terminal
// a progress bar, which every message clears first so that none is drawn
// over it. Safe to call from any thread.
#ifndef PCX_HOST_CLI_REPORTING_H
#define PCX_HOST_CLI_REPORTING_H

#include <cstddef>
#include <string>
#include <vector>

// How much the tool says: --quiet drops warnings, the summary and the
// progress bar (errors stay); --verbose adds a line for each thing done.
enum class Verbosity { Quiet, Normal, Verbose };
void SetVerbosity(Verbosity verbosity);

// "pcx: <message>"
void ReportError(const std::string& message);
// "pcx: warning: <message>"
void ReportWarning(const std::string& message);
// A warning for each.
void ReportWarnings(const std::vector<std::string>& messages);
// "pcx: <message>", for the closing line of a run that is no failure.
void ReportSummary(const std::string& message);
// "pcx: <message>" under --verbose only: what was done, e.g. "a.pcx -> a.png".
void ReportDone(const std::string& message);

// Draws "[####      ] done/total" in place of any earlier bar.
void ShowProgress(size_t done, size_t total);

#endif
