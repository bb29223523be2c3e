// The DLLs' tables as a Windows host meets them: the module exports its four
// entry points at their ordinals and nothing else, and imports the kernel's
// ten services from QUARVEXK.DLL and otherwise only the system's own DLLs,
// no runtime DLL that a host would have to ship; the kernel exports its
// services under their plain names.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "pe_image.h"

namespace {

// What a DLL may import besides the kernel: a libgcc_s_dw2-1, libstdc++-6
// or libwinpthread-1 import would mean a runtime linked dynamically.
const std::set<std::string> SystemDlls = {"KERNEL32.DLL", "MSVCRT.DLL"};

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

HMODULE Load(const char* name) {
    HMODULE module = LoadLibraryA(name);
    EXPECT_NE(module, nullptr) << name << ": error " << GetLastError();
    return module;
}

TEST(ModuleTables, ExportsExactlyTheFourEntryPointsAtTheirOrdinals) {
    HMODULE module = Load("pcxfilter.dll");
    ASSERT_NE(module, nullptr);
    const std::map<std::string, uint32_t> expected = {{"DllMain", 1}, {"fltInfo", 100}, {"fltLoad", 101}, {"fltSave", 102}};
    EXPECT_EQ(pe_image::Exports(module), expected);
    for (const auto& [name, ordinal] : expected) {
        const FARPROC byName = GetProcAddress(module, name.c_str());
        EXPECT_NE(byName, nullptr) << name;
        EXPECT_EQ(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)), byName) << name;
    }
    FreeLibrary(module);
}

TEST(ModuleTables, ImportsTheTenServicesFromTheKernelAndOnlySystemDllsBesides) {
    HMODULE module = Load("pcxfilter.dll");
    ASSERT_NE(module, nullptr);
    std::map<std::string, std::set<std::string>> imports = pe_image::Imports(module);
    const std::set<std::string> services = {"HostOpenFile", "HostReadFile", "HostWriteFile", "HostSeekFile",
                                            "HostCloseFile", "HostAlloc", "HostFree", "HostAllocBitmap",
                                            "HostFreeBitmap", "HostCreatePalette"};
    EXPECT_EQ(imports["QUARVEXK.DLL"], services);
    imports.erase("QUARVEXK.DLL");
    for (const auto& [dll, names] : imports) EXPECT_TRUE(SystemDlls.count(Upper(dll))) << dll;
    FreeLibrary(module);
}

TEST(KernelTables, ExportsItsServicesUndecoratedAndImportsOnlySystemDlls) {
    HMODULE kernel = Load("quarvexk.dll");
    ASSERT_NE(kernel, nullptr);
    std::set<std::string> exported;
    for (const auto& [name, ordinal] : pe_image::Exports(kernel)) exported.insert(name);
    EXPECT_EQ(exported, (std::set<std::string>{"HostOpenFile", "HostReadFile", "HostWriteFile", "HostSeekFile",
                                               "HostCloseFile", "HostAlloc", "HostFree", "HostAllocBitmap",
                                               "HostFreeBitmap", "HostCreatePalette", "HostBitmapBits",
                                               "HostPaletteEntries", "HostFreePalette", "HostTakeWriteFailure"}));
    for (const auto& [dll, names] : pe_image::Imports(kernel)) EXPECT_TRUE(SystemDlls.count(Upper(dll))) << dll;
    FreeLibrary(kernel);
}

} // namespace
