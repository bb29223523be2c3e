#include "host/module/page_saver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "format/dcx_directory.h"
#include "format/pcx_header.h"
#include "host/files/file_sync.h"
#include "host/files/interrupt_cleanup.h"
#include "host/files/output_file.h"
#include "host/images/page_image.h"
#include "host/images/row_converter.h"
#include "host/module/container.h"
#include "host/module/page_loader.h"
#include "host/module/status_text.h"
#include "host/printable_name.h"
#include "host/tool_error.h"
#include "kernel/quarvexk.h"
#include "write/dcx_plan.h"

namespace fs = std::filesystem;

namespace {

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
    DcxSnapshot(const fs::path& path, uint64_t size, std::vector<uint8_t> bytes)
        : path_(path), size_(size), bytes_(std::move(bytes)) {}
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

// How an existing file takes one more page.
struct AppendTarget {
    bool InPlace = false;            // the directory is rewritten where it is; else work on a copy
    int32_t NewPage = 1;             // the number the page gets
    uint64_t Size = 0;               // the file's length as found
    std::vector<uint8_t> Directory;  // the bytes below its lowest page, when in place
};

// Reads the file once: refuses what is neither PCX nor DCX, a PCX page that
// does not load, and a full directory; asks the module's insertion plan
// whether the pages must move.
AppendTarget ExamineTarget(const FilterModule& module, const fs::path& dcx) {
    const Container file(dcx);
    AppendTarget target;
    target.Size = file.FileSize();
    if (target.Size > 0 && file.Type() == FileType::Pcx) {
        try {
            InspectPage(module, file, 1);
        } catch (const ToolError& refused) {
            FailOutput(std::string(refused.what()) + " (so it is left alone)");
        }
    } else if (target.Size > 0 && file.Type() != FileType::Dcx) {
        FailOutput(PrintableName(dcx) + ": exists and is not a PCX or DCX file; it is left alone");
    }
    InsertPlan insertion{};
    const int32_t planned =
        PlanInsertion(file.Head().data(), file.HeadRead(), static_cast<int64_t>(target.Size), &insertion);
    if (planned == StatusWriteFailed) {
        FailOutput(PrintableName(dcx) + ": already holds " + std::to_string(DcxMaxPages) +
                   " pages, the most a DCX file can");
    }
    // Any other refusal the module meets itself, on a copy.
    target.NewPage = (planned == StatusSuccess ? insertion.Pages : file.PageCount()) + 1;
    target.InPlace = planned == StatusSuccess && !insertion.MakesRoom;
    if (target.InPlace) {
        // The module loaded may be another build than the plan's: whatever
        // its rule, rewriting in place touches only the bytes below the
        // lowest page and adds to the end, so those and the length undo it.
        const auto area = static_cast<ptrdiff_t>(DirectoryAreaBytes(file.Pages()));
        target.Directory.assign(file.Head().begin(), file.Head().begin() + area);
    }
    return target;
}

[[noreturn]] void FailSave(const fs::path& output, int32_t page, int32_t status, const std::string& more = "") {
    FailOutput(PagePrefix(output, page) + StatusWords(status) + more);
}

// Writes the page as the only one of a new DCX file, or as the new last page
// of a copy of `dcx`, which replaces it when complete.
void SaveDcxCopy(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& dcx,
                 bool copyExisting, Existing existing, int32_t page) {
    OutputFile out(dcx, existing);
    const fs::path& copy = out.HandOver();
    std::error_code error;
    if (copyExisting && !fs::copy_file(dcx, copy, fs::copy_options::overwrite_existing, error)) {
        FailOutput(PrintableName(dcx) + ": cannot copy: " + error.message());
    }
    const int32_t status = RunSave(module, source, plan, copy, true);
    if (status != StatusSuccess) FailSave(dcx, page, status);
    out.Commit();
}

} // namespace

void CheckPageSize(const SourceInfo& info, int32_t depth, const fs::path& output) {
    const int32_t maxWidth = PcxLargestWidth(depth);
    if (info.Width > maxWidth || info.Height > PcxLargestHeight) {
        FailOutput(PrintableName(output) + ": the image is " + std::to_string(info.Width) + " x " +
                   std::to_string(info.Height) + "; a " + std::to_string(depth) + "-bit PCX page holds at most " +
                   std::to_string(maxWidth) + " x " + std::to_string(PcxLargestHeight));
    }
}

void SavePcx(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& output,
             Existing existing) {
    CheckPageSize(source.Info(), plan.Depth, output);
    OutputFile out(output, existing);
    const int32_t status = RunSave(module, source, plan, out.HandOver(), false);
    if (status != StatusSuccess) FailSave(output, 1, status);
    out.Commit();
}

void SaveNewDcx(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& output,
                Existing existing) {
    CheckPageSize(source.Info(), plan.Depth, output);
    SaveDcxCopy(module, source, plan, output, false, existing, 1);
}

void AppendDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& named) {
    CheckPageSize(source.Info(), plan.Depth, named);
    std::error_code error;
    const bool exists = fs::exists(named, error);
    // A link names the file to extend: work on that file, so that a copy
    // replaces it and not the link.
    const fs::path dcx = exists && fs::is_symlink(fs::symlink_status(named, error)) ? fs::canonical(named, error) : named;
    AppendTarget target;
    if (exists) {
        if (!fs::is_regular_file(dcx, error)) FailOutput(PrintableName(dcx) + ": not a regular file");
        target = ExamineTarget(module, dcx);
        // Refused here rather than by the module, so that nothing can look
        // like a failed change of the file.
        if (::faccessat(AT_FDCWD, dcx.c_str(), W_OK, AT_EACCESS) != 0) {
            FailOutput(PrintableName(dcx) + ": cannot be opened for writing (" + std::strerror(errno) +
                       "), so it is left as it was");
        }
    }
    if (target.InPlace) {
        const DcxSnapshot snapshot(dcx, target.Size, std::move(target.Directory));
        InterruptGuard guard([&snapshot] { snapshot.Restore(); });
        int32_t status;
        try {
            status = RunSave(module, source, plan, dcx, true);
        } catch (...) {
            snapshot.Restore();
            throw;
        }
        const auto restored = [&] {
            return snapshot.Restore() ? " (the file is unchanged)" : " (and the file could not be restored)";
        };
        if (status != StatusSuccess) FailSave(dcx, target.NewPage, status, restored());
        if (const int synced = SyncFile(dcx); synced != 0) {
            FailOutput(PagePrefix(dcx, target.NewPage) + "cannot be stored on the disk: " + std::strerror(synced) +
                       restored());
        }
        guard.Complete();
        return;
    }
    // A new file, or one whose pages must move: work on a copy.
    SaveDcxCopy(module, source, plan, dcx, exists, exists ? Existing::Replace : Existing::Keep, target.NewPage);
}
