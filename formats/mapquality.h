// What a map's spreads file, its record's drift checks and the reference table's uncertainty file
// add to a map file: per position and point the spreads of the currents, the statistical and the
// reference part of the QE's uncertainty, and the drift-corrected QE (formats/qeuncertainty.h has
// the formulas). For the tools and the map view; no panel, no instruments.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/mapspread.h"
#include "formats/qeuncertainty.h"

// The reference table's uncertainty file (TABLE.u beside TABLE): pairs of wavelength (tenths of a
// nanometre) and standard uncertainty in the table's unit, read as the table is.
struct RefUncertainty {
    std::vector<int> wl;     // tenths of a nanometre
    std::vector<float> u;    // unit of the reference table
    // The uncertainty at wavelength w; not a number when the file has no such wavelength.
    double at(int w) const;
};
// TABLE.u for a table TABLE.
std::string refu_path(const std::string &tablePath);
// Reads an uncertainty file. Returns the pairs taken (0 … 1000), or -1 when it cannot be opened.
// problems (may be null) gets what is wrong with it, as formats/refcheck.h words it ("" for none).
int refu_read(const std::string &path, RefUncertainty *out, std::string *problems = nullptr);

struct MapQualityRow {                 // one record of one block
    double sampleSd = NAN;             // amperes
    double refSd = NAN;                // amperes
    double uStat = NAN;                // QE unit
    double uRef = NAN;                 // QE unit
    double corrected = NAN;            // QE divided by the drift factor at the point's time
    double time = 0;                   // seconds, calendar on the program clock; 0 when unknown
};

// Per block (in file order) and record, what the spreads (may be null: a map without them), the
// drift checks and the reference uncertainty (may be null) give. Blocks the spreads do not cover
// get rows of unknowns; without drift checks the corrected QE is the QE itself where the point's
// time is known.
std::vector<std::vector<MapQualityRow>> mapquality_compute(const std::vector<MapBlock> &blocks, const MapSpreads *sp,
                                                           const std::vector<DriftCheck> &drift,
                                                           const RefUncertainty *refU);
// The drift checks' start time: when the first position's point at the control wavelength (the
// largest reference current) was read; 0 when unknown.
double mapquality_drift_start(const std::vector<MapBlock> &blocks, const MapSpreads *sp);

struct MapRecordDoc;
// Header of the extra CSV columns, which follow the export's own (before its flags).
extern const char kMapCsvQualityHeader[];
// The CSV export with the extra columns (empty where a value does not exist); rec (may be null)
// flags read-backs that were not read. Returns 0 or -1.
int mapcsv_write_quality(FILE *f, const std::vector<MapBlock> &blocks,
                         const std::vector<std::vector<MapQualityRow>> &q, const MapRecordDoc *rec = nullptr);

// Everything beside the map file mapPath whose whole blocks are `blocks`: its spreads file, the
// drift checks of its record (rec, may be null) and the reference uncertainty file the record names
// (taken only when its SHA-256 is the one recorded). Returns false when the map has no spreads
// file (a map written before spreads were kept: nothing to add); *note (may be null) then or
// otherwise says what was left out.
bool mapquality_load(const std::string &mapPath, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec,
                     std::vector<std::vector<MapQualityRow>> *out, std::string *note);
