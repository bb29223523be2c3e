// What the tool does with a page whose own bytes end before its last row, or
// whose 256-colour palette block is cut short.
#ifndef PCX_HOST_MODULE_DAMAGED_PAGES_H
#define PCX_HOST_MODULE_DAMAGED_PAGES_H

enum class DamagedPages {
    Refuse, // the page is refused, naming the rows or the palette block
    Keep,   // what decodes is kept, with a warning; the rows from the first missing one are colour 0, a palette
            // cut short gives greys
};

#endif
