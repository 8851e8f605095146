// Feeds arbitrary bytes to the map record's reader as if they were NAME.json, and writes back
// whatever it took: a record that reads must also write.
#include <cstdint>
#include <string>

#include "formats/maprecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    MapRecordDoc d;
    std::string err;
    if (maprecord_decode(text, &d, &err)) {
        MapRecordDoc again;
        // What was read is written as numbers and texts the reader takes back.
        if (!maprecord_decode(maprecord_encode(d), &again, &err)) __builtin_trap();
        if (again.blocks.size() != d.blocks.size() || again.drift.size() != d.drift.size()) __builtin_trap();
    } else if (err.empty()) {
        __builtin_trap();  // a refusal always says why
    }
    return 0;
}
