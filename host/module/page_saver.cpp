/*
 * Saves pages as PCX or DCX by running the module's fltSave with callbacks that feed it converted
 * rows. The public ways to save all meet in RunSave, which rewinds the source, fills a SaveContext
 * and passes its address through the module as an integer. The callbacks turn it back into a
 * pointer and share its row counter, line buffer and palette. An exception raised while fetching a
 * row waits in the context until the module has returned, and is rethrown then.
 */
#include "host/module/page_saver.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <vector>

#include "format/dcx_directory.h"
#include "format/pcx_header.h"
#include "host/images/page_image.h"
#include "host/images/row_converter.h"
#include "host/module/page_loader.h"
#include "host/module/status_text.h"
#include "host/printable_name.h"
#include "host/tool_error.h"
#include "kernel/quarvexk.h"

namespace fs = std::filesystem;

namespace {

// Lives on RunSave's stack for one call of the module, which is handed pointers into it, so it
// must not move during the save. RunSave fills it by position: a change in the order of the fields
// must be made there too.
struct SaveContext {
    ImageSource* Source;
    const SavePlan* Plan;
    RowConverter Converter;
    BitmapDesc SourceBitmap{};
    BitmapDesc Prepared{};
    PaletteBlock Palette{};
    std::vector<uint8_t> Line;
    int32_t NextRow = 0;
    const std::function<void()>* BeforeRows = nullptr;
    std::exception_ptr Error;
};

// The result says whether the answer is known, and `exists` carries the answer. Only ENOENT proves
// that the file is missing; an error such as EACCES leaves `exists` untouched.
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
    // The line buffer holds one row and the converter is built for the plan's depth, so a request
    // for another depth or for several rows is refused.
    if (bitsPerPixel != save->Plan->Depth || rowCount != 1) return HostStatusNotPrepared;
    *prepared = &save->Prepared;
    *lineBuffer = save->Line.data();
    *palette = &save->Palette;
    return StatusSuccess;
}

int32_t FLTAPI OnGetLine(BitmapDesc*, BitmapDesc*, uint8_t* lineBuffer, int32_t row, int32_t rowCount, uint32_t,
                         uintptr_t context, uintptr_t, PaletteBlock*) {
    auto* save = reinterpret_cast<SaveContext*>(context);
    // The source hands out its rows in sequence and takes no row number, so a repeated or skipped
    // request would put the wrong pixels in a row. After rows 0 and 1 only row 2 is accepted.
    if (row != save->NextRow || rowCount != 1 || row >= save->Source->Info().Height) return HostStatusRowOrder;
    try {
        // Runs once, before the first row is taken from the source. It stands inside the try so
        // that its exception stops the save as a failing row does. The pointer may be null and the
        // function it points to may be empty.
        if (row == 0 && save->BeforeRows != nullptr && *save->BeforeRows) (*save->BeforeRows)();
        save->Converter.Convert(save->Source->NextRow(), lineBuffer);
        ++save->NextRow;
        return StatusSuccess;
    } catch (...) {
        // Nothing may unwind through the module.
        save->Error = std::current_exception();
        return HostStatusStopped;
    }
}

// Frees nothing: what OnPrepareBitmap lent belongs to the SaveContext, so only the module's
// pointers are cleared.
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
int32_t RunSave(const FilterModule& module, ImageSource& source, const SavePlan& plan, const std::string& fileName,
                bool asDcxPage, const std::function<void()>* beforeRows) {
    const SourceInfo& info = source.Info();
    // Every save starts from the first row, even when the source has been read before.
    source.Rewind();
    SaveContext context{&source, &plan, RowConverter(plan, info), {}, {}, {}, {}, 0, beforeRows, {}};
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
        // The module's entries are filled blue first: red 255, green 128, blue 0 goes in as 0,
        // 128, 255, 0.
        context.Palette.Entries[i] = {c.Blue, c.Green, c.Red, 0};
    }
    // Room for the even-length plane line that the module codes from it.
    context.Line.assign(RowBytes(info.Width, plan.Depth) + 16, 0);

    SaveRequest request{};
    request.FileName = fileName.c_str();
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
    // The parked exception goes first, since it is the cause and the module's status only its
    // result.
    if (context.Error) std::rethrow_exception(context.Error);
    // A lost write can show up as success or as a failed seek or read, so just these are turned
    // into a write failure. Any other status keeps its own reason.
    if (lostWrites && (status == StatusSuccess || status == StatusSeekFailed || status == StatusReadFailed)) {
        return StatusWriteFailed;
    }
    // Success does not prove that every row was asked for: if the module stops after 90 of 100
    // rows, the save still counts as failed.
    if (status == StatusSuccess && context.NextRow != info.Height) return HostStatusRowOrder;
    return status;
}

} // namespace

void CheckPageSize(const SourceInfo& info, int32_t depth, const fs::path& output) {
    const int32_t maxWidth = PcxLargestWidth(depth);
    // Both limits are inclusive. The largest width depends on the depth, the largest height does
    // not.
    if (info.Width > maxWidth || info.Height > PcxLargestHeight) {
        FailOutput(PrintableName(output) + ": the image is " + std::to_string(info.Width) + " x " +
                   std::to_string(info.Height) + "; a " + std::to_string(depth) + "-bit PCX page holds at most " +
                   std::to_string(maxWidth) + " x " + std::to_string(PcxLargestHeight));
    }
}

namespace {

// A new file of one page, PCX or DCX, under a temporary name.
void SaveNew(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& output,
             Existing existing, bool asDcxPage) {
    // Checked before the output is opened, so that an image too large is refused without touching
    // it.
    CheckPageSize(source.Info(), plan.Depth, output);
    OutputFile out(output, existing);
    const int32_t status = RunSave(module, source, plan, out.HandOver().string(), asDcxPage, nullptr);
    if (status != StatusSuccess) FailSave(output, 1, status);
    out.Commit();
}

} // namespace

void SavePcx(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& output,
             Existing existing) {
    SaveNew(module, source, plan, output, existing, false);
}

void SaveNewDcx(const FilterModule& module, ImageSource& source, const SavePlan& plan, const fs::path& output,
                Existing existing) {
    SaveNew(module, source, plan, output, existing, true);
}

// Returns the module's status for the caller to judge, while an error of the source or of
// `beforeRows` is thrown. The page size is not checked here, so CheckPageSize belongs before this
// call.
int32_t SaveDcxPage(const FilterModule& module, ImageSource& source, const SavePlan& plan, const std::string& fileName,
                    const std::function<void()>& beforeRows) {
    return RunSave(module, source, plan, fileName, true, &beforeRows);
}

void FailSave(const fs::path& output, int32_t page, int32_t status, const std::string& more) {
    FailOutput(PagePrefix(output, page) + StatusWords(status) + more);
}


// The name is asked of out_ once and used for every page. Members are initialised in the order of
// their declaration, so out_ must be declared before name_.
NewDcxFile::NewDcxFile(const fs::path& output, Existing existing)
    : out_(output, existing), name_(out_.HandOver().string()) {}

void NewDcxFile::Add(const FilterModule& module, ImageSource& source, const SavePlan& plan) {
    CheckPageSize(source.Info(), plan.Depth, out_.Target());
    // Counted before the save, so that pages_ is the number of the page being added, both for the
    // limit and for the failure message. A page that fails stays counted.
    ++pages_;
    if (pages_ > DcxMaxPages) {
        FailOutput(PrintableName(out_.Target()) + ": more than " + std::to_string(DcxMaxPages) +
                   " pages, the most a DCX file can hold");
    }
    const int32_t status = RunSave(module, source, plan, name_, true, nullptr);
    if (status != StatusSuccess) FailSave(out_.Target(), pages_, status);
}
