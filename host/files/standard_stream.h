// "-" on the command line: standard input as an input, standard output as
// an output.
#ifndef PCX_HOST_FILES_STANDARD_STREAM_H
#define PCX_HOST_FILES_STANDARD_STREAM_H

#include <filesystem>

inline bool IsStandardStream(const std::filesystem::path& name) { return name == "-"; }

#endif
