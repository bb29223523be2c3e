// A new output file, written under a temporary name in the same folder and
// given its real name only when complete, so that a failure never leaves a
// partial file under the output's name.
#ifndef PCX_HOST_FILES_OUTPUT_FILE_H
#define PCX_HOST_FILES_OUTPUT_FILE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "host/files/interrupt_cleanup.h"

class OutputFile {
public:
    // Creates the temporary file; throws ToolError(BadOutput).
    explicit OutputFile(const std::filesystem::path& target);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(std::span<const uint8_t> bytes);
    void Write(const void* bytes, size_t count) { Write({static_cast<const uint8_t*>(bytes), count}); }

    // For writers that open the file themselves (the module): closes the
    // descriptor and leaves the empty temporary file to be filled by name.
    const std::filesystem::path& HandOver();

    // Flushes, closes and renames the file to its real name.
    void Commit();

    const std::filesystem::path& Target() const { return target_; }
    // Changes the name the file gets on Commit.
    void Retarget(const std::filesystem::path& target) { target_ = target; }

private:
    void Flush();
    void WriteAll(const uint8_t* bytes, size_t count);
    [[noreturn]] void Fail(const char* what, int error);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    std::unique_ptr<InterruptGuard> guard_; // removes the temporary file on Ctrl-C
};

#endif
