#include "host/images/png_messages.h"

#include <cstdio>
#include <cstring>
#include <string_view>

void OnPngError(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(Png().get_error_ptr(png));
    // libpng's reader of a FILE says this when the file ends early.
    if (std::strcmp(message, "Read Error") == 0) message = "the PNG data ends early: the file is truncated";
    std::snprintf(kept->Text, sizeof kept->Text, "%s", message);
    Png().longjmp(png, 1);
}

// A warning that means lost data is kept, the first one only; the others (a
// damaged text chunk, say) do not stop the conversion. libpng calls this
// from C: nothing here may throw.
void OnPngWarning(png_structp png, png_const_charp message) {
    auto* kept = static_cast<PngMessage*>(Png().get_error_ptr(png));
    if (kept->Damage[0] == '\0' && PngWarningMeansDamage(message)) {
        std::snprintf(kept->Damage, sizeof kept->Damage, "%s", message);
    }
}

namespace {

// libpng names the chunk a warning is about: "pHYs: CRC error".
struct ChunkWarning {
    std::string_view Chunk, Reason;
};

ChunkWarning Split(std::string_view warning) {
    const size_t colon = warning.find(": ");
    if (colon == std::string_view::npos) return {{}, warning};
    return {warning.substr(0, colon), warning.substr(colon + 2)};
}

} // namespace

bool PngWarningMeansDamage(const char* warning) {
    const auto [chunk, reason] = Split(warning);
    // An ancillary chunk with a bad CRC, of the wrong length, or before the
    // chunk it depends on (tRNS before PLTE) is dropped. A second pHYs or
    // tRNS is dropped too, but the first one stands; a tRNS beside an
    // alpha channel says nothing the channel does not.
    if (chunk == "pHYs" || chunk == "tRNS") {
        return reason == "CRC error" || reason == "invalid" || reason == "out of place";
    }
    // Once the last row is decoded, libpng reads the rest of the compressed
    // data and warns of what it finds there. Data left over, compressed or
    // not, follows a whole image; anything else is zlib's word that the
    // stream is corrupt, its checksum of the rows included.
    if (chunk == "IDAT") return reason != "Extra compressed data" && reason != "Too much image data";
    return false;
}

std::string PngDamageWords(const char* warning) {
    const std::string_view chunk = Split(warning).Chunk;
    const std::string what = chunk == "IDAT" ? "its image data" : "its " + std::string(chunk) + " chunk";
    return what + " is damaged (libpng: " + warning + ")";
}
