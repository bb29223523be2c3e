// Seed inputs for the fuzz targets, built in code so that no binary files
// need to be kept: small valid PCX and DCX files of every layout, each behind
// the few control bytes that the target reads first.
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

} // namespace fuzz

#endif
