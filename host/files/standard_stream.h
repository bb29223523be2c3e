// Outputs that are streams rather than files: "-" on the command line, which
// is standard output, and a name that already names a pipe, FIFO, device or
// socket (/dev/stdout, >(...), /dev/null). They are written in order, never
// under a temporary name and renamed.
#ifndef PCX_HOST_FILES_STANDARD_STREAM_H
#define PCX_HOST_FILES_STANDARD_STREAM_H

#include <sys/stat.h>

#include <filesystem>

inline bool IsStandardStream(const std::filesystem::path& name) { return name == "-"; }

inline bool IsStreamTarget(const std::filesystem::path& name) {
    struct stat status{};
    return IsStandardStream(name) ||
           (::stat(name.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode));
}

#endif
