/*
 * Encodes, decodes and checks the spreads file beside a map file. mapspread_encode lays a block
 * out in the little-endian layout through the put_ helpers. mapspread_load reads the whole file
 * into memory and hands it to mapspread_read, which walks it block by block, keeps only whole
 * blocks and records in why where it stopped. mapspread_resume_check then sets those blocks
 * against the map file's kept block indexes to give the bytes to keep and the number of trailing
 * blocks to write again.
 */
#include "formats/mapspread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/safefile.h"

namespace {
// Writes the least significant byte first, whatever the host's byte order.
void put_u32(unsigned char *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}
uint32_t get_u32(const unsigned char *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
// Floats and doubles travel as their bit patterns through memcpy, so a NaN spread round-trips; a
// double is split into its low word at p and its high word at p + 4.
void put_f32(unsigned char *p, float v) {
    uint32_t u;
    memcpy(&u, &v, 4);
    put_u32(p, u);
}
float get_f32(const unsigned char *p) {
    uint32_t u = get_u32(p);
    float v;
    memcpy(&v, &u, 4);
    return v;
}
void put_f64(unsigned char *p, double v) {
    uint64_t u;
    memcpy(&u, &v, 8);
    put_u32(p, (uint32_t)u);
    put_u32(p + 4, (uint32_t)(u >> 32));
}
double get_f64(const unsigned char *p) {
    uint64_t u = (uint64_t)get_u32(p) | (uint64_t)get_u32(p + 4) << 32;
    double v;
    memcpy(&v, &u, 8);
    return v;
}
}  // namespace

std::string mapspread_path(const std::string &mapPath) { return mapPath + ".sd"; }

size_t mapspread_block_bytes(int n) {
    // A negative n counts as no records; n = 10 gives 24 + 160 = 184 bytes.
    return MAPSPREAD_HEADER_BYTES + (size_t)(n < 0 ? 0 : n) * MAPSPREAD_RECORD_BYTES;
}

void mapspread_encode(const MapSpreadBlock &b, std::vector<unsigned char> *out) {
    int n = (int)b.rec.size();
    // assign sizes and zero-fills the buffer once, before the pointer walks through it.
    out->assign(mapspread_block_bytes(n), 0);
    unsigned char *p = out->data();
    put_u32(p, MAPSPREAD_VERSION);
    put_u32(p + 4, (uint32_t)out->size());
    // The index is stored as its unsigned bit pattern; the int32_t cast on reading brings a
    // negative index back.
    put_u32(p + 8, (uint32_t)b.index);
    put_u32(p + 12, (uint32_t)n);
    put_f32(p + 16, b.offRefSd);
    put_f32(p + 20, b.offPosSd);
    p += MAPSPREAD_HEADER_BYTES;
    for (const MapSpreadRecord &r : b.rec) {
        put_f32(p, r.refSd);
        put_f32(p + 4, r.sampleSd);
        put_f64(p + 8, r.time);
        p += MAPSPREAD_RECORD_BYTES;
    }
}

int mapspread_read(const unsigned char *data, size_t len, MapSpreads *out) {
    *out = MapSpreads{};
    out->fileBytes = len;
    size_t at = 0;
    // Each pass takes exactly one block of its declared length, so wholeBytes always ends at the
    // last whole block, the point a resume cuts back to.
    while (at < len) {
        char where[96];
        snprintf(where, sizeof where, "spreads block %zu at byte %zu", out->blocks.size() + 1, at);
        // A short tail here, like a cut block below, leaves bad false; only a header that is not a
        // spreads block sets it.
        if (len - at < MAPSPREAD_HEADER_BYTES) {
            out->why = std::string(where) + " ends inside its header";
            break;
        }
        const unsigned char *p = data + at;
        uint32_t version = get_u32(p), length = get_u32(p + 4), n = get_u32(p + 12);
        // The count is bounded before the size is computed, so a foreign length cannot overflow.
        if (version != MAPSPREAD_VERSION || n > 1000000 || length != mapspread_block_bytes((int)n)) {
            out->bad = true;
            out->why = std::string(where) + " is not a spreads block";
            break;
        }
        if (len - at < length) {
            out->why = std::string(where) + " is cut short";
            break;
        }
        MapSpreadBlock b;
        b.index = (int32_t)get_u32(p + 8);
        b.offRefSd = get_f32(p + 16);
        b.offPosSd = get_f32(p + 20);
        b.rec.resize(n);
        for (uint32_t i = 0; i < n; i++) {
            const unsigned char *r = p + MAPSPREAD_HEADER_BYTES + (size_t)i * MAPSPREAD_RECORD_BYTES;
            b.rec[i].refSd = get_f32(r);
            b.rec[i].sampleSd = get_f32(r + 4);
            b.rec[i].time = get_f64(r + 8);
        }
        out->blocks.push_back(std::move(b));
        at += length;
        out->wholeBytes = at;
    }
    return (int)out->blocks.size();
}

int mapspread_load(const std::string &path, MapSpreads *out) {
    *out = MapSpreads{};
    int openErr = 0;
    FILE *f = safefile_fopen(path.c_str(), "rb", &openErr);
    if (!f) {
        // A file that does not exist is no error: out stays empty and 1 is returned.
        if (openErr == ENOENT) return 1;
        out->why = "cannot open " + path + ": " + safefile_strerror(openErr);
        return -1;
    }
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) data.insert(data.end(), chunk, chunk + got);
    bool bad = ferror(f) != 0;
    fclose(f);
    if (bad) {
        out->why = "reading " + path + " failed";
        return -1;
    }
    // A cut or foreign block is reported only through out, and the load still returns 0, so
    // callers look at out->bad and out->why.
    mapspread_read(data.data(), data.size(), out);
    return 0;
}

bool mapspread_resume_check(const MapSpreads &sp, const std::vector<int> &indexes, int points, size_t *keepBytes,
                            int *missing, std::string *why) {
    int have = (int)indexes.size();
    int k = (int)sp.blocks.size();
    // Damage is checked before any block is compared.
    if (sp.bad) {
        if (why) *why = "The spreads file beside it is damaged: " + sp.why + ".";
        return false;
    }
    int common = k < have ? k : have;
    size_t keep = 0;
    // Only the blocks both files hold are compared; each must name the same position and hold
    // `points` records, and each adds one full block to keep.
    for (int i = 0; i < common; i++) {
        const MapSpreadBlock &b = sp.blocks[(size_t)i];
        if (b.index != indexes[(size_t)i] || (int)b.rec.size() != points) {
            if (why) {
                char buf[200];
                snprintf(buf, sizeof buf, "Spreads block %d (position %d, %zu points) does not match block %d of the map file.",
                         i + 1, b.index, b.rec.size(), i + 1);
                *why = buf;
            }
            return false;
        }
        keep += mapspread_block_bytes(points);
    }
    // Blocks past the map file's whole ones go with the map block they belonged to. One missing at
    // the end: the program stopped between the two writes. None at all: a map from before spreads.
    if (k < have && k != 0 && k != have - 1) {
        if (why) {
            char buf[200];
            snprintf(buf, sizeof buf, "The spreads file holds %d blocks but the map file %d.", k, have);
            *why = buf;
        }
        return false;
    }
    *keepBytes = keep;
    *missing = have - common;
    return true;
}
