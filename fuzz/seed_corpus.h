// Seed inputs for the fuzz targets, built in code so that no binary files
// need to be kept: small valid PCX and DCX files of every layout, each behind
// the few control bytes that the target reads first, and TIFF files as they
// are.
#ifndef PCXFILTER_FUZZ_SEED_CORPUS_H
#define PCXFILTER_FUZZ_SEED_CORPUS_H

#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Seed> LoadSeeds();   // inputs for fuzz_load
std::vector<Seed> AppendSeeds(); // inputs for fuzz_append
std::vector<Seed> TiffSeeds();   // inputs for fuzz_tiff, in fuzz_tiff_seeds (which links libtiff)

// The seeds of the target named "load", "append" or "tiff" (where linked);
// none for another name.
inline std::vector<Seed> SeedSet(const std::string& name) {
    if (name == "load") return LoadSeeds();
    if (name == "append") return AppendSeeds();
#ifdef FUZZ_TIFF_SEEDS
    if (name == "tiff") return TiffSeeds();
#endif
    return {};
}

} // namespace fuzz

#endif
