// A libtiff handle that keeps its own reports, so that no message of libtiff
// reaches the terminal, a failure names its cause, and a warning that means
// data was lost is not taken for a harmless one.
#ifndef PCX_HOST_IMAGES_TIFF_HANDLE_H
#define PCX_HOST_IMAGES_TIFF_HANDLE_H

#include <tiffio.h>

#include <filesystem>
#include <memory>
#include <string>

class TiffHandle {
public:
    // `mode` as for TIFFOpen ("r", "w"); Get() is null when the open failed,
    // and Message() says why. A file opened to be read has only its header
    // read here: each page's directory is read when it is chosen, so that
    // what libtiff says of it belongs to that page.
    TiffHandle(const std::filesystem::path& path, const char* mode);
    ~TiffHandle();
    TiffHandle(const TiffHandle&) = delete;
    TiffHandle& operator=(const TiffHandle&) = delete;

    TIFF* Get() const { return tiff_; }
    // Closes the file, writing what libtiff still holds; false when
    // libtiff reported an error meanwhile.
    bool Close();
    // libtiff's first error, or "" when it reported none.
    const std::string& Message() const { return reports_->Error; }
    bool Failed() const { return !reports_->Error.empty(); }
    // libtiff's first warning that data was lost: a tag it dropped or read
    // short, image data that ended early or did not decode. "" when none.
    const std::string& Damage() const { return reports_->Damage; }
    // Starts afresh, before another directory or strip is read.
    void ForgetReports() { *reports_ = {}; }

    struct Reports {
        std::string Error;
        std::string Damage;
    };

private:
    TIFF* tiff_ = nullptr;
    // Where the handlers write; it outlives the handle.
    std::unique_ptr<Reports> reports_ = std::make_unique<Reports>();
};

// Whether a warning of libtiff's means that data was lost.
bool TiffWarningMeansDamage(const std::string& warning);

// Throws ToolError(BadInput) naming `path` unless the handle is open.
void RequireReadable(const std::filesystem::path& path, const TiffHandle& handle);

#endif
