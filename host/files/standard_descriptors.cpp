/*
 * Fills closed descriptors among 0, 1 and 2 at startup and records them in one static array that
 * later queries read; names are matched to descriptors purely as text.
 */
#include "host/files/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace fs = std::filesystem;

namespace {

bool closedAtStart[3] = {false, false, false};

} // namespace

bool FillClosedStandardDescriptors() {
    // In order: each open fills the lowest free descriptor.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        closedAtStart[fd] = true;
        int opened;
        do {
            opened = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
        } while (opened < 0 && errno == EINTR);
        // Catches both a failed open (-1) and a descriptor that landed elsewhere: with 0 open and
        // 1 closed, open must return 1.
        if (opened != fd) return false;
    }
    return true;
}

bool ClosedAtStart(int fd) { return fd >= STDIN_FILENO && fd <= STDERR_FILENO && closedAtStart[fd]; }

int StandardDescriptorNamed(const fs::path& name, int dash) {
    const std::string& word = name.native();
    if (word == "-") return dash;
    static constexpr const char* Names[] = {"/dev/stdin", "/dev/stdout", "/dev/stderr"};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const std::string number = std::to_string(fd);
        // The spelling decides: /dev/fd/1 gives 1, while /dev/fd/01 or a symlink to it gives -1.
        if (word == Names[fd] || word == "/dev/fd/" + number || word == "/proc/self/fd/" + number) return fd;
    }
    return -1;
}
