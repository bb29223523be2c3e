#include "host/module/page_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "host/files/interrupt_cleanup.h"
#include "host/files/output_file.h"
#include "host/images/page_image.h"
#include "host/images/row_converter.h"
#include "host/module/container.h"
#include "host/module/page_loader.h"
#include "host/module/status_text.h"
#include "host/tool_error.h"
#include "kernel/quarvexk.h"

namespace fs = std::filesystem;

namespace {

constexpr int32_t MaxDcxPages = 1023;

struct SaveContext {
    ImageSource* Source;
    const SavePlan* Plan;
    RowConverter Converter;
    BitmapDesc SourceBitmap{};
    BitmapDesc Prepared{};
    PaletteBlock Palette{};
    std::vector<uint8_t> Line;
    int32_t NextRow = 0;
    std::exception_ptr Error;
};

int32_t FLTAPI OnFileExists(const char* name, int32_t* exists) {
    struct stat status{};
    if (::stat(name, &status) == 0) {
        *exists = 1;
        return 1;
    }
    if (errno != ENOENT) return 0; // unknown: the module then leaves the file alone
    *exists = 0;
    return 1;
}

int32_t FLTAPI OnPrepareBitmap(BitmapDesc*, BitmapDesc** prepared, int32_t bitsPerPixel, uint32_t*,
                               uint8_t** lineBuffer, int32_t rowCount, uintptr_t context, uintptr_t,
                               PaletteBlock** palette) {
    auto* save = reinterpret_cast<SaveContext*>(context);
    if (bitsPerPixel != save->Plan->Depth || rowCount != 1) return HostStatusNotPrepared;
    *prepared = &save->Prepared;
    *lineBuffer = save->Line.data();
    *palette = &save->Palette;
    return StatusSuccess;
}

int32_t FLTAPI OnGetLine(BitmapDesc*, BitmapDesc*, uint8_t* lineBuffer, int32_t row, int32_t rowCount, uint32_t,
                         uintptr_t context, uintptr_t, PaletteBlock*) {
    auto* save = reinterpret_cast<SaveContext*>(context);
    if (row != save->NextRow || rowCount != 1 || row >= save->Source->Info().Height) return HostStatusRowOrder;
    try {
        save->Converter.Convert(save->Source->NextRow(), lineBuffer);
        ++save->NextRow;
        return StatusSuccess;
    } catch (...) {
        // Nothing may unwind through the module.
        save->Error = std::current_exception();
        return HostStatusStopped;
    }
}

int32_t FLTAPI OnReleaseBitmap(BitmapDesc*, BitmapDesc** prepared, uint32_t*, uint8_t** lineBuffer,
                               PaletteBlock** palette) {
    *prepared = nullptr;
    *lineBuffer = nullptr;
    *palette = nullptr;
    return StatusSuccess;
}

int32_t SourceDepth(SampleKind kind) {
    switch (kind) {
    case SampleKind::Bilevel: return 1;
    case SampleKind::Grey: return 8;
    default: return 24;
    }
}

// Runs one fltSave into `fileName`; throws the source's own error if it
// stopped the save, and returns the module's status otherwise.
int32_t RunSave(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& fileName,
                bool asDcxPage) {
    const SourceInfo& info = source.Info();
    source.Rewind();
    SaveContext context{&source, &plan, RowConverter(plan, info), {}, {}, {}, {}, 0, {}};
    context.SourceBitmap.Width = info.Width;
    context.SourceBitmap.Height = info.Height;
    context.SourceBitmap.BitsPerPixel = SourceDepth(info.Kind);
    context.Prepared.Width = info.Width;
    context.Prepared.Height = info.Height;
    context.Prepared.BitsPerPixel = plan.Depth;
    context.Prepared.BytesPerLine = static_cast<int32_t>(RowBytes(info.Width, plan.Depth));
    context.Prepared.XResolution = info.XResolution;
    context.Prepared.YResolution = info.YResolution;
    for (size_t i = 0; i < plan.Palette.size(); ++i) {
        const Rgb& c = plan.Palette[i];
        context.Palette.Entries[i] = {c.Blue, c.Green, c.Red, 0};
    }
    // Room for the even-length plane line that the module codes from it.
    context.Line.assign(RowBytes(info.Width, plan.Depth) + 16, 0);

    SaveRequest request{};
    const std::string name = fileName.string();
    request.FileName = name.c_str();
    request.Bitmap = &context.SourceBitmap;
    request.BitsPerPixel = plan.Depth;
    request.Flags = asDcxPage ? SaveAsDcxPage : 0;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(&context);
    request.Page = 1;
    request.FileExists = OnFileExists;
    request.PrepareBitmap = OnPrepareBitmap;
    request.ReleaseBitmap = OnReleaseBitmap;
    request.GetLine = OnGetLine;
    HostTakeWriteFailure(); // what an earlier file lost is not this one's concern
    const int32_t status = module.Save(&request);
    // The kernel may store bytes only at a later seek or read, or when the
    // module closes the file: too late for the module to see the failure
    // for what it is.
    const bool lostWrites = HostTakeWriteFailure() != 0;
    if (context.Error) std::rethrow_exception(context.Error);
    if (lostWrites && (status == StatusSuccess || status == StatusSeekFailed || status == StatusReadFailed)) {
        return StatusWriteFailed;
    }
    if (status == StatusSuccess && context.NextRow != info.Height) return HostStatusRowOrder;
    return status;
}

// The bytes at the start of a DCX file that an in-place insertion rewrites,
// and its length, so that a failed save can be undone.
class DcxSnapshot {
public:
    DcxSnapshot(const fs::path& path, uint64_t size, size_t directoryBytes) : path_(path), size_(size) {
        bytes_.resize(std::min<uint64_t>(directoryBytes, size));
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::pread(fd, bytes_.data(), bytes_.size(), 0) != static_cast<ssize_t>(bytes_.size())) {
            if (fd >= 0) ::close(fd);
            FailOutput(path.string() + ": cannot read: " + std::strerror(errno));
        }
        ::close(fd);
    }
    bool Restore() const {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool ok = ::pwrite(fd, bytes_.data(), bytes_.size(), 0) == static_cast<ssize_t>(bytes_.size()) &&
                        ::ftruncate(fd, static_cast<off_t>(size_)) == 0;
        return ::close(fd) == 0 && ok;
    }

private:
    fs::path path_;
    uint64_t size_;
    std::vector<uint8_t> bytes_;
};

[[noreturn]] void FailSave(const fs::path& output, int32_t page, int32_t status, const std::string& more = "") {
    FailOutput(PagePrefix(output, page) + StatusWords(status) + more);
}

} // namespace

void CheckPageSize(const SourceInfo& info, int32_t depth, const fs::path& output) {
    // Width and height go into signed 16-bit window fields, and so does the
    // even byte count of a plane line.
    constexpr int32_t MaxSide = 32768;
    const int32_t maxWidth = depth >= 8 ? MaxSide - 2 : MaxSide;
    if (info.Width > maxWidth || info.Height > MaxSide) {
        FailOutput(output.string() + ": the image is " + std::to_string(info.Width) + " x " +
                   std::to_string(info.Height) + "; a " + std::to_string(depth) + "-bit PCX page holds at most " +
                   std::to_string(maxWidth) + " x " + std::to_string(MaxSide));
    }
}

void SavePcx(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& output) {
    CheckPageSize(source.Info(), plan.Depth, output);
    OutputFile out(output);
    const int32_t status = RunSave(module, source, plan, out.HandOver(), false);
    if (status != StatusSuccess) FailSave(output, 1, status);
    out.Commit();
}

void AppendDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& named) {
    CheckPageSize(source.Info(), plan.Depth, named);
    std::error_code error;
    const bool exists = fs::exists(named, error);
    // A link names the file to extend: work on that file, so that a copy
    // replaces it and not the link.
    const fs::path dcx = exists && fs::is_symlink(fs::symlink_status(named, error)) ? fs::canonical(named, error) : named;
    bool inPlace = false;
    int32_t newPage = 1;
    size_t directoryBytes = 0;
    uint64_t size = 0;
    if (exists) {
        if (!fs::is_regular_file(dcx, error)) FailOutput(dcx.string() + ": not a regular file");
        size = fs::file_size(dcx, error);
        const FileType type = size == 0 ? FileType::Dcx : SniffFile(dcx);
        if (type == FileType::Dcx) {
            const Container container = ReadContainer(dcx);
            const auto pages = static_cast<int32_t>(container.Pages.size());
            if (pages >= MaxDcxPages) FailOutput(dcx.string() + ": already holds 1023 pages, the most a DCX file can");
            uint32_t lowest = 8;
            if (pages > 0) {
                lowest = std::min_element(container.Pages.begin(), container.Pages.end(), [](auto& a, auto& b) {
                             return a.Offset < b.Offset;
                         })->Offset;
            }
            // The module rewrites the directory in place when the new one
            // fits before the first page; otherwise it moves every page.
            directoryBytes = 4 * size_t(pages) + 12;
            newPage = pages + 1;
            inPlace = lowest >= directoryBytes;
        } else if (type == FileType::Pcx) {
            try {
                InspectPage(module, dcx, ReadContainer(dcx), 1);
                newPage = 2;
            } catch (const ToolError& refused) {
                FailOutput(std::string(refused.what()) + " (so it is left alone)");
            }
        } else {
            FailOutput(dcx.string() + ": exists and is not a PCX or DCX file; it is left alone");
        }
    }
    if (inPlace) {
        const DcxSnapshot snapshot(dcx, size, directoryBytes);
        const InterruptGuard guard([&snapshot] { snapshot.Restore(); });
        int32_t status;
        try {
            status = RunSave(module, source, plan, dcx, true);
        } catch (...) {
            snapshot.Restore();
            throw;
        }
        if (status != StatusSuccess) {
            FailSave(dcx, newPage, status, snapshot.Restore() ? " (the file is unchanged)" : " (and the file could not be restored)");
        }
        return;
    }
    // A new file, or one whose pages must move: work on a copy.
    OutputFile out(dcx);
    const fs::path& copy = out.HandOver();
    if (exists && !fs::copy_file(dcx, copy, fs::copy_options::overwrite_existing, error)) {
        FailOutput(dcx.string() + ": cannot copy: " + error.message());
    }
    const int32_t status = RunSave(module, source, plan, copy, true);
    if (status != StatusSuccess) FailSave(dcx, newPage, status);
    out.Commit();
}
