// The JSON summary of a batch: per input its output or its error, and the
// totals.
#ifndef PCX_HOST_CLI_BATCH_JSON_H
#define PCX_HOST_CLI_BATCH_JSON_H

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/cli/batch.h"

// Prints the document of `command` on standard output: `inputs`, the
// outputs `written` where their jobs were done, and the jobs' outcomes,
// all in the inputs' order.
void PrintBatchJson(std::string_view command, const std::vector<std::string>& inputs,
                    const std::vector<std::filesystem::path>& written, const std::vector<JobOutcome>& outcomes);

#endif
