#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "format/cpu_level.h"

namespace {

// The CPU's flags as the system reports them, empty where there is no
// /proc/cpuinfo.
std::set<std::string> CpuFlags() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        std::set<std::string> flags;
        for (std::string w; words >> w;) flags.insert(w);
        return flags;
    }
    return {};
}

bool HwcapsTuned() {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr && std::string(tunables).find("glibc.cpu.hwcaps") != std::string::npos;
}

// The level follows the CPU's flags up to the build's cap: a feature asked
// under a wrong name, or one left out, shows here.
TEST(CpuLevel, IsTheHighestWhoseFlagsTheCpuHasUpToTheCap) {
    const std::set<std::string> flags = CpuFlags();
    if (flags.empty()) GTEST_SKIP() << "no /proc/cpuinfo";
    if (HwcapsTuned()) GTEST_SKIP() << "GLIBC_TUNABLES changes what the loader reports";
    const auto has = [&](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (flags.count(n) == 0) return false;
        return true;
    };
    int expected = 0;
    if (PCX_KERNELS_SSE2 && has({"sse2"})) expected = 1;
    if (PCX_KERNELS_SSSE3 && expected == 1 && has({"ssse3"})) expected = 2;
    if (PCX_KERNELS_AVX2 && expected == 2 && has({"avx", "avx2", "bmi1", "bmi2", "popcnt"})) expected = 3;
    EXPECT_EQ(static_cast<int>(BestKernelLevel()), expected);
}

} // namespace
