// Failures the tool reports, each with the exit code that tells a script
// what went wrong.
#ifndef PCX_HOST_TOOL_ERROR_H
#define PCX_HOST_TOOL_ERROR_H

#include <stdexcept>
#include <string>

enum class ExitCode : int {
    Success = 0,
    Internal = 1,  // out of memory, or a fault of the tool itself
    Usage = 2,     // bad command line
    BadInput = 3,  // an input could not be read, or was refused
    BadOutput = 4, // an output could not be written
    NoModule = 5,  // the filter module could not be loaded
    // The work is done and its file in place, but the folder that names it
    // could not be flushed: it may not survive a crash. Not to be done again
    // (an append would add its pages twice); highest, so that a batch says it.
    NotDurable = 6,
};

// The message is complete and user-facing: "FILE: page N: reason".
class ToolError : public std::runtime_error {
public:
    ToolError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
    ExitCode Code() const { return code_; }

private:
    ExitCode code_;
};

[[noreturn]] inline void FailUsage(const std::string& message) { throw ToolError(ExitCode::Usage, message); }
[[noreturn]] inline void FailInput(const std::string& message) { throw ToolError(ExitCode::BadInput, message); }
[[noreturn]] inline void FailOutput(const std::string& message) { throw ToolError(ExitCode::BadOutput, message); }
[[noreturn]] inline void FailNotDurable(const std::string& message) { throw ToolError(ExitCode::NotDurable, message); }

#endif
