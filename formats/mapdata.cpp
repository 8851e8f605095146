// Map data: values at a wavelength, the grid of cells, uniformity figures and the CSV export.
#include "formats/mapdata.h"

#include <functional>
#include <algorithm>
#include <cmath>
#include <unordered_map>

// Every quantity without its own case, the sample QE included, gets the QE label.
const char *mapq_label(int quantity) {
    switch (quantity) {
    case MAPQ_CURRENT: return "sample current (A)";
    case MAPQ_RESPONSIVITY: return "responsivity (A/W)";
    case MAPQ_QE_U_REL: return "QE relative uncertainty (%)";
    case MAPQ_QE_CORRECTED: return "drift-corrected QE";
    default: return "sample QE";
    }
}

namespace {
// Declared ahead because MapData::quantity uses it before its definition further down.
double quantity_of(const MapRecord &r, int quantity);
// Smallest positive gap between the distinct values of v (sorted in place); 0 when fewer than two.
double smallest_gap(std::vector<double> &v) {
    std::sort(v.begin(), v.end());
    double gap = 0;
    for (size_t i = 1; i < v.size(); i++) {
        double d = v[i] - v[i - 1];
        // Gaps of zero from repeated values are skipped. For example, {0, 0, 500, 1500} gives a
        // gap of 500.
        if (d > 0 && (gap == 0 || d < gap)) gap = d;
    }
    return gap;
}

// Builds one axis of the grid: the origin is the smallest value, the step is the smallest positive
// gap, and the count is span / gap + 1. For x from 0 to 199500 in steps of 500, that gives 400
// cells. Beyond MAPGRID_MAX_CELLS, the step is widened so that the count is exactly that maximum.
// The vector must not be empty.
void axis(std::vector<double> v, double *v0, double *d, int *n) {
    double gap = smallest_gap(v);
    *v0 = v.front();
    double span = v.back() - v.front();
    // When every value is equal, the axis is a single cell with a unit step, so mapgrid_cell never
    // divides by zero.
    if (gap <= 0) {
        *d = 1;
        *n = 1;
        return;
    }
    // Rounding absorbs read-back positions that sit slightly off the step.
    double cells = std::round(span / gap) + 1;
    if (cells > MAPGRID_MAX_CELLS) {
        gap = span / (MAPGRID_MAX_CELLS - 1);
        cells = MAPGRID_MAX_CELLS;
    }
    *d = gap;
    *n = (int)cells;
}
}  // namespace

MapGrid mapgrid_make(const std::vector<MapPoint> &pts) {
    MapGrid g;
    // No points gives the default grid.
    if (pts.empty()) return g;
    std::vector<double> xs, ys;
    xs.reserve(pts.size());
    ys.reserve(pts.size());
    for (const MapPoint &p : pts) {
        xs.push_back(p.x);
        ys.push_back(p.y);
    }
    axis(std::move(xs), &g.x0, &g.dx, &g.nx);
    axis(std::move(ys), &g.y0, &g.dy, &g.ny);
    return g;
}

// Rounds to the nearest cell and clamps it to 0 … n - 1. With v0 = 0 and d = 500, v = 1240 falls
// in cell 2, and v = -300 falls in cell 0. NaN in v or d also gives cell 0.
int mapgrid_cell(double v, double v0, double d, int n) {
    if (n <= 1 || !(d > 0)) return 0;
    double c = std::round((v - v0) / d);
    if (!(c >= 0)) return 0;
    if (c > n - 1) return n - 1;
    return (int)c;
}

// The four vectors are parallel, one entry per block, and every method here clears, appends to or
// resizes them together.
void MapData::clear() {
    blocks_.clear();
    faults_.clear();
    uRel_.clear();
    corrected_.clear();
}

// A new block starts with no faults and no quality values, so its u-rel and drift-corrected values
// read as NaN until setQuality is called.
void MapData::addBlock(const MapBlock &b) {
    blocks_.push_back(b);
    faults_.push_back(0);
    uRel_.emplace_back();
    corrected_.emplace_back();
}

void MapData::setBlocks(const std::vector<MapBlock> &blocks) {
    blocks_ = blocks;
    faults_.assign(blocks_.size(), 0);
    uRel_.assign(blocks_.size(), {});
    corrected_.assign(blocks_.size(), {});
}

void MapData::setQuality(int block, const std::vector<double> &uRelPercent, const std::vector<double> &corrected) {
    if (block < 0 || block >= (int)blocks_.size()) return;
    uRel_[(size_t)block] = uRelPercent;
    corrected_[(size_t)block] = corrected;
}

// block and rec must be in range. The two spreads quantities come from the per-block vectors, and
// a record past the end of its vector gives NaN.
double MapData::quantity(size_t block, size_t rec, int q) const {
    const std::vector<std::vector<double>> *extra = q == MAPQ_QE_U_REL ? &uRel_ : q == MAPQ_QE_CORRECTED ? &corrected_ : nullptr;
    if (!extra) return quantity_of(blocks_[block].rec[rec], q);
    const std::vector<double> &v = (*extra)[block];
    return rec < v.size() ? v[rec] : NAN;
}

// Example: record entries with indices [5, 7, 5] and blocks with indices [5, 5, 7]. The first
// block takes entry 0, the second takes entry 2, and the third finds no entry of index 7 after
// entry 2, so it gets -1.
std::vector<int> maprecord_match(const std::vector<MapBlock> &blocks, const MapRecordDoc &rec) {
    std::vector<int> m(blocks.size(), -1);
    // Each block takes the first entry of its index after the last entry taken. A record that
    // lists only some blocks (a uniformity map's faulty ones) is looked up by index, so that
    // 100,000 blocks against thousands of entries cost no more than reading them.
    std::unordered_map<int, std::vector<size_t>> at;  // index -> its entries, in record order
    for (size_t t = 0; t < rec.blocks.size(); t++) at[rec.blocks[t].index].push_back(t);
    size_t k = 0;
    for (size_t b = 0; b < blocks.size(); b++) {
        auto it = at.find(blocks[b].hdr.index);
        if (it == at.end()) continue;
        // lower_bound is valid because entry numbers were pushed in increasing order. It finds the
        // first entry of this index at or after k.
        auto t = std::lower_bound(it->second.begin(), it->second.end(), k);
        if (t == it->second.end()) continue;
        m[b] = (int)*t;
        k = *t + 1;
    }
    return m;
}

// Blocks without a matching entry get 0 faults. faults_ is as long as blocks_ because both are
// only filled together.
void MapData::setRecord(const MapRecordDoc &rec) {
    std::vector<int> m = maprecord_match(blocks_, rec);
    for (size_t b = 0; b < blocks_.size(); b++) faults_[b] = m[b] >= 0 ? rec.blocks[(size_t)m[b]].faults : 0;
}

void MapData::setBlockFaults(int block, int faults) {
    if (block >= 0 && block < (int)faults_.size()) faults_[(size_t)block] = faults;
}

int MapData::faults(int block) const {
    return block >= 0 && block < (int)faults_.size() ? faults_[(size_t)block] : 0;
}

std::vector<float> MapData::wavelengths() const {
    std::vector<float> w;
    if (blocks_.empty()) return w;
    w.reserve(blocks_.front().rec.size());
    for (const MapRecord &r : blocks_.front().rec) w.push_back(r.wl);
    return w;
}

// Ties keep the earlier wavelength. wlTenths is in the same tenths of a nanometre as r.wl.
float MapData::nearestWavelength(double wlTenths) const {
    if (blocks_.empty() || blocks_.front().rec.empty()) return 0;
    float best = blocks_.front().rec.front().wl;
    for (const MapRecord &r : blocks_.front().rec)
        if (std::fabs(r.wl - wlTenths) < std::fabs(best - wlTenths)) best = r.wl;
    return best;
}

// A NaN reference current fails the comparison, so a point without a reference reading has no QE.
bool maprecord_has_qe(const MapRecord &r) {
    return std::isfinite(r.sampleCur) && std::isfinite(r.sampleQe) && (double)r.refCur > MAP_MIN_REF_CURRENT;
}

namespace {
double quantity_of(const MapRecord &r, int quantity) {
    // A QE written where there was no reference light (the file's 0) or no sample reading is
    // no data, not a dead spot.
    switch (quantity) {
    case MAPQ_CURRENT: return r.sampleCur;
    // Responsivity is QE × wavelength in nm / MAP_HC_NM, with the wavelength converted from tenths
    // of a nanometre.
    case MAPQ_RESPONSIVITY: return maprecord_has_qe(r) ? (double)r.sampleQe * (r.wl / 10.0) / MAP_HC_NM : NAN;
    default: return maprecord_has_qe(r) ? r.sampleQe : NAN;
    }
}
}  // namespace

// Wavelengths are compared exactly as floats. If this block holds a different wavelength at the
// first block's position, the search falls back to a scan of the whole block.
double MapData::value(int block, float wl, int quantity) const {
    if (block < 0 || block >= (int)blocks_.size()) return NAN;
    const std::vector<MapRecord> &rec = blocks_[(size_t)block].rec;
    // Blocks of one map share their wavelengths: the first block's position of wl is tried first.
    if (!blocks_.front().rec.empty()) {
        const std::vector<MapRecord> &first = blocks_.front().rec;
        for (size_t i = 0; i < first.size() && i < rec.size(); i++) {
            if (first[i].wl == wl) {
                if (rec[i].wl == wl) return this->quantity((size_t)block, i, quantity);
                break;
            }
        }
    }
    for (size_t i = 0; i < rec.size(); i++)
        if (rec[i].wl == wl) return this->quantity((size_t)block, i, quantity);
    return NAN;
}

std::vector<MapPoint> MapData::points(float wl, int quantity) const {
    std::vector<MapPoint> pts;
    pts.reserve(blocks_.size());
    // Index of wl in the first block, so that a regular map costs one look per block.
    long long at = -1;
    if (!blocks_.empty())
        for (size_t i = 0; i < blocks_.front().rec.size(); i++)
            if (blocks_.front().rec[i].wl == wl) {
                at = (long long)i;
                break;
            }
    for (size_t b = 0; b < blocks_.size(); b++) {
        const MapBlock &mb = blocks_[b];
        MapPoint p;
        p.block = (int)b;
        p.index = mb.hdr.index;
        // Version 3 blocks are placed at their requested position and all others at their
        // read-back; the CSV below splits them the same way.
        bool requested = mb.hdr.version == 3;
        p.x = requested ? mb.hdr.xReq : mb.hdr.xRead;
        p.y = requested ? mb.hdr.yReq : mb.hdr.yRead;
        p.faults = faults_[b];
        if (at >= 0 && (size_t)at < mb.rec.size() && mb.rec[(size_t)at].wl == wl)
            p.value = this->quantity(b, (size_t)at, quantity);
        else
            p.value = value((int)b, wl, quantity);
        pts.push_back(p);
    }
    return pts;
}

// The figures use only finite values above 1 % of the largest finite value. For example, {100,
// 0.5, NaN} gives total 2, noData 1, n 1, mean 100 and spread 0. The sd divides by n, not by n -
// 1.
MapStats mapstats_of(const std::vector<MapPoint> &pts) {
    MapStats s;
    double top = -INFINITY;
    for (const MapPoint &p : pts)
        if (std::isfinite(p.value)) {
            s.total++;
            top = std::max(top, p.value);
        }
    s.noData = (int)pts.size() - s.total;
    s.mean = s.sd = s.min = s.max = s.spread = NAN;
    // Past this test, the largest value lies above the floor, so n is at least 1 and the divisions
    // below are well defined.
    if (s.total == 0 || !(top > 0)) return s;
    double floor = 0.01 * top;
    double sum = 0, lo = INFINITY, hi = -INFINITY;
    for (const MapPoint &p : pts)
        if (std::isfinite(p.value) && p.value > floor) {
            s.n++;
            sum += p.value;
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    s.mean = sum / s.n;
    double ss = 0;
    for (const MapPoint &p : pts)
        if (std::isfinite(p.value) && p.value > floor) ss += (p.value - s.mean) * (p.value - s.mean);
    s.sd = std::sqrt(ss / s.n);
    s.min = lo;
    s.max = hi;
    s.spread = (hi - lo) / s.mean;
    return s;
}

// Kept as a macro so that the header can be joined with extra columns by string-literal
// concatenation and by printf.
#define MAP_CSV_COLUMNS                                                                             \
    "index,x_requested,y_requested,x_read_back,y_read_back,time,wavelength_nm,reference_current_A," \
    "sample_current_A,reference_qe,sample_qe"
const char kMapCsvHeader[] = MAP_CSV_COLUMNS ",flags";

// The extra columns go between sample_qe and flags. extra is called once per record with the
// block's and the record's positions.
int mapcsv_write_with(FILE *f, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec, const char *extraHeader,
                      const std::function<std::string(size_t, size_t)> &extra) {
    if (extraHeader ? fprintf(f, "%s,%s,flags\n", MAP_CSV_COLUMNS, extraHeader) < 0
                    : fprintf(f, "%s\n", kMapCsvHeader) < 0)
        return -1;
    char req[40], t[24];
    std::vector<int> m;
    if (rec) m = maprecord_match(blocks, *rec);
    for (size_t k = 0; k < blocks.size(); k++) {
        const MapBlock &b = blocks[k];
        const MapHeader &h = b.hdr;
        bool readUnknown = false;
        if (rec && m[k] >= 0) {
            const MapRecordBlock &rb = rec->blocks[(size_t)m[k]];
            readUnknown = !rb.readBackKnown[0] || !rb.readBackKnown[1];
        }
        // Only version 3 blocks write requested X and Y and a time. Other blocks write "," (two
        // empty fields) and an empty time, so every line keeps the same column count.
        if (h.version == 3) {
            snprintf(req, sizeof req, "%d,%d", (int)h.xReq, (int)h.yReq);
            snprintf(t, sizeof t, "%d", (int)h.time);
        } else {
            snprintf(req, sizeof req, ",");
            t[0] = 0;
        }
        for (size_t i = 0; i < b.rec.size(); i++) {
            const MapRecord &r = b.rec[i];
            bool noQe = !maprecord_has_qe(r);
            // When both flags apply, they are joined by a space within the one flags field.
            const char *flags = noQe && readUnknown ? "no_qe read_back_unknown"
                                : noQe              ? "no_qe"
                                : readUnknown       ? "read_back_unknown"
                                                    : "";
            std::string more = extra ? "," + extra(k, i) : std::string();
            if (fprintf(f, "%d,%s,%d,%d,%s,%.9g,%.9g,%.9g,%.9g,%.9g%s,%s\n", (int)h.index, req, (int)h.xRead,
                        (int)h.yRead, t, r.wl / 10.0, r.refCur, r.sampleCur, r.refQe, r.sampleQe, more.c_str(),
                        flags) < 0)
                return -1;
        }
    }
    // The flush and the stream's error flag are both checked, so a write error that fprintf did
    // not report still returns -1.
    return fflush(f) == 0 && !ferror(f) ? 0 : -1;
}

// Writes the plain CSV, with no extra columns.
int mapcsv_write(FILE *f, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec) {
    return mapcsv_write_with(f, blocks, rec, nullptr, nullptr);
}
