// The spreads file kept beside a map file (NAME.sd for NAME): for every block of the map file, one
// block here with the standard deviations of the readings behind each averaged current and the
// time each point was read. Written block by block after the map file's block, with the same
// one-write-and-sync and cut-back rules (formats/mapwrite.h); the map file itself is unchanged.
//
// Little-endian; integers signed 32-bit, floats IEEE-754 single, times IEEE-754 double.
//   header, 24 bytes: 0 version (1)  1 block length in bytes, header included  2 position index
//                     3 points n  4 reference dark offset sd (A)  5 dark offset sd at the position (A)
//   record, 16 bytes, one per point of the map block in its order:
//     reference current sd (A), sample current sd (A), time the sample point was read (calendar
//     seconds on the program clock, with fractions; 0 when not measured)
// A spread that is not known (a point not measured, a map resumed from before spreads were kept)
// is not a number.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#define MAPSPREAD_VERSION 1
#define MAPSPREAD_HEADER_BYTES 24
#define MAPSPREAD_RECORD_BYTES 16

struct MapSpreadRecord {
    float refSd = 0;     // amperes
    float sampleSd = 0;  // amperes
    double time = 0;     // seconds
};

struct MapSpreadBlock {
    int32_t index = 0;       // position index, as in the map block
    float offRefSd = 0;      // amperes
    float offPosSd = 0;      // amperes
    std::vector<MapSpreadRecord> rec;
};

// NAME.sd for a map file NAME.
std::string mapspread_path(const std::string &mapPath);
// Bytes of a block of n records.
size_t mapspread_block_bytes(int n);
// Encodes a block into out (replacing its contents).
void mapspread_encode(const MapSpreadBlock &b, std::vector<unsigned char> *out);

struct MapSpreads {
    std::vector<MapSpreadBlock> blocks;  // whole blocks, in file order
    size_t wholeBytes = 0;               // bytes the whole blocks take
    size_t fileBytes = 0;                // bytes read
    bool bad = false;                    // reading stopped at a block that is not one (why says which)
    std::string why;
};
// Decodes every whole block of data[0 .. len); stops at a cut or foreign block. Returns the
// number of whole blocks.
int mapspread_read(const unsigned char *data, size_t len, MapSpreads *out);
// Reads the file at path. Returns 0 with *out filled, 1 when the file does not exist (no blocks),
// -1 when it cannot be read (out->why says why).
int mapspread_load(const std::string &path, MapSpreads *out);

// Resuming: the spreads file must describe the same first `have` positions as the map file kept.
// indexes[k] is the position index of map block k (k < have), points the records per block.
// Returns true with *keepBytes the bytes of the spreads file to keep and *missing the positions
// (from the end of the kept ones) whose spread blocks are to be written again as unknown: a file
// written before spreads were kept (none), or one interrupted between the map block and its
// spreads block (the last one missing). False with *why when the spreads belong to another map.
bool mapspread_resume_check(const MapSpreads &sp, const std::vector<int> &indexes, int points, size_t *keepBytes,
                            int *missing, std::string *why);
