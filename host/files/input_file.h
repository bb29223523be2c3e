// An input file opened for reading, whose every failure is reported as an
// unreadable input naming the file.
#ifndef PCX_HOST_FILES_INPUT_FILE_H
#define PCX_HOST_FILES_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <filesystem>

class InputFile {
public:
    explicit InputFile(const std::filesystem::path& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Up to `count` bytes from the current position; 0 at the end.
    size_t Read(uint8_t* buffer, size_t count);
    void Seek(uint64_t offset);
    uint64_t Size();
    const std::filesystem::path& Path() const { return path_; }

private:
    [[noreturn]] void Fail(const char* what);

    std::filesystem::path path_;
    int fd_ = -1;
};

#endif
