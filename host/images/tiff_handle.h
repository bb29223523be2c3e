// A libtiff handle that keeps its own reports, so that no message of libtiff
// reaches the terminal, a failure names its cause, and a warning that means
// data was lost is not taken for a harmless one.
#ifndef PCX_HOST_IMAGES_TIFF_HANDLE_H
#define PCX_HOST_IMAGES_TIFF_HANDLE_H

#include <tiffio.h>

#include <cstdint>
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
    // Makes page `index` (from 0) the current directory and reads its tags,
    // its reports alone kept; false when libtiff cannot read it. The page
    // after the current one is read on from it, any other found from the
    // first page: pages read in order take the same time each, however
    // many the file holds.
    bool SelectPage(int32_t index);
    // The page whose directory is current; -1 for none, or after a page
    // libtiff could not read.
    int32_t Page() const { return page_; }

    struct Reports {
        std::string Error;
        std::string Damage;
    };

private:
    TIFF* tiff_ = nullptr;
    int32_t page_ = -1;
    // Where the handlers write; it outlives the handle.
    std::unique_ptr<Reports> reports_ = std::make_unique<Reports>();
};

// Whether a warning of libtiff's means that data was lost.
bool TiffWarningMeansDamage(const std::string& warning);

// Throws ToolError(BadInput) naming `path` unless the handle is open.
void RequireReadable(const std::filesystem::path& path, const TiffHandle& handle);

#endif
