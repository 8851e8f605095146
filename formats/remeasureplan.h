// Measuring the faulty positions of a map again into a new file: which blocks of the old file are
// copied as they are and which positions are measured anew. Pure logic: no panel, no instruments,
// no file access.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/maprecord.h"

// One position of the new file, in the map's order.
struct RemeasureStep {
    int index = 0;                // position index (store row), from 1
    std::array<int, 2> xy{};      // microsteps X, Y requested (the record's positions)
    int block = -1;               // block of the old file copied as it is; -1: measured again
    int entry = -1;               // the old record's entry of that block; -1 when it has none
};

struct RemeasurePlan {
    std::vector<RemeasureStep> steps;  // every position of the map, in order
    int measure = 0;                   // positions measured again
    int copy = 0;                      // blocks copied
    std::string message;               // "3 of 12 positions are measured again (4, 5, 6); 9 blocks are copied"
};

// Plans the new file of a map: file, the old map file's whole blocks; rec, its record; marked,
// position indexes the operator wants measured again whatever their faults (may be empty);
// refSha256, the SHA-256 of the reference QE table in use; points, the records per block a new
// measurement writes.
// Every position the record lists gets exactly one step. A position is copied from the last block
// of the old file that holds it when that block's record entry says it had no faults and it is not
// marked; it is measured again when its block had faults, its block is not in the record (faults
// unknown), it has no block at all (a map that stopped early), or it is marked.
// Refused (false, *why a sentence for the operator, *plan untouched) when the record lists no
// positions; a block's position index is not one the record lists, or its requested X and Y
// (versions 3) are not that position's; a copied block's points differ from `points`; the
// record's reference table is not the one in use (a non-empty SHA-256 that differs); a marked
// index is not a position of the map; or nothing is left to measure.
bool remeasure_plan(const MapBlocks &file, const MapRecordDoc &rec, const std::vector<int> &marked,
                    const std::string &refSha256, int points, RemeasurePlan *plan, std::string *why);

// The name offered for the new file: NAME-2.dat for NAME.dat (NAME-2 for a name without .dat).
std::string remeasure_new_name(const std::string &path);
