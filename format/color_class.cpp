/*
 * Picks a page's loading depth from its plane-bit product, rounding 2 and 3 up to 4 bits.
 */
#include "format/color_class.h"

ColorClass SelectColorClass(int32_t product) {
    switch (product) {
    case 1: return {1, 2};
    case 2: case 3: case 4: return {4, 16};
    case 8: return {8, 256};
    default: return {24, 0}; // 5 to 7, 0 or less, above 8
    }
}
