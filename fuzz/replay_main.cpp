// Runs a fuzz target without libFuzzer: over its seed corpus and over every
// file in the folders and files given, so that seeds and recorded crashers
// are replayed by the ordinary test suite.
//
//   replay --seeds=load|append|tiff [folder or file]...
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seed_corpus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Run(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::fprintf(stderr, "replay %s (%zu bytes)\n", name.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
}

void RunFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    Run(path.string(), std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

} // namespace

int main(int argc, char** argv) {
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seeds=", 0) == 0) {
            for (const fuzz::Seed& s : fuzz::SeedSet(arg.substr(8))) Run(s.name, s.bytes), ++runs;
        } else if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') RunFile(entry.path()), ++runs;
            }
        } else {
            RunFile(arg), ++runs;
        }
    }
    std::fprintf(stderr, "%d inputs replayed\n", runs);
    return runs > 0 ? 0 : 1;
}
