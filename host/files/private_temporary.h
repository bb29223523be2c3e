// Files of the tool's own that no one else sees: created mode 0600 in
// $TMPDIR (else /tmp) and unlinked at once, so that they vanish with their
// descriptor on every path, a kill included. The module and other writers
// that open files by name reach one through /proc/self/fd/N.
#ifndef PCX_HOST_FILES_PRIVATE_TEMPORARY_H
#define PCX_HOST_FILES_PRIVATE_TEMPORARY_H

#include <filesystem>
#include <string>

#include "host/tool_error.h"

class PrivateTemporary {
public:
    // Throws ToolError(`failure`), the message starting "`subject`: ".
    PrivateTemporary(const std::string& subject, ExitCode failure);
    ~PrivateTemporary();
    PrivateTemporary(const PrivateTemporary&) = delete;
    PrivateTemporary& operator=(const PrivateTemporary&) = delete;

    int Descriptor() const { return fd_; }
    // /proc/self/fd/N: a name that opens exactly this file.
    const std::filesystem::path& Name() const { return name_; }

private:
    int fd_ = -1;
    std::filesystem::path name_;
};

// Copies everything readable from `from` to `to`; the errno of the first
// failure, or 0.
int CopyToEnd(int from, int to, bool& readFailed);

#endif
