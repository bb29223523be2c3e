/*
 * Maps extensions to output formats and back through one table, which also supplies the names
 * listed in messages, and hands each picture format to its writer. Lookups scan the table from the
 * top, so the first entry of a format decides the extension it is given back.
 */
#include "host/images/output_format.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "host/images/document_output.h"
#include "host/images/png_writer.h"
#include "host/images/pnm_writer.h"

namespace {

struct ExtensionEntry {
    std::string_view Extension;
    OutputFormat Format;
};

// Order matters: .tif stands before .tiff, so ExtensionOf gives .tif for TIFF and FormatNames
// treats .tiff as the alias.
constexpr ExtensionEntry Extensions[] = {
    {".png", {OutputKind::Image, ImageFormat::Png}}, {".pbm", {OutputKind::Image, ImageFormat::Pbm}},
    {".pgm", {OutputKind::Image, ImageFormat::Pgm}}, {".ppm", {OutputKind::Image, ImageFormat::Ppm}},
    {".pam", {OutputKind::Image, ImageFormat::Pam}}, {".pnm", {OutputKind::Image, ImageFormat::Pnm}},
    {".tif", {OutputKind::Image, ImageFormat::Tiff}}, {".tiff", {OutputKind::Image, ImageFormat::Tiff}},
    {".pdf", {OutputKind::Image, ImageFormat::Pdf}},
    {".pcx", {OutputKind::Pcx}},                     {".dcx", {OutputKind::Dcx}},
};

// The picture format counts only for OutputKind::Image; elsewhere it is just the default Png and
// must not affect the match.
bool Same(OutputFormat a, OutputFormat b) {
    return a.Kind == b.Kind && (a.Kind != OutputKind::Image || a.Image == b.Image);
}

} // namespace

std::optional<OutputFormat> FormatFromExtension(std::string_view extension) {
    std::string lower(extension);
    // The unsigned char parameter keeps bytes above 127 from reaching tolower as negative values,
    // which is undefined.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ExtensionEntry& entry : Extensions) {
        if (entry.Extension == lower) return entry.Format;
    }
    return std::nullopt;
}

std::string_view ExtensionOf(OutputFormat format) {
    for (const ExtensionEntry& entry : Extensions) {
        if (Same(entry.Format, format)) return entry.Extension;
    }
    return {};
}

std::string FormatNames(FormatNameChoice choice) {
    std::vector<std::string_view> chosen;
    for (const ExtensionEntry& entry : Extensions) {
        if (!choice.Dcx && entry.Format.Kind == OutputKind::Dcx) continue;
        // An alias is an entry whose format leads back to another extension: .tiff gives .tif, so
        // it is skipped.
        if (!choice.Aliases && ExtensionOf(entry.Format) != entry.Extension) continue;
        chosen.push_back(entry.Extension.substr(1));
    }
    std::string names;
    for (size_t i = 0; i < chosen.size(); ++i) {
        // The last name is joined by "or", the earlier ones by commas: "a, b or c".
        if (i > 0) names += i + 1 == chosen.size() ? " or " : ", ";
        names += choice.Dot;
        names += chosen[i];
    }
    return names;
}

std::string_view ExtensionOf(ImageFormat format) { return ExtensionOf(OutputFormat{OutputKind::Image, format}); }

std::unique_ptr<RowSink> MakeImageWriter(ImageFormat format, const std::filesystem::path& target, Existing existing,
                                         bool pickExtension, const WarningSink& warn) {
    // PNG and the document formats are taken out first, so what remains is PNM, the one family
    // that uses `pickExtension`.
    if (format == ImageFormat::Png) return MakePngWriter(target, existing);
    if (IsDocumentFormat(format)) return MakeOnePageDocument(MakeDocumentWriter(format, target, existing, warn));
    return MakePnmWriter(format, target, existing, pickExtension);
}
