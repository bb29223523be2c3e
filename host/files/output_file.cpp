#include "host/files/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t BufferBytes = 128 * 1024;

mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Read before main, while the process has one thread: umask can only be
// read by setting it.
const mode_t ProcessUmask = CurrentUmask();

} // namespace

OutputFile::OutputFile(const fs::path& target) : target_(target) {
    std::error_code error;
    if (fs::is_directory(target, error)) {
        FailOutput(target.string() + ": is a folder; give a file name");
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The hidden name keeps a failed run from leaving something that looks
    // like a finished image.
    std::string pattern = (folder / ("." + target.filename().string() + ".pcx-XXXXXX")).string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) Fail("cannot create the file", errno);
    temporary_ = pattern;
    guard_ = std::make_unique<InterruptGuard>([name = temporary_] { ::unlink(name.c_str()); });
    // mkostemp makes the file private; a finished image gets the usual mode.
    ::fchmod(fd_, 0666 & ~ProcessUmask);
    buffer_.resize(BufferBytes);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

void OutputFile::Fail(const char* what, int error) {
    FailOutput(target_.string() + ": " + what + ": " + std::strerror(error));
}

void OutputFile::Write(std::span<const uint8_t> bytes) {
    if (bytes.size() > buffer_.size() - used_) {
        Flush();
        if (bytes.size() >= buffer_.size()) {
            WriteAll(bytes.data(), bytes.size());
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
}

void OutputFile::Flush() {
    WriteAll(buffer_.data(), used_);
    used_ = 0;
}

void OutputFile::WriteAll(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail("cannot write", n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
}

const fs::path& OutputFile::HandOver() {
    Flush();
    ::close(fd_);
    fd_ = -1;
    return temporary_;
}

void OutputFile::Commit() {
    if (fd_ >= 0) {
        Flush();
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail("cannot write", errno);
    }
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot rename the finished file", errno);
    committed_ = true;
    guard_.reset();
}
