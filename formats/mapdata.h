// A map as the view, the exports and the uniformity figures see it: the blocks of a map file (or
// of a map being measured), the faults its record lists, and the value of every position at one
// wavelength. Plain data and arithmetic; no panel, no file access except the CSV writer's stream.
#pragma once
#include <functional>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/maprecord.h"

// What the map shows at each position.
enum MapQuantity {
    MAPQ_QE = 0,            // sample QE, unit of the reference table
    MAPQ_CURRENT = 1,       // sample current, A (stored sign: dark offset minus reading)
    MAPQ_RESPONSIVITY = 2,  // A/W: QE × wavelength / 1239.84 nm
    MAPQ_QE_U_REL = 3,      // %: the QE's statistical standard uncertainty relative to the QE
    MAPQ_QE_CORRECTED = 4,  // sample QE divided by the lamp's drift factor at the point's time
};
#define MAPQ_LAST MAPQ_QE_CORRECTED
// Name of a quantity with its unit, for axis and colour-scale labels ("sample QE").
const char *mapq_label(int quantity);

// Reference current (A) a point's QE needs: at or below it the file holds QE 0, which is no data.
#define MAP_MIN_REF_CURRENT 1e-12
// Whether a record holds a measured sample QE: its sample current is a finite number and its
// reference current above MAP_MIN_REF_CURRENT. Every other point is "no data", never a QE of 0.
bool maprecord_has_qe(const MapRecord &r);

// Photon energy constant h·c/e in nm·V: responsivity (A/W) = QE × λ(nm) / 1239.84.
#define MAP_HC_NM 1239.84

// One position of the map at the chosen wavelength.
struct MapPoint {
    int block = 0;       // order of the block in the map, from 0
    int index = 0;       // position index (store row) from the block header
    int x = 0, y = 0;    // microsteps where it is drawn: requested (version 3), else read back
    double value = 0;    // NaN when the block holds no point at that wavelength, or no measured value there
    int faults = 0;      // faults the map's record lists for this block
};

// Uniformity over the positions with signal: a finite value above 1 % of the map's largest.
struct MapStats {
    int n = 0;            // positions with signal (0: no figures; the rest are NaN)
    int total = 0;        // positions with a finite value
    int noData = 0;       // positions without one (not measured; shown grey, left out of the figures)
    double mean = 0;      // of the positions with signal
    double sd = 0;        // population standard deviation (every position of the map, not a sample)
    double min = 0, max = 0;
    double spread = 0;    // (max − min) / mean
};

// The cells of the map's grid: cell (i, j) is centred at x0 + i·dx, y0 + j·dy.
struct MapGrid {
    double x0 = 0, dx = 1;  // microsteps
    double y0 = 0, dy = 1;
    int nx = 0, ny = 0;     // cells per axis, at most MAPGRID_MAX_CELLS; 0 when there are no positions
};
#define MAPGRID_MAX_CELLS 400

// Grid the positions span: the step of each axis is the smallest distance between two distinct
// coordinates, widened so that no axis has more than MAPGRID_MAX_CELLS cells (positions closer
// than a cell then share it). Irregular lists work; a single coordinate gives one cell.
MapGrid mapgrid_make(const std::vector<MapPoint> &pts);
// Cell of a coordinate along one axis, clamped into 0 … n − 1.
int mapgrid_cell(double v, double v0, double d, int n);

// For each block, the entry of the record that describes it (an index into rec.blocks), or -1. A
// record lists its blocks in the order written, like the file; a resumed or partly rewritten map
// may differ, so entries are matched in order by position index.
std::vector<int> maprecord_match(const std::vector<MapBlock> &blocks, const MapRecordDoc &rec);

class MapData {
public:
    // Forgets every block and fault.
    void clear();
    // Adds one block in map order (a block being measured, or the next block of a file).
    void addBlock(const MapBlock &b);
    // All blocks of a file, replacing what was held.
    void setBlocks(const std::vector<MapBlock> &blocks);
    // Faults per block from the map's record, matched by block order and position index; blocks
    // the record does not list keep 0.
    void setRecord(const MapRecordDoc &rec);
    void setBlockFaults(int block, int faults);

    int blockCount() const { return (int)blocks_.size(); }
    const std::vector<MapBlock> &blocks() const { return blocks_; }
    int faults(int block) const;
    // Wavelengths of the map in tenths of a nanometre, as the first block lists them (empty when
    // there is none).
    std::vector<float> wavelengths() const;
    // The wavelength of the list nearest to wlTenths; 0 when the map has none.
    float nearestWavelength(double wlTenths) const;
    // Every position at wavelength wl (tenths of a nm, one of wavelengths()).
    std::vector<MapPoint> points(float wl, int quantity) const;
    // Value of block b at wl; NaN when it has no record at that wavelength.
    double value(int block, float wl, int quantity) const;

    // What the map's spreads give block b (in map order), per record in the block's order: the
    // QE's relative uncertainty (%) and the drift-corrected QE. Blocks without keep NaN.
    void setQuality(int block, const std::vector<double> &uRelPercent, const std::vector<double> &corrected);
    // The quantity of record rec of block b (both in range); NaN where it does not exist.
    double quantity(size_t block, size_t rec, int quantity) const;

private:
    std::vector<MapBlock> blocks_;
    std::vector<int> faults_;  // per block
    std::vector<std::vector<double>> uRel_;       // per block and record, percent
    std::vector<std::vector<double>> corrected_;  // per block and record
};

// Uniformity figures of the finite values of pts.
MapStats mapstats_of(const std::vector<MapPoint> &pts);

// Header row of the CSV export.
extern const char kMapCsvHeader[];
// Writes the CSV export: the header row, then one row per block and record. Floats carry nine
// significant digits, so every value reads back as the same single-precision float; the
// requested position of a version 1 or 2 block is left empty. The last column, flags, names what
// a row's numbers do not say, separated by blanks: "no_qe" for a point without a measured QE
// (maprecord_has_qe), "read_back_unknown" when the map's record (rec, may be null) says a stage's
// position was not read back after the block. Returns 0, or -1 when a write failed.
// The same with extra columns: extraHeader (comma-separated names) follows the map's own columns,
// before the flags, and extra(block, record) gives each row's cells (comma-separated, empty where a
// value does not exist).
int mapcsv_write_with(FILE *f, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec, const char *extraHeader,
                      const std::function<std::string(size_t, size_t)> &extra);
int mapcsv_write(FILE *f, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec = nullptr);
