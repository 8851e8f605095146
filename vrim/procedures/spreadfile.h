// The spreads file beside a map file while a map scan runs (formats/mapspread.h): one block after
// each block of the map file, from the spreads and times kept beside the store (vrim/spread.h).
#pragma once
#include <string>
#include <vector>

// Opens NAME.sd for the map file NAME: created new (keep < 0) or cut to keep bytes (resumed).
// Returns 0 or the errno of what failed.
int spreadfile_open(const char *mapPath, long long keep);
// Writes the block of position j: n points of which the first `measured` were measured (the
// rest unknown). unknown: every spread of the block is unknown (a position measured before spreads
// were kept). Returns 0 or the errno of the failed write (the file is cut back to whole blocks).
int spreadfile_block(int j, int n, int measured, bool unknown);
// Writes a block kept from another map's spreads file as it is (a block copied into a new map).
// Returns 0 or the errno of the failed write.
struct MapSpreadBlock;
int spreadfile_copy_block(const MapSpreadBlock &b);
// Closes the file; 0 or the errno of the close.
int spreadfile_close(void);
// Whether the spreads file beside the map file mapPath goes with the first indexes.size() blocks
// of the map file (indexes: their position indexes; points: records per block). True with
// *keepBytes and *missing (spreads blocks to write as unknown once it is opened), else false with
// *why a sentence for the operator.
bool spreadfile_resume_check(const char *mapPath, const std::vector<int> &indexes, int points, long long *keepBytes,
                             int *missing, std::string *why);
// Takes back into the spreads beside the store (vrim/spread.h) what the spreads file beside mapPath
// holds for position j (its spreads and times); nothing changes when it holds none.
void spreadfile_restore_row(const char *mapPath, int j);
// Puts the reference's spreads (row 0) back from the first block of the spreads file beside
// mapPath when that block belongs to the map block of position firstIndex; otherwise they are
// unknown (not a number), never those of a reference measured since. Returns whether they were found.
bool spreadfile_restore_reference(const char *mapPath, int firstIndex);
