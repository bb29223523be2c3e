// pcx convert, extract and append: everything that writes images.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <optional>
#include <string>

#include "format/dcx_directory.h"
#include "host/cli/arguments.h"
#include "host/cli/batch.h"
#include "host/cli/batch_json.h"
#include "host/cli/commands.h"
#include "host/cli/help.h"
#include "host/cli/reporting.h"
#include "host/files/input_spool.h"
#include "host/files/standard_stream.h"
#include "host/images/colour_plan.h"
#include "host/images/document_output.h"
#include "host/images/image_source.h"
#include "host/images/output_format.h"
#include "host/images/tiff_reader.h"
#include "host/module/container.h"
#include "host/module/dcx_append.h"
#include "host/module/document_loader.h"
#include "host/module/filter_module.h"
#include "host/module/page_loader.h"
#include "host/module/page_saver.h"
#include "host/module/pcx_page_source.h"
#include "host/printable_name.h"

namespace fs = std::filesystem;

namespace {

OutputFormat TargetOf(const fs::path& output) {
    const auto target = FormatFromExtension(output.extension().string());
    if (!target) {
        FailUsage(PrintableName(output) + ": cannot tell the output format from its name (end it in " +
                  FormatNames({.Dcx = true, .Aliases = false, .Dot = "."}) + ")");
    }
    return *target;
}

// A single output's format: --format's, else its name's. A name whose
// extension asks for another format than --format is refused, not guessed
// at; a name without a known extension is written as it is.
OutputFormat SingleTarget(const fs::path& output, const std::optional<std::string>& formatName) {
    if (!formatName) {
        if (IsStandardStream(output)) {
            FailUsage("-: standard output has no name to tell its format; give --format F (see pcx convert --help)");
        }
        return TargetOf(output);
    }
    const auto format = FormatFromExtension("." + *formatName);
    if (!format) FailUsage("--format wants " + FormatNames() + ", not '" + *formatName + "'");
    const auto named = FormatFromExtension(output.extension().string());
    if (named && ExtensionOf(*named) != ExtensionOf(*format)) {
        FailUsage(PrintableName(output) + ": its name asks for another format than --format " + *formatName +
                  "; make them agree");
    }
    return *format;
}

// --format of batches and extract: any format convert writes but DCX.
OutputFormat FormatOption(const std::string& name) {
    const auto format = FormatFromExtension("." + name);
    if (!format || format->Kind == OutputKind::Dcx) {
        FailUsage("--format wants " + FormatNames({.Dcx = false, .Aliases = false, .Dot = ""}) + ", not '" + name + "'");
    }
    return *format;
}

std::optional<int32_t> DepthOption(const Arguments& args) {
    const auto depth = args.Number("--depth", 1, 24);
    if (depth && *depth != 1 && *depth != 4 && *depth != 8 && *depth != 24) {
        FailUsage("--depth wants 1, 4, 8 or 24, not " + std::to_string(*depth));
    }
    return depth;
}

bool SameFile(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

Existing ExistingOption(const Arguments& args) { return args.Has("--force") ? Existing::Replace : Existing::Keep; }

DamagedPages DamagedOption(const Arguments& args) {
    return args.Has("--keep-damaged") ? DamagedPages::Keep : DamagedPages::Refuse;
}

// convert writes new files: an output name already taken is refused before
// any work, unless --force lets the output replace it. Adding pages to a
// DCX file is append's work.
void RefuseTaken(const fs::path& input, const fs::path& output, OutputKind kind, Existing existing) {
    if (IsStreamTarget(output)) return;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(output, error);
    // A folder is no output at all, as the output file says.
    if (existing == Existing::Replace || !fs::exists(status) || fs::is_directory(status)) return;
    if (kind == OutputKind::Dcx) {
        FailOutput(PrintableName(output) + ": already exists; 'pcx append " + PrintableName(output) + " " +
                   PrintableName(input) +
                   "' adds the page to it, and --force replaces it with a file of this page alone");
    }
    FailOutput(PrintableName(output) + ": already exists; --force replaces it");
}

// Decides the depth and palette, saying what they cost the image. The
// largest page of the depth asked for (or of any depth) is checked before
// the image is read for its colours.
SavePlan PlanPage(ImageSource& source, const fs::path& input, const fs::path& output, std::optional<int32_t> depth) {
    CheckPageSize(source.Info(), depth.value_or(1), output);
    const SavePlan plan = PlanSave(source, depth);
    const std::string name = PrintableName(input);
    if (plan.Method == Reduction::Dither) {
        ReportWarning(name + ": colours reduced to black and white by error diffusion");
    } else if (plan.Method == Reduction::MedianCut) {
        ReportWarning(name + ": colours reduced to a palette of " + std::to_string(plan.Palette.size()) +
                      " by median cut");
    } else if (plan.Depth == 1 && !IsBlackAndWhite(plan.Palette)) {
        ReportWarning(name + ": saved at 1 bit in its own two colours, which most readers ignore: they show a 1-bit "
                             "page in black and white (the default, 8 bits, shows the colours everywhere)");
    }
    return plan;
}

// --page picks a page of a PCX or DCX file; other pictures have none.
void RefusePageOfPicture(const Container& file, std::optional<int32_t> page) {
    if (page && !IsPcxOrDcx(file.Type()) && file.Type() != FileType::Tiff) {
        FailInput(PrintableName(file.Path()) + ": has no pages to choose from; --page is for PCX, DCX and TIFF inputs");
    }
}

// Once every row has been read: by the save, or by the check before an
// append.
void WarnOfTransparency(const ImageSource& source, const fs::path& input) {
    if (source.SawTransparency()) ReportWarning(PrintableName(input) + ": transparency is dropped (PCX has none)");
}

// The rows that the colour plan left unread, so that damage anywhere in the
// image shows before anything is written: with the plan's, one pass over
// the image before the save's.
void ReadTheRest(ImageSource& source) {
    while (source.RowsRead() < source.Info().Height) source.NextRow();
}

// The images to save from `input`, read once: the probe that tells its type
// answers the module's information query too, and is closed before the
// save. Every page of a TIFF file is an image of its own, unless `page` is
// given, and all are read through one handle.
std::vector<std::unique_ptr<ImageSource>> OpenInputs(const FilterModule& module, const fs::path& input,
                                                     std::optional<int32_t> page, DamagedPages damaged) {
    const Container file(input);
    ReportWarnings(file.Notices());
    RefusePageOfPicture(file, page);
    std::vector<std::unique_ptr<ImageSource>> sources;
    if (file.Type() != FileType::Tiff) {
        sources.push_back(OpenImageSource(file, module, page.value_or(1), damaged, ReportWarning));
        return sources;
    }
    const std::shared_ptr<TiffFile> tiff = OpenTiffFile(input);
    const int32_t count = page ? 1 : TiffPageCount(*tiff);
    for (int32_t k = 1; k <= count; ++k) sources.push_back(OpenTiffSource(tiff, page.value_or(k), damaged, ReportWarning));
    return sources;
}

// How the rows of a page written to `output` are counted. A stream takes
// each byte as it comes and none can be taken back, so a page is counted
// first there: nothing of a page cut short leaves. A file is written under a
// temporary name and named only once whole, so there the count may run
// beside the load.
RowCounting CountingFor(const fs::path& output) {
    return IsStreamTarget(output) ? RowCounting::First : RowCounting::BesideLoad;
}

// Returns the name the output took.
fs::path WritePage(const FilterModule& module, const Container& file, const PageFacts& facts, ImageFormat format,
                   const fs::path& output, bool pickExtension, Existing existing) {
    std::unique_ptr<RowSink> writer;
    LoadPage(module, file, facts, [&]() -> RowSink& {
        writer = MakeImageWriter(format, output, existing, pickExtension, ReportWarning);
        return *writer;
    }, ReportWarning);
    const fs::path chosen = writer->ChosenName();
    return chosen.empty() ? output : chosen;
}

// A DCX file of every page of a TIFF file, each page read as it is saved.
void SaveEveryTiffPage(const FilterModule& module, const fs::path& input, const std::shared_ptr<TiffFile>& tiff,
                       const fs::path& output, std::optional<int32_t> depth, Existing existing, DamagedPages damaged) {
    NewDcxFile dcx(output, existing);
    for (int32_t page = 1; page <= TiffPageCount(*tiff); ++page) {
        const auto source = OpenTiffSource(tiff, page, damaged, ReportWarning);
        const SavePlan plan = PlanPage(*source, input, output, depth);
        dcx.Add(module, *source, plan);
        WarnOfTransparency(*source, input);
    }
    dcx.Commit();
}

struct Target {
    fs::path Output;
    OutputFormat Format;
    bool PickExtension = false; // a .pnm output is named .pbm, .pgm or .ppm by what the page needs
};

// One conversion, the direction chosen by what the input is and what the
// output's name asks for: `targetOf` answers for the input's type. The input
// is probed once; its probe answers the module's information query too, and
// is closed before anything is saved; a TIFF file is opened once more, for
// all of its pages. `page` is the page asked for, if any. Returns the name
// of the output written.
template <typename TargetOf>
fs::path ConvertOne(const FilterModule& module, const fs::path& input, TargetOf targetOf,
                    std::optional<int32_t> page, std::optional<int32_t> depth, Existing existing,
                    DamagedPages damaged) {
    std::unique_ptr<ImageSource> source;
    std::shared_ptr<TiffFile> tiff;
    Target target;
    fs::path written;
    int32_t pages = 0;
    bool everyTiffPage = false;
    FileType type = FileType::Unknown;
    {
        const Container file(input);
        type = file.Type();
        ReportWarnings(file.Notices());
        if (file.Type() == FileType::Unknown) {
            FailInput(PrintableName(input) + ": not a PCX, DCX, PNG, PNM or TIFF file");
        }
        RefusePageOfPicture(file, page);
        target = targetOf(file.Type());
        if (SameFile(input, target.Output)) {
            FailUsage(PrintableName(target.Output) + ": is the input file; give another output name");
        }
        RefuseTaken(input, target.Output, target.Format.Kind, existing);
        if (file.Type() == FileType::Tiff) tiff = OpenTiffFile(input);
        pages = tiff ? TiffPageCount(*tiff) : file.PageCount();
        everyTiffPage = file.Type() == FileType::Tiff && target.Format.Kind == OutputKind::Dcx && !page;
        if (target.Format.Kind == OutputKind::Image) {
            if (!IsPcxOrDcx(file.Type())) {
                FailUsage(PrintableName(input) + ": is not a PCX or DCX file, and " + PrintableName(target.Output) +
                          " is not PCX or DCX either; nothing to convert");
            }
            if (depth) FailUsage("--depth applies to PCX and DCX output only");
            if (IsDocumentFormat(target.Format.Image) && !page) {
                const auto writer = MakeDocumentWriter(target.Format.Image, target.Output, existing, ReportWarning);
                LoadEveryPage(module, file, *writer, damaged, ReportWarning);
                written = target.Output;
                pages = 1; // all of them written: no warning
            } else {
                const PageFacts facts =
                    InspectPage(module, file, page.value_or(1), damaged, CountingFor(target.Output));
                written = WritePage(module, file, facts, target.Format.Image, target.Output, target.PickExtension,
                                    existing);
            }
        } else if (!everyTiffPage) {
            source = tiff ? OpenTiffSource(tiff, page.value_or(1), damaged, ReportWarning)
                          : OpenImageSource(file, module, page.value_or(1), damaged, ReportWarning);
        }
    }
    if (everyTiffPage) {
        SaveEveryTiffPage(module, input, tiff, target.Output, depth, existing, damaged);
        return target.Output;
    }
    if (source) {
        const SavePlan plan = PlanPage(*source, input, target.Output, depth);
        if (target.Format.Kind == OutputKind::Dcx) SaveNewDcx(module, *source, plan, target.Output, existing);
        else SavePcx(module, *source, plan, target.Output, existing);
        WarnOfTransparency(*source, input);
        written = target.Output;
    }
    ReportDone(PrintableName(input) + (page ? " page " + std::to_string(*page) : "") + " -> " +
               PrintableName(written));
    if (!page && pages > 1) {
        ReportWarning(PrintableName(input) + ": holds " + std::to_string(pages) +
                      " pages, and only page 1 was written (--page N writes another; " +
                      (type == FileType::Tiff ? "a .dcx output takes" : "'pcx extract' writes") + " them all)");
    }
    return written;
}

fs::path OutputFolder(const Arguments& args) {
    const fs::path folder = *args.Value("--output");
    std::error_code error;
    fs::create_directories(folder, error);
    std::string why = error ? error.message() : "";
    if (why.empty() && !fs::is_directory(folder, error)) why = "it is not a folder";
    if (why.empty() && ::access(folder.c_str(), W_OK | X_OK) != 0) why = std::strerror(errno);
    if (!why.empty()) FailOutput(PrintableName(folder) + ": cannot use as an output folder: " + why);
    return folder;
}

int JobsOption(const Arguments& args) { return args.Number("--jobs", 1, 1024).value_or(DefaultJobs()); }

} // namespace

ExitCode RunConvert(const CommandContext& context) {
    const Arguments args =
        ParseArguments(context.Words, {{"--module", "--page", "--depth", "--output", "--jobs", "--format"},
                                       {"--force", "--no-wait", "--keep-damaged", "--json"}},
                       "convert");
    if (args.Has("--help")) return PrintHelp("convert");
    if (args.Has("--no-wait") && !args.Has("--force")) FailUsage("--no-wait goes with --force");
    SetReplacementWait(args.Has("--no-wait") ? LockWait::FailAtOnce : LockWait::Wait, ReportWarning);
    const auto page = args.Number("--page", 1, DcxMaxPages);
    const auto depth = DepthOption(args);
    const Existing existing = ExistingOption(args);
    const DamagedPages damaged = DamagedOption(args);
    const auto& words = args.Positional;

    if (!args.Value("--output")) {
        if (words.size() != 2) FailUsage("convert needs IN and OUT, or inputs and -o DIR (see pcx convert --help)");
        if (args.Value("--jobs")) FailUsage("-j goes with -o DIR");
        if (args.Has("--json")) FailUsage("--json goes with -o DIR");
        const fs::path output = words[1];
        const OutputFormat target = SingleTarget(output, args.Value("--format"));
        const FilterModule module = LoadModule(args.Value("--module"), context.Module);
        ExpectWork(1, "converted", "files");
        const InputSpool input(words[0]);
        ConvertOne(module, input.Path(), [&](FileType) { return Target{output, target}; }, page, depth, existing,
                   damaged);
        return ExitCode::Success;
    }

    if (words.empty()) FailUsage("convert -o DIR needs at least one input");
    if (std::any_of(words.begin(), words.end(), [](const std::string& word) { return IsStandardStream(word); })) {
        FailUsage("- (standard input) goes with a single OUT, not with -o DIR");
    }
    std::optional<OutputFormat> forced;
    if (const auto format = args.Value("--format")) forced = FormatOption(*format);
    const FilterModule module = LoadModule(args.Value("--module"), context.Module);
    const fs::path folder = OutputFolder(args);
    std::vector<std::function<void()>> jobs;
    std::map<fs::path, fs::path> claimed; // output -> input
    std::vector<fs::path> written(words.size());
    for (const std::string& word : words) {
        const fs::path input = word;
        const std::string stem = input.stem().string();
        // Without --format, pictures become PCX files and PCX and DCX files
        // pictures; each job learns which from its own probe of the input.
        const auto targetOf = [forced, folder, stem](FileType type) {
            const OutputFormat format =
                forced.value_or(IsPcxOrDcx(type) ? OutputFormat{OutputKind::Image, ImageFormat::Png}
                                                 : OutputFormat{OutputKind::Pcx});
            const bool pick = format.Kind == OutputKind::Image && format.Image == ImageFormat::Pnm;
            return Target{folder / (stem + std::string(ExtensionOf(format))), format, pick};
        };
        // Two inputs meet when their outputs would: a file's first bytes
        // tell which output it gets, and a .pnm output may take any of its
        // three names. An input that cannot be read fails on its own.
        if (const FileType type = PeekFileType(input); type != FileType::Unknown) {
            const fs::path output = targetOf(type).Output;
            const auto [at, fresh] = claimed.emplace(output, input);
            if (!fresh) {
                FailUsage(PrintableName(input) + " and " + PrintableName(at->second) + " would both be written to " +
                          PrintableName(output));
            }
        }
        jobs.push_back([&module, input, targetOf, page, depth, existing, damaged, &output = written[jobs.size()]] {
            const InputSpool spool(input);
            output = ConvertOne(module, spool.Path(), targetOf, page, depth, existing, damaged);
        });
    }
    if (!args.Has("--json")) return RunJobs(jobs, JobsOption(args), "files", true);
    std::vector<JobOutcome> outcomes;
    const ExitCode code = RunJobs(jobs, JobsOption(args), "files", true, &outcomes);
    PrintBatchJson("convert", words, written, outcomes);
    return code;
}

namespace {

// The jobs that write the pages of one DCX file. A file that cannot be read
// as one, or a page list it does not fit, ends the run before any work.
// `claimed` holds every output name the run takes, without its extension,
// which a .pnm output picks.
void AddExtractJobs(const FilterModule& module, const fs::path& input, const Arguments& args, OutputFormat format,
                    const fs::path& folder, std::vector<std::unique_ptr<Container>>& files,
                    std::map<fs::path, fs::path>& claimed, std::vector<std::function<void()>>& jobs) {
    const DamagedPages damaged = DamagedOption(args);
    files.push_back(std::make_unique<Container>(input));
    const Container& file = *files.back();
    ReportWarnings(file.Notices());
    if (!IsPcxOrDcx(file.Type())) FailInput(PrintableName(input) + ": not a PCX or DCX file");
    const int32_t count = file.PageCount();
    if (count == 0) FailInput(PrintableName(input) + ": the DCX file lists no pages");
    std::vector<int32_t> pages;
    if (const auto list = args.Value("--pages")) {
        pages = ParsePageList(*list, count, PrintableName(input));
    } else {
        for (int32_t page = 1; page <= count; ++page) pages.push_back(page);
    }
    const size_t digits = std::to_string(count).size();
    const bool pick = format.Kind == OutputKind::Image && format.Image == ImageFormat::Pnm;
    for (const int32_t page : pages) {
        std::string number = std::to_string(page);
        number.insert(0, digits - number.size(), '0');
        const fs::path named = folder / (input.stem().string() + "-" + number);
        const fs::path output = named.string() + std::string(ExtensionOf(format));
        if (const auto [at, fresh] = claimed.emplace(named, input); !fresh) {
            FailUsage(PrintableName(input) + " and " + PrintableName(at->second) + " would both be written to " +
                      PrintableName(output));
        }
        if (format.Kind == OutputKind::Pcx) {
            // Saved as convert saves one page, with the colour plan's depth.
            jobs.push_back([&module, input, output, page, damaged] {
                ConvertOne(module, input, [&](FileType) { return Target{output, {OutputKind::Pcx}}; }, page,
                           std::nullopt, Existing::Replace, damaged);
            });
            continue;
        }
        // Every page is judged and queried here, through the one open
        // handle; a job then only loads its page, or reports its refusal.
        std::optional<PageFacts> facts;
        std::exception_ptr refusal;
        try {
            facts = InspectPage(module, file, page, damaged, CountingFor(output));
        } catch (const ToolError&) {
            refusal = std::current_exception();
        }
        jobs.push_back([&module, &file, input, facts, refusal, format, output, pick, page] {
            if (refusal) std::rethrow_exception(refusal);
            // Extracting again brings the pages up to date.
            const fs::path written = WritePage(module, file, *facts, format.Image, output, pick, Existing::Replace);
            ReportDone(PrintableName(input) + " page " + std::to_string(page) + " -> " + PrintableName(written));
        });
    }
}

} // namespace

ExitCode RunExtract(const CommandContext& context) {
    const Arguments args =
        ParseArguments(context.Words, {{"--module", "--pages", "--output", "--jobs", "--format"}, {"--keep-damaged"}},
                       "extract");
    if (args.Has("--help")) return PrintHelp("extract");
    if (args.Positional.empty()) FailUsage("extract needs at least one DCX file (see pcx extract --help)");
    if (!args.Value("--output")) FailUsage("extract needs -o DIR");
    SetReplacementWait(LockWait::Wait, ReportWarning);
    const OutputFormat format = FormatOption(args.Value("--format").value_or("png"));
    const FilterModule module = LoadModule(args.Value("--module"), context.Module);
    const fs::path folder = *args.Value("--output");
    // The files stay open, and their pages as judged, until every job ends.
    std::vector<std::unique_ptr<Container>> files;
    std::map<fs::path, fs::path> claimed; // output without extension -> input
    std::vector<std::function<void()>> jobs;
    for (const std::string& word : args.Positional) {
        AddExtractJobs(module, word, args, format, folder, files, claimed, jobs);
    }
    OutputFolder(args);
    return RunJobs(jobs, JobsOption(args), "pages", true);
}

ExitCode RunAppend(const CommandContext& context) {
    const Arguments args =
        ParseArguments(context.Words, {{"--module", "--page", "--depth"}, {"--no-wait", "--keep-damaged"}}, "append");
    if (args.Has("--help")) return PrintHelp("append");
    if (args.Positional.size() < 2) FailUsage("append needs a DCX file and at least one image (see pcx append --help)");
    const auto page = args.Number("--page", 1, DcxMaxPages);
    const auto depth = DepthOption(args);
    const DamagedPages damaged = DamagedOption(args);
    const FilterModule module = LoadModule(args.Value("--module"), context.Module);
    const fs::path dcx = args.Positional[0];
    size_t total = args.Positional.size() - 1;
    const std::string appended = "images to " + PrintableName(dcx);
    ExpectWork(total, "appended", appended);
    // Every image stays open from its check to its save: up to 1023 of them.
    struct rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    std::vector<std::unique_ptr<InputSpool>> spools; // each until its page is saved
    std::vector<std::unique_ptr<ImageSource>> sources;
    std::vector<PageToAppend> pages;
    try {
        // Every input is read and checked before the first page is written,
        // and the run adds all of them or none.
        for (size_t i = 1; i < args.Positional.size(); ++i) {
            spools.push_back(std::make_unique<InputSpool>(args.Positional[i]));
            const fs::path image = spools.back()->Path();
            for (auto& opened : OpenInputs(module, image, page, damaged)) {
                sources.push_back(std::move(opened));
                ImageSource& source = *sources.back();
                SavePlan plan = PlanPage(source, image, dcx, depth);
                CheckPageSize(source.Info(), plan.Depth, dcx);
                ReadTheRest(source);
                WarnOfTransparency(source, image);
                pages.push_back({&source, std::move(plan)});
            }
        }
        // A TIFF file's pages count one by one.
        if (pages.size() != total) {
            total = pages.size();
            ExpectWork(total, "appended", appended);
        }
        const LockWait wait = args.Has("--no-wait") ? LockWait::FailAtOnce : LockWait::Wait;
        AppendPages(module, pages, dcx, {wait, ReportWarning});
        for (const auto& spool : spools) ReportDone(PrintableName(spool->Path()) + " -> " + PrintableName(dcx));
    } catch (const ToolError& error) {
        ReportError(error.what());
        // Only a failure after the commit leaves the pages in the file.
        const bool added = error.Code() == ExitCode::NotDurable;
        ReportError("appended " + std::to_string(added ? total : 0) + " of " + std::to_string(total) + " " + appended);
        return error.Code();
    }
    return ExitCode::Success;
}
