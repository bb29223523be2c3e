/*
 * Makes a temporary file that has a descriptor but no directory entry, and copies one descriptor
 * into another. The constructor creates the file, unlinks it and builds a name from the descriptor
 * number, so that name is good only until the destructor closes the descriptor.
 */
#include "host/files/private_temporary.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "host/files/interrupt_cleanup.h"
#include "host/files/write_all.h"
#include "host/tool_error.h"

namespace {

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

} // namespace

PrivateTemporary::PrivateTemporary(const std::string& subject, ExitCode failure) {
    // Shared with the cleanup below: mkostemp overwrites the X's in place, and the unlink must see
    // the finished name.
    auto name = std::make_shared<std::string>(TemporaryFolder() + "/.pcx-XXXXXX");
    int error = 0;
    // Registered for removal as it is made, until the unlink: no interrupt
    // can come between that leaves it behind.
    InterruptGuard guard(
        [&] {
            fd_ = ::mkostemp(name->data(), O_CLOEXEC);
            // Kept at once, as later calls may change errno before the message is made.
            if (fd_ < 0) error = errno;
        },
        [name] { ::unlink(name->c_str()); });
    if (fd_ >= 0) ::unlink(name->c_str());
    if (fd_ < 0) {
        throw ToolError(failure,
                        subject + ": cannot create a temporary file in " + TemporaryFolder() + ": " + std::strerror(error));
    }
    name_ = "/proc/self/fd/" + std::to_string(fd_);
}

PrivateTemporary::~PrivateTemporary() {
    if (fd_ >= 0) ::close(fd_);
}

int CopyToEnd(int from, int to, bool& readFailed) {
    std::vector<uint8_t> buffer(128 * 1024);
    readFailed = false;
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            readFailed = true;
            return errno;
        }
        if (got == 0) return 0;
        // readFailed stays false here, which tells the caller that the errno belongs to `to` and
        // not to `from`.
        if (const int error = WriteAll(to, {buffer.data(), static_cast<size_t>(got)}); error != 0) return error;
    }
}
