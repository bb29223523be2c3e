/*
 * Walks the headers of a module mapped in memory and copies what its export and import tables list
 * into maps. Directory finds a table's entry through the DOS and NT headers, and At turns the
 * image-relative addresses stored there into pointers. Those pointers read the mapping itself, so
 * the module must stay loaded during a call; the returned maps own their strings and may outlive
 * it.
 */
#include "pe_image.h"

#include <vector>

namespace pe_image {
namespace {

const uint8_t* Base(HMODULE module) { return reinterpret_cast<const uint8_t*>(module); }

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base(module));
    // The 32-bit header layout puts DataDirectory at a different offset than the 64-bit one, so
    // the module must be a PE32 image.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(Base(module) + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[entry];
}

template <typename T>
const T* At(HMODULE module, uint32_t rva) {
    return reinterpret_cast<const T*>(Base(module) + rva);
}

// Appended, not "#" + text: GCC 12 warns falsely on that at -O3.
std::string OrdinalName(uint32_t ordinal) {
    std::string name = "#";
    name += std::to_string(ordinal);
    return name;
}

} // namespace

std::map<std::string, uint32_t> Exports(HMODULE module) {
    std::map<std::string, uint32_t> exports;
    const IMAGE_DATA_DIRECTORY& directory = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    // Address 0 means no such table; At would otherwise yield the DOS header.
    if (directory.VirtualAddress == 0) return exports;
    const auto* table = At<IMAGE_EXPORT_DIRECTORY>(module, directory.VirtualAddress);
    const auto* functions = At<DWORD>(module, table->AddressOfFunctions);
    const auto* names = At<DWORD>(module, table->AddressOfNames);
    const auto* nameOrdinals = At<WORD>(module, table->AddressOfNameOrdinals);
    std::vector<bool> named(table->NumberOfFunctions, false);
    for (DWORD i = 0; i < table->NumberOfNames; ++i) {
        // nameOrdinals holds indexes into functions, not ordinals: with Base 1, index 99 is
        // ordinal 100.
        exports[At<char>(module, names[i])] = table->Base + nameOrdinals[i];
        named[nameOrdinals[i]] = true;
    }
    for (DWORD slot = 0; slot < table->NumberOfFunctions; ++slot) {
        // Unused ordinals inside the range have a zero address: exports at 1 and 100 alone leave
        // slots 1 to 98 empty.
        if (functions[slot] != 0 && !named[slot]) {
            exports[OrdinalName(table->Base + slot)] = table->Base + slot;
        }
    }
    return exports;
}

std::map<std::string, std::set<std::string>> Imports(HMODULE module) {
    std::map<std::string, std::set<std::string>> imports;
    const IMAGE_DATA_DIRECTORY& directory = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (directory.VirtualAddress == 0) return imports;
    for (const auto* dll = At<IMAGE_IMPORT_DESCRIPTOR>(module, directory.VirtualAddress); dll->Name != 0; ++dll) {
        // Creates the entry even if no names follow, and merges descriptors that repeat a DLL
        // name.
        std::set<std::string>& names = imports[At<char>(module, dll->Name)];
        // The lookup table keeps the names; the address table beside it
        // holds the resolved addresses by now.
        for (const auto* thunk = At<IMAGE_THUNK_DATA32>(module, dll->OriginalFirstThunk); thunk->u1.AddressOfData != 0;
             ++thunk) {
            // The top bit marks an ordinal, kept in the low 16 bits: 0x80000007 becomes "#7".
            if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {
                names.insert(OrdinalName(IMAGE_ORDINAL32(thunk->u1.Ordinal)));
            } else {
                names.insert(At<IMAGE_IMPORT_BY_NAME>(module, thunk->u1.AddressOfData)->Name);
            }
        }
    }
    return imports;
}

} // namespace pe_image
