// The formats the tool writes: what an output's extension asks for, and the
// writer of each picture format, which takes a decoded page row by row.
#ifndef PCX_HOST_IMAGES_OUTPUT_FORMAT_H
#define PCX_HOST_IMAGES_OUTPUT_FORMAT_H

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/contract.h"
#include "host/files/output_file.h"
#include "host/images/page_image.h"

enum class ImageFormat {
    Png,
    Pbm,
    Pgm,
    Ppm,
    Pam,
    Pnm, // whichever of PBM, PGM, PPM holds the page
    Tiff,
    Pdf,
};

enum class OutputKind {
    Image, // a picture, loaded from a PCX or DCX page
    Pcx,   // a new PCX file
    Dcx,   // a new last page of a DCX file
};

struct OutputFormat {
    OutputKind Kind = OutputKind::Image;
    ImageFormat Image = ImageFormat::Png; // for OutputKind::Image
};

// The format an extension such as ".png" asks for, in any case; empty for
// none. Every extension the tool knows is in this one table.
std::optional<OutputFormat> FormatFromExtension(std::string_view extension);

// Which names FormatNames lists.
struct FormatNameChoice {
    bool Dcx = true;      // dcx, which only a single output takes
    bool Aliases = true;  // a second name of a format, such as tiff
    std::string_view Dot; // put before each name: "." for extensions
};

// The names --format takes, for messages: "png, pbm, ... or dcx".
std::string FormatNames(FormatNameChoice choice = {});

// The extension that asks for `format`, e.g. ".png".
std::string_view ExtensionOf(OutputFormat format);
std::string_view ExtensionOf(ImageFormat format);

// The sink writes `target`, doing with a file of that name what `existing`
// says; with ImageFormat::Pnm and `pickExtension` set it gives the target
// the extension of the format it picked (.pbm, .pgm, .ppm). Warnings go to
// `warn`.
std::unique_ptr<RowSink> MakeImageWriter(ImageFormat format, const std::filesystem::path& target, Existing existing,
                                         bool pickExtension, const WarningSink& warn);

#endif
