// Writes the seed corpus of one fuzz target into a folder, for libFuzzer to
// start from:  make_seeds load|append|tiff <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "seed_corpus.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds load|append|tiff <folder>\n");
        return 2;
    }
    const std::vector<fuzz::Seed> seeds = fuzz::SeedSet(argv[1]);
    if (seeds.empty()) {
        std::fprintf(stderr, "make_seeds: no seeds for %s\n", argv[1]);
        return 2;
    }
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder);
    for (const fuzz::Seed& s : seeds) {
        std::ofstream out(folder / s.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    }
    return 0;
}
