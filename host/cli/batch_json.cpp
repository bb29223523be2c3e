/*
 * Builds one JSON object per input and prints them with the totals as a single document. Inputs,
 * written names and outcomes are matched by index, so the last two need an element for every
 * input.
 */
#include "host/cli/batch_json.h"

#include <cstdio>

#include "host/cli/file_listing.h"
#include "host/cli/json.h"

void PrintBatchJson(std::string_view command, const std::vector<std::string>& inputs,
                    const std::vector<std::filesystem::path>& written, const std::vector<JobOutcome>& outcomes) {
    std::string files;
    size_t done = 0;
    for (size_t k = 0; k < inputs.size(); ++k) {
        const JobOutcome& outcome = outcomes[k];
        files += (k > 0 ? ",{" : "{") + JsonFileName(inputs[k]);
        // Tested before Started, which is set for a failed job too.
        if (outcome.Error) {
            files += ",\"error\":" + JsonError(*outcome.Error, inputs[k]);
        } else if (!outcome.Started) {
            files += ",\"error\":" + JsonError("interrupted", "not started: the run was interrupted");
        } else {
            files += "," + JsonNameFields("output", "output_bytes", written[k]);
            ++done;
        }
        files += "}";
    }
    // Jobs not started count as failed: of 10 inputs with 7 done, 1 in error and 2 not started,
    // failed is 3.
    const std::string totals = ",\"total\":" + std::to_string(inputs.size()) + ",\"converted\":" +
                               std::to_string(done) + ",\"failed\":" + std::to_string(inputs.size() - done);
    std::puts(JsonDocument(command, files, totals).c_str());
}
