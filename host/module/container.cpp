#include "host/module/container.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>

#include "host/files/input_file.h"
#include "host/tool_error.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t DcxMagicNumber = 0x3ADE68B1;
constexpr size_t DirectoryBytes = 4100;
constexpr size_t MaxPages = 1023;
constexpr size_t HeaderBytes = 128;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
int16_t Le16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

} // namespace

void RequireRegularFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::exists(status)) FailInput(path.string() + ": no such file");
    if (fs::is_directory(status)) FailInput(path.string() + ": is a folder, not a file");
    if (!fs::is_regular_file(status)) FailInput(path.string() + ": not a regular file");
}

FileType SniffFile(const fs::path& path) {
    RequireRegularFile(path);
    InputFile file(path);
    std::array<uint8_t, 8> head{};
    const size_t got = file.ReadAt(0, head.data(), head.size());
    static constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got == 8 && std::memcmp(head.data(), PngSignature, 8) == 0) return FileType::Png;
    if (got >= 4 && Le32(head.data()) == DcxMagicNumber) return FileType::Dcx;
    if (got >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '7') return FileType::Pnm;
    if (got >= 1 && head[0] == 10) return FileType::Pcx;
    return FileType::Unknown;
}

Container ReadContainer(const fs::path& path) {
    InputFile file(path);
    Container container{ContainerKind::Pcx, file.Size(), {}};
    std::array<uint8_t, DirectoryBytes> directory{};
    file.ReadAt(0, directory.data(), directory.size());
    // Offsets are 32-bit; a file beyond that range ends, as far as pages go,
    // where the offsets can reach.
    const uint32_t size32 = static_cast<uint32_t>(std::min<uint64_t>(container.FileSize, UINT32_MAX));
    if (Le32(directory.data()) != DcxMagicNumber) {
        container.Pages.push_back({1, 0, size32});
        return container;
    }
    container.Kind = ContainerKind::Dcx;
    std::vector<uint32_t> offsets;
    for (size_t slot = 0; slot < MaxPages; ++slot) {
        const uint32_t offset = Le32(directory.data() + 4 + 4 * slot);
        if (offset == 0) break;
        offsets.push_back(offset);
    }
    for (size_t k = 0; k < offsets.size(); ++k) {
        uint32_t end = size32;
        for (uint32_t other : offsets) {
            if (other > offsets[k] && other < end) end = other;
        }
        container.Pages.push_back({static_cast<int32_t>(k + 1), offsets[k], end});
    }
    return container;
}

std::optional<HeaderFields> ReadHeaderFields(const fs::path& path, uint32_t offset) {
    InputFile file(path);
    std::array<uint8_t, HeaderBytes> h{};
    if (file.ReadAt(offset, h.data(), h.size()) < HeaderBytes) return std::nullopt;
    HeaderFields fields{};
    fields.Manufacturer = h[0];
    fields.Version = h[1];
    fields.Encoding = h[2];
    fields.BitsPerPlane = static_cast<int8_t>(h[3]);
    fields.Width = int32_t{Le16(&h[8])} - Le16(&h[4]) + 1;
    fields.Height = int32_t{Le16(&h[10])} - Le16(&h[6]) + 1;
    fields.Planes = static_cast<int8_t>(h[65]);
    fields.BytesPerPlaneLine = Le16(&h[66]);
    return fields;
}

uint64_t MinimumCodedBytes(const HeaderFields& header) {
    if (header.Height <= 0 || header.BytesPerPlaneLine <= 0) return 0;
    const uint64_t planes = std::max<int32_t>(header.Planes, 1);
    const uint64_t decoded = uint64_t(header.Height) * planes * uint64_t(header.BytesPerPlaneLine);
    if (header.Encoding == 0) return decoded;
    // A run of two bytes yields at most 63 bytes; a literal byte yields one.
    return decoded / 63 * 2 + (decoded % 63 != 0 ? 1 : 0);
}
