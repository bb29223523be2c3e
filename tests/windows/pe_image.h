// The export and import tables of a DLL as the Windows loader mapped it.
#ifndef PCXFILTER_TESTS_PE_IMAGE_H
#define PCXFILTER_TESTS_PE_IMAGE_H

#include <windows.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace pe_image {

// Exported names and their ordinals; an export without a name is listed as
// "#<ordinal>", so that none goes unseen.
std::map<std::string, uint32_t> Exports(HMODULE module);

// For each DLL imported from, under the name the import table gives it, the
// names imported; an import by ordinal is listed as "#<ordinal>".
std::map<std::string, std::set<std::string>> Imports(HMODULE module);

} // namespace pe_image

#endif
