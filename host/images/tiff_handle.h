// A libtiff handle that keeps its own last error message, so that no
// message of libtiff reaches the terminal and a failure names its cause.
#ifndef PCX_HOST_IMAGES_TIFF_HANDLE_H
#define PCX_HOST_IMAGES_TIFF_HANDLE_H

#include <tiffio.h>

#include <filesystem>
#include <memory>
#include <string>

class TiffHandle {
public:
    // `mode` as for TIFFOpen ("r", "w"); Get() is null when the open failed,
    // and Message() says why.
    TiffHandle(const std::filesystem::path& path, const char* mode);
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* Get() const { return tiff_; }
    // Closes the file, writing what libtiff still holds; false when
    // libtiff reported an error meanwhile.
    bool Close();
    // libtiff's last error, or "" when it reported none.
    const std::string& Message() const { return *message_; }
    bool Failed() const { return !message_->empty(); }

private:
    TIFF* tiff_ = nullptr;
    // Where the handlers write; it outlives the handle.
    std::unique_ptr<std::string> message_ = std::make_unique<std::string>();
};

// Throws ToolError(BadInput) naming `path` unless the handle is open.
void RequireReadable(const std::filesystem::path& path, const TiffHandle& handle);

#endif
