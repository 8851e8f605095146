// The uniformity map's plan: a raster of positions walked row by row (serpentine or not), the
// wavelengths it measures at every position, when a dark offset is due, what the run will take,
// and whether a map file and its record can be resumed with the raster on the panel. Pure logic:
// no panel, no instruments, no file access, so that tests and benchmarks link it alone.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "vrim/scan.h"

// Most positions a uniformity map visits.
constexpr long long kUmapMaxPositions = 100000;
// Most wavelengths a uniformity map measures at each position.
constexpr int kUmapMaxWavelengths = 20;

// The raster: X from xFrom towards xTo in steps of xStep, Y likewise; a row is one Y, its
// positions run along X. The walk never passes `to`: the last position of an axis is the last
// step that does not overshoot it. A `to` below `from` walks downwards.
struct UmapRaster {
    int xFrom = 0, xTo = 0, xStep = 1;  // microsteps
    int yFrom = 0, yTo = 0, yStep = 1;  // microsteps
    bool serpentine = true;             // every other row walked from xTo's end back
};

// Positions along one axis: |to - from| / |step| + 1; 0 when step is 0.
long long umap_axis_count(int from, int to, int step);
// Positions of the raster (columns × rows); 0 when a step is 0.
long long umap_count(const UmapRaster &r);
// Whether the raster can be run: both steps above 0 and 1 … kUmapMaxPositions positions. False
// with *why a sentence for the operator.
bool umap_check(const UmapRaster &r, std::string *why);
// Position k (0-based, in visiting order) of the raster: index k + 1 and its requested X, Y.
// Computed, not looked up: a raster of any size costs no memory.
ScanPosition umap_position(const UmapRaster &r, long long k);

// Reads the wavelength list text ("4000 6500": tenths of a nanometre, separated by blanks or
// commas) against the reference table's wavelengths table[0 … tableCount - 1]. True with *wl the
// wavelengths in the order given and *rows their rows in the table; false with *why naming the
// first word that is not a number, a wavelength the table does not hold, a repeated one, none at
// all or more than kUmapMaxWavelengths.
bool umap_parse_wavelengths(const char *text, const int *table, int tableCount, std::vector<int> *wl,
                            std::vector<int> *rows, std::string *why);

// When a dark offset is due: at the start, when `everyMin` minutes of program time have passed
// since the last one, and when the current range or the voltage source (value or operate) differs
// from what the last one was taken with.
struct UmapDarkPolicy {
    double everyS = 600;  // seconds between dark offsets
    bool taken = false;   // a dark offset is held
    double at = 0;        // program seconds of the last one
    int range = 0;        // CURRENT_RANGE it was taken with
    float vsource = 0;    // volts
    int operate = 0;      // VSOURCE_OPERATE
    // Whether the position about to be measured at program time now needs a dark offset first.
    bool due(double now, int curRange, float curVsource, int curOperate) const;
    void took(double now, int curRange, float curVsource, int curOperate);
};

// Modelled program seconds of a uniformity map: per position the move from the previous one
// (both axes together: the longer of the two), per wavelength a monochromator move (none when it
// stays), POINT_WAIT and three readings; a dark offset (park, DARK_WAIT, ten readings) at the start
// and every darkEveryMin minutes; with driftEvery above 0, a drift check after every driftEvery
// positions (to the first position and back, POINT_WAIT and three readings). Uses the map scan's
// modelled instrument costs.
double umap_estimate(const UmapRaster &r, std::array<int, 2> from, const std::vector<int> &wl, double darkWaitMin,
                     double pointWaitS, double darkEveryMin, int driftEvery = 0);

// The record fields that describe a raster (settings of the record, under the control names).
void umap_record_settings(const UmapRaster &r, const std::vector<int> &wl, double darkEveryMin,
                          std::vector<std::pair<std::string, double>> *settings);
// Reads the raster and wavelengths back from a record's settings. False when the record is not
// a uniformity map's.
bool umap_from_record(const MapRecordDoc &rec, UmapRaster *r, std::vector<int> *wl);

// Resuming a uniformity map: the file's whole blocks must be positions 1, 2, … of the raster in
// order, each with n = wl.size() records at those wavelengths, and the record's raster must be the
// one given. True with *next the position index to go on at (blocks + 1) and *keepBytes the bytes
// of whole blocks; false with *why a sentence for the operator.
bool umap_resume_check(const MapBlocks &file, const MapRecordDoc &rec, const UmapRaster &r, const std::vector<int> &wl,
                       long long *next, size_t *keepBytes, std::string *why);
