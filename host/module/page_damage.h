// Every damage of a PCX or DCX file that the tool can name, with where it
// is: of each page (its data cut short, its palette missing or cut short,
// its header refused or past the end of the file) and of the directory (pages that
// share an offset or start inside it).
#ifndef PCX_HOST_MODULE_PAGE_DAMAGE_H
#define PCX_HOST_MODULE_PAGE_DAMAGE_H

#include <cstdint>
#include <string>
#include <vector>

#include "host/module/container.h"

struct Damage {
    std::string Kind;    // a short fixed name: "truncated", "palette-missing", "palette-cut-short", ...
    std::string Words;   // what it is, with the numbers, for "page N: <words>"
    int64_t Offset = -1; // where in the file, when it has a place
    int32_t Row = 0;     // the row the data ends in, from 1, for a truncated page
};

// The damages of one probed page; none when it is sound.
std::vector<Damage> PageDamages(const PageProbe& probe, uint64_t fileSize);

// The damages of a DCX directory's slots: page `page` (from 1) sharing its
// offset with an earlier page, or starting inside the directory itself.
std::vector<Damage> SlotDamages(const PageTable& table, int32_t page);

// A few words for a listing: "sound", or the first damage's name and place.
std::string ShortVerdict(const std::vector<Damage>& damages);

#endif
