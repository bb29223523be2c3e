/*
 * Gives a lower bound on coded size: 130 decoded bytes count as two full pairs plus 1, so 5.
 */
#include "format/run_length.h"

#include "format/pcx_header.h"

uint64_t MinimumCodedBytes(uint64_t decodedBytes, uint8_t encoding) {
    if (encoding == PcxEncodingNone) return decodedBytes;
    return decodedBytes / RunLongest * 2 + (decodedBytes % RunLongest != 0 ? 1 : 0);
}
