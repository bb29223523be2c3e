// The tool's own reading of a file's layout: whether it is a PCX or a DCX
// file, where each page lies, and the raw header fields that the module does
// not report. Pixels are never read here.
#ifndef PCX_HOST_CONTAINER_H
#define PCX_HOST_CONTAINER_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

enum class ContainerKind { Pcx, Dcx };

struct PageSpan {
    int32_t Page;       // from 1
    uint32_t Offset;    // where its header lies
    uint32_t End;       // one past its last byte
    uint64_t Size() const { return End > Offset ? End - Offset : 0; }
};

struct Container {
    ContainerKind Kind;
    uint64_t FileSize;
    std::vector<PageSpan> Pages; // empty for a DCX file whose directory lists none
};

// The header fields of one page as readers take them.
struct HeaderFields {
    uint8_t Manufacturer;
    uint8_t Version;
    uint8_t Encoding;
    int8_t BitsPerPlane;
    int8_t Planes;
    int16_t BytesPerPlaneLine;
    int32_t Width;
    int32_t Height;
};

// What a file's first bytes say it is.
enum class FileType { Pcx, Dcx, Png, Pnm, Unknown };

// Throws ToolError(BadInput) when the file cannot be opened or read.
FileType SniffFile(const std::filesystem::path& path);
Container ReadContainer(const std::filesystem::path& path);
// The header at a page's offset; empty when fewer than 128 bytes are there.
std::optional<HeaderFields> ReadHeaderFields(const std::filesystem::path& path, uint32_t offset);

// Fewest bytes of coded data that can hold every plane line of the page: a
// page whose span is shorter surely lacks data at its end.
uint64_t MinimumCodedBytes(const HeaderFields& header);

// Refuses anything but an existing regular file, naming it.
void RequireRegularFile(const std::filesystem::path& path);

#endif
