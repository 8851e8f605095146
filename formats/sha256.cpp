// A self-contained SHA-256 (FIPS 180-4), for naming the reference table a map was measured with.
#include "formats/sha256.h"
#include "formats/safefile.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Incremental SHA-256 state. h holds the eight chaining words, starting from the standard's
// initial values. buf collects input until 64 bytes make a block, and used counts the bytes
// waiting in it (0 to 63 between calls). bytes counts everything passed to add, and the length
// field is taken from it.
struct Sha256 {
    uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char buf[64];
    size_t used = 0;
    uint64_t bytes = 0;

    // Callers pass n from 2 to 25 only, so both shifts stay below 32.
    static uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    // Compresses one 64-byte block into h, using the 64 round constants, one per round, alongside
    // w[i].
    void block(const unsigned char *p) {
        static const uint32_t k[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        // Each word is read big-endian: the bytes 01 02 03 04 give 0x01020304.
        for (int i = 0; i < 16; i++)
            w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
        for (int i = 16; i < 64; i++) {
            uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        // The rounds work on copies; h changes only after all 64 rounds, when the copies are added
        // back modulo 2^32.
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; i++) {
            uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
    }

    // Each pass copies at most the room left in buf and compresses whenever buf fills. With used
    // 0, a 100-byte call compresses one block and leaves 36 bytes waiting, so any split of the
    // same input gives the same state.
    void add(const unsigned char *p, size_t n) {
        bytes += n;
        while (n > 0) {
            size_t take = 64 - used < n ? 64 - used : n;
            memcpy(buf + used, p, take);
            used += take;
            p += take;
            n -= take;
            if (used == 64) {
                block(buf);
                used = 0;
            }
        }
    }

    // Pads and finalizes the state in place, so it is called once, after the last add.
    std::string hex() {
        // The bit count is taken before padding, because add also counts the padding bytes.
        uint64_t bits = bytes * 8;
        unsigned char pad = 0x80;
        add(&pad, 1);
        // Zero bytes follow until 8 bytes remain in the block. After 3 message bytes and 0x80,
        // used is 4 and 52 zeros follow. After 60 bytes and 0x80, used is 61: three zeros complete
        // a block, then 56 more follow.
        unsigned char zero = 0;
        while (used != 56) add(&zero, 1);
        unsigned char len[8];
        // The length goes in big-endian, most significant byte first.
        for (int i = 0; i < 8; i++) len[i] = (unsigned char)(bits >> (56 - 8 * i));
        add(len, 8);
        static const char digits[] = "0123456789abcdef";
        std::string out;
        // Eight words of eight digits each give 64 lowercase hex characters, each word printed
        // most significant nibble first.
        for (uint32_t v : h)
            for (int s = 28; s >= 0; s -= 4) out += digits[(v >> s) & 0xF];
        return out;
    }
};

}  // namespace

std::string sha256_hex(const unsigned char *data, size_t len) {
    Sha256 s;
    s.add(data, len);
    return s.hex();
}

int sha256_file(const char *path, std::string *hex) {
    FILE *f = safefile_fopen(path, "rb", nullptr);  // a FIFO or device is never hashed
    if (!f) return -1;
    Sha256 s;
    // Input is hashed in 64 KiB pieces, so a file of any size needs only this stack buffer.
    unsigned char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) s.add(chunk, got);
    // fread returns 0 at both the end and an error, so the error is told apart only after the
    // loop. On an error, or when the open fails, -1 comes back and *hex is not written.
    bool bad = ferror(f);
    fclose(f);
    if (bad) return -1;
    *hex = s.hex();
    return 0;
}
