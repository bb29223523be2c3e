#include "host/files/input_spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/files/standard_descriptors.h"
#include "host/files/standard_stream.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

// Whatever cannot be opened again at its start: what is no regular file,
// folder or missing name (those fail later, as for any input).
bool IsStream(const fs::path& input) {
    if (IsStandardStream(input)) return true;
    struct stat status{};
    return ::stat(input.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ > STDERR_FILENO) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
};

} // namespace

InputSpool::InputSpool(const fs::path& input) : path_(input) {
    const std::string name = PrintableName(input);
    // What stands in for a closed descriptor is no input of the user's.
    if (const int fd = StandardDescriptorNamed(input, STDIN_FILENO); ClosedAtStart(fd)) {
        FailInput(name + (fd == STDIN_FILENO ? ": standard input is closed" : ": names a closed standard descriptor") +
                  "; give the image by its file name, or through a pipe");
    }
    if (!IsStream(input)) return;
    int fd = STDIN_FILENO;
    if (!IsStandardStream(input)) {
        do {
            fd = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) FailInput(name + ": cannot open: " + std::strerror(errno));
    }
    const Descriptor source(fd);
    // Nobody types an image: a terminal here is a forgotten redirection.
    if (::isatty(fd)) FailInput(name + ": is a terminal; send the image through a pipe or from a file");
    copy_ = std::make_unique<PrivateTemporary>(name, ExitCode::BadInput);
    bool readFailed = false;
    if (const int error = CopyToEnd(source.Get(), copy_->Descriptor(), readFailed); error != 0) {
        FailInput(name + (readFailed ? ": cannot read: " : ": cannot copy it to a temporary file: ") +
                  std::strerror(error));
    }
    path_ = copy_->Name();
    shown_ = std::make_unique<NameShownAs>(path_, input);
}
