// Feeds arbitrary bytes to the spreads file's reader as if they were NAME.sd.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/mapspread.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    MapSpreads sp;
    int n = mapspread_read(data, size, &sp);
    if (n < 0 || (size_t)n != sp.blocks.size() || sp.wholeBytes > size) __builtin_trap();
    size_t bytes = 0;
    for (const MapSpreadBlock &b : sp.blocks) bytes += mapspread_block_bytes((int)b.rec.size());
    if (bytes != sp.wholeBytes) __builtin_trap();
    // Every byte of a whole block is taken: written again, the blocks are the bytes they came from.
    std::vector<unsigned char> out;
    size_t at = 0;
    for (const MapSpreadBlock &b : sp.blocks) {
        mapspread_encode(b, &out);
        if (memcmp(out.data(), data + at, out.size()) != 0) __builtin_trap();
        at += out.size();
    }
    return 0;
}
