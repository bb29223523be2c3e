// The words every room of the tool shares: what kind of file an input is,
// what to do with a damaged page, how a page is named in a message, and how
// a lower room hands a warning up to the one room that prints it.
#ifndef PCX_HOST_CONTRACT_H
#define PCX_HOST_CONTRACT_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

enum class FileType { Pcx, Dcx, Png, Pnm, Tiff, Unknown };

inline bool IsPcxOrDcx(FileType type) { return type == FileType::Pcx || type == FileType::Dcx; }

// What the tool does with a page whose own bytes end before its last row, or
// whose 256-colour palette block is cut short.
enum class DamagedPages {
    Refuse, // the page is refused, naming the rows or the palette block
    Keep,   // what decodes is kept, with a warning; the rows from the first missing one are colour 0, a palette
            // cut short gives greys
};

// Told each warning, in the order it arises; the command line prints it.
using WarningSink = std::function<void(const std::string& message)>;

// "FILE: page N: "
std::string PagePrefix(const std::filesystem::path& file, int32_t page);

#endif
