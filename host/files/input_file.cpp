/*
 * Wraps one read-only descriptor, whose position Read and Seek share, and turns a failed system
 * call into an input error with the path and the errno text.
 */
#include "host/files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/tool_error.h"
#include "host/printable_name.h"

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
    do {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    // Fail does not return, so a constructed object has an open descriptor for its destructor to
    // close.
    if (fd_ < 0) Fail("cannot open");
}

InputFile::~InputFile() { ::close(fd_); }

void InputFile::Fail(const char* what) { FailInput(PrintableName(path_) + ": " + what + ": " + std::strerror(errno)); }

size_t InputFile::Read(uint8_t* buffer, size_t count) {
    ssize_t n;
    do {
        n = ::read(fd_, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) Fail("cannot read");
    // n cannot be negative here, so the cast does not wrap.
    return static_cast<size_t>(n);
}

void InputFile::Seek(uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) Fail("cannot read");
}

uint64_t InputFile::Size() {
    struct stat status{};
    if (::fstat(fd_, &status) != 0) Fail("cannot read");
    return static_cast<uint64_t>(status.st_size);
}
