// Running many conversions on a pool of threads, with a progress bar on a
// terminal and a one-line summary.
#ifndef PCX_HOST_CLI_BATCH_H
#define PCX_HOST_CLI_BATCH_H

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/tool_error.h"

// What became of one job: not started (after an interrupt), done, or
// failed with its error.
struct JobOutcome {
    bool Started = false;
    std::optional<ToolError> Error;
};

// Runs every job (each may throw ToolError) on `threads` threads; reports
// each failure as it happens and, when `summarise` is set, a summary such as
// "pcx: converted 9 of 10 files in 0.41 s, 1 failed". Returns the highest
// exit code of the failures, or Success. With `outcomes`, it is given one
// outcome per job, in the jobs' order.
ExitCode RunJobs(const std::vector<std::function<void()>>& jobs, int threads, const std::string& noun,
                 bool summarise, std::vector<JobOutcome>* outcomes = nullptr);

int DefaultJobs();

#endif
