// Writes the seed corpus of one fuzz target into a folder, for libFuzzer to
// start from:  make_seeds load|append <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "seed_corpus.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_seeds load|append <folder>\n");
        return 2;
    }
    const std::string set = argv[1];
    const std::filesystem::path folder = argv[2];
    std::filesystem::create_directories(folder);
    for (const fuzz::Seed& s : set == "load" ? fuzz::LoadSeeds() : fuzz::AppendSeeds()) {
        std::ofstream out(folder / s.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(s.bytes.data()), static_cast<std::streamsize>(s.bytes.size()));
    }
    return 0;
}
