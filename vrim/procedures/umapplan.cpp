// The uniformity map's raster, wavelengths, dark offset policy, estimate and resume check.
#include "vrim/procedures/umapplan.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vrim/observe/progress.h"

namespace {
const int kDarkWl = 1000;       // tenths of a nanometre: where the monochromator parks for a dark offset
const int kDarkReadings = 10;   // readings of a dark offset
const int kPointReadings = 3;   // readings at each wavelength

// Keys of the raster in the record's settings, in the order written.
const char *const kKeys[] = {"UMAP_X_FROM", "UMAP_X_TO", "UMAP_X_STEP", "UMAP_Y_FROM",
                             "UMAP_Y_TO",   "UMAP_Y_STEP", "UMAP_SERPENTINE"};

// Gives the i-th value along one axis. The step's magnitude is used and the direction comes from
// whether to is below from. For example, from 100 to 0 with step 30 gives 40 at i = 2.
long long axis_value(int from, int to, int step, long long i) {
    long long s = std::llabs((long long)step);
    return to >= from ? (long long)from + i * s : (long long)from - i * s;
}
}  // namespace

// A zero step gives no positions. Otherwise the division rounds down, so an end that is off the
// grid is not reached. For example, 0 to 100 with step 30 gives 100/30 + 1 = 4 positions (0, 30,
// 60, 90). The sign of the step does not matter.
long long umap_axis_count(int from, int to, int step) {
    if (step == 0) return 0;
    return std::llabs((long long)to - from) / std::llabs((long long)step) + 1;
}

long long umap_count(const UmapRaster &r) {
    return umap_axis_count(r.xFrom, r.xTo, r.xStep) * umap_axis_count(r.yFrom, r.yTo, r.yStep);
}

// Steps are refused first, so umap_count never sees a zero step here. The product must then lie
// within 1 … kUmapMaxPositions. why may be null; the message goes there only when it is given.
bool umap_check(const UmapRaster &r, std::string *why) {
    char buf[200];
    if (r.xStep <= 0 || r.yStep <= 0) {
        snprintf(buf, sizeof buf, "The raster's steps must be above 0 microsteps (X step %d, Y step %d).", r.xStep,
                 r.yStep);
        if (why) *why = buf;
        return false;
    }
    long long n = umap_count(r);
    if (n < 1 || n > kUmapMaxPositions) {
        snprintf(buf, sizeof buf, "The raster has %lld × %lld = %lld positions; a uniformity map takes at most %lld.",
                 umap_axis_count(r.xFrom, r.xTo, r.xStep), umap_axis_count(r.yFrom, r.yTo, r.yStep), n,
                 kUmapMaxPositions);
        if (why) *why = buf;
        return false;
    }
    return true;
}

// k counts from 0 in measuring order and the index counts from 1. With 4 columns, k = 5 is row 1,
// column 1; in a serpentine raster that becomes column 2. A zero X step yields a default
// ScanPosition.
ScanPosition umap_position(const UmapRaster &r, long long k) {
    ScanPosition p;
    long long cols = umap_axis_count(r.xFrom, r.xTo, r.xStep);
    if (cols < 1) return p;
    long long row = k / cols, col = k % cols;
    // Odd rows of a serpentine raster run back, so a row starts where the last one ended.
    if (r.serpentine && (row % 2) == 1) col = cols - 1 - col;
    p.index = (int)(k + 1);
    p.x = (int)axis_value(r.xFrom, r.xTo, r.xStep, col);
    p.y = (int)axis_value(r.yFrom, r.yTo, r.yStep, row);
    return p;
}

// Words are separated by spaces, tabs, commas, semicolons or line ends. wl and rows come out
// parallel, and rows[i] is the table index of wl[i]. Both are cleared first, so after a refusal
// they hold only the words accepted before it.
bool umap_parse_wavelengths(const char *text, const int *table, int tableCount, std::vector<int> *wl,
                            std::vector<int> *rows, std::string *why) {
    wl->clear();
    rows->clear();
    char buf[300];
    const char *p = text ? text : "";
    for (;;) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        const char *start = p;
        while (*p && !strchr(" \t,;\n\r", *p)) p++;
        std::string word(start, (size_t)(p - start));
        errno = 0;
        char *end = nullptr;
        long v = strtol(word.c_str(), &end, 10);
        // Refused here: no digits at all (end at the start), trailing characters, or a value
        // beyond int. This keeps the (int) casts below exact.
        if (end == word.c_str() || *end != '\0' || errno == ERANGE || v < -2147483647L || v > 2147483647L) {
            snprintf(buf, sizeof buf, "\"%.40s\" is not a wavelength: give tenths of a nanometre, e.g. \"4000 6500\".",
                     word.c_str());
            if (why) *why = buf;
            return false;
        }
        // The count is tested before the table and duplicate checks. One word past the limit is
        // refused for the limit alone.
        if ((int)wl->size() >= kUmapMaxWavelengths) {
            snprintf(buf, sizeof buf, "A uniformity map measures at most %d wavelengths.", kUmapMaxWavelengths);
            if (why) *why = buf;
            return false;
        }
        int row = -1;
        // A linear search over the table. The matching row becomes the wavelength's row, so its QE
        // can be looked up by that row.
        for (int i = 0; i < tableCount; i++)
            if (table[i] == (int)v) {
                row = i;
                break;
            }
        if (row < 0) {
            snprintf(buf, sizeof buf,
                     "%ld (%.1f nm) is not a wavelength of the reference table (%d points): choose the table's "
                     "wavelengths.",
                     v, v / 10.0, tableCount);
            if (why) *why = buf;
            return false;
        }
        if (std::find(wl->begin(), wl->end(), (int)v) != wl->end()) {
            snprintf(buf, sizeof buf, "%ld is given twice.", v);
            if (why) *why = buf;
            return false;
        }
        wl->push_back((int)v);
        rows->push_back(row);
    }
    if (wl->empty()) {
        if (why) *why = "No wavelength is given: type them in tenths of a nanometre, e.g. \"4000 6500\".";
        return false;
    }
    return true;
}

// A dark offset is due when none has been taken, when the range, source value or operate state
// differs from the last one, or when everyS seconds have passed since it. The source value is
// compared exactly.
bool UmapDarkPolicy::due(double now, int curRange, float curVsource, int curOperate) const {
    if (!taken) return true;
    if (curRange != range || curVsource != vsource || curOperate != operate) return true;
    return now - at >= everyS;
}

// Keeps the time and conditions of the offset just taken, which due compares against later.
void UmapDarkPolicy::took(double now, int curRange, float curVsource, int curOperate) {
    taken = true;
    at = now;
    range = curRange;
    vsource = curVsource;
    operate = curOperate;
}

// Returns seconds. from is the stage position before the map, in X and Y. An empty raster or an
// empty wavelength list gives 0.
double umap_estimate(const UmapRaster &r, std::array<int, 2> from, const std::vector<int> &wl, double darkWaitMin,
                     double pointWaitS, double darkEveryMin, int driftEvery) {
    const ProgressCosts c;
    long long n = umap_count(r);
    if (n < 1 || wl.empty()) return 0;
    auto monoMove = [&](int a, int b) { return c.monoFixed + c.monoPerNm * std::fabs((b - a) / 10.0); };
    // Per position: each wavelength's wait and readings; with several, the monochromator goes
    // round them (a single one stays where it is).
    double perPosition = (double)wl.size() * (pointWaitS + kPointReadings * c.reading);
    // The monochromator goes round the list in a cycle, so the first move starts from the last
    // wavelength. For 4000 and 6500 there are two moves of 250 nm each.
    if (wl.size() > 1)
        for (size_t i = 0; i < wl.size(); i++) perPosition += monoMove(i == 0 ? wl.back() : wl[i - 1], wl[i]);
    // Moves: both axes go together, so a move takes as long as its longer axis.
    long long cols = umap_axis_count(r.xFrom, r.xTo, r.xStep), rows = n / cols;
    double xStep = std::fabs((double)r.xStep), yStep = std::fabs((double)r.yStep);
    double width = (double)(cols - 1) * xStep;  // microsteps
    ScanPosition p0 = umap_position(r, 0);
    // The move from the starting stage position to the raster's first position.
    double moves = c.stageFixed + c.stagePerStep * std::max(std::fabs((double)p0.x - from[0]), std::fabs((double)p0.y - from[1]));
    // Each row takes cols - 1 steps along X.
    moves += (double)(cols - 1) * (double)rows * (c.stageFixed + c.stagePerStep * xStep);
    // Between rows, a serpentine raster steps only in Y. Otherwise the stage also returns across
    // the whole width, and the longer of the two axes sets the time.
    moves += (double)(rows - 1) * (c.stageFixed + c.stagePerStep * (r.serpentine ? yStep : std::max(yStep, width)));
    double core = moves + (double)n * perPosition;
    // Drift checks: from a position half-way across the raster (on average) to the first and back.
    if (driftEvery > 0) {
        double height = (double)(rows - 1) * yStep;
        double trip = 2 * (c.stageFixed + c.stagePerStep * std::max(width, height) / 2);
        // One check per full driftEvery positions. For example, 100 positions every 30 give 3
        // checks.
        core += std::floor((double)n / driftEvery) * (trip + pointWaitS + kPointReadings * c.reading);
    }
    // A dark offset at the start and one per darkEveryMin minutes; each parks the monochromator
    // and sends it back to the first wavelength.
    double darkS = darkWaitMin * 60.0 + kDarkReadings * c.reading + c.darkExtra + monoMove(wl.back(), kDarkWl) +
                   monoMove(kDarkWl, wl.front());
    double every = darkEveryMin * 60.0;
    // One dark offset at the start, plus one per full interval of the map's time without darks.
    // The darks' own time is not counted again. For example, a core of 3600 s with darks every 10
    // min gives 1 + 6 = 7.
    double darks = 1 + (every > 0 ? std::floor(core / every) : 0);
    return core + darks * darkS;
}

void umap_record_settings(const UmapRaster &r, const std::vector<int> &wl, double darkEveryMin,
                          std::vector<std::pair<std::string, double>> *settings) {
    // The order here matches kKeys, which both this function and umap_from_record index by
    // position.
    const int v[] = {r.xFrom, r.xTo, r.xStep, r.yFrom, r.yTo, r.yStep, r.serpentine ? 1 : 0};
    // The function appends to settings and does not clear it first.
    for (size_t i = 0; i < sizeof v / sizeof v[0]; i++) settings->push_back({kKeys[i], (double)v[i]});
    settings->push_back({"UMAP_DARK_EVERY", darkEveryMin});
    // One entry per wavelength: the record's settings are numbers.
    for (size_t i = 0; i < wl.size(); i++)
        settings->push_back({"UMAP_WAVELENGTH_" + std::to_string(i + 1), (double)wl[i]});
}

// Keys must match exactly. Wavelengths are taken in the order the settings list them, not by their
// number suffix. A repeated key keeps its last value.
bool umap_from_record(const MapRecordDoc &rec, UmapRaster *r, std::vector<int> *wl) {
    double v[7];
    bool have[7] = {};
    wl->clear();
    for (const auto &kv : rec.settings) {
        for (int i = 0; i < 7; i++)
            if (kv.first == kKeys[i]) {
                v[i] = kv.second;
                have[i] = true;
            }
        if (kv.first.rfind("UMAP_WAVELENGTH_", 0) == 0) wl->push_back((int)kv.second);
    }
    // Any missing raster key means the record is not a uniformity map's.
    for (bool h : have)
        if (!h) return false;
    r->xFrom = (int)v[0];
    r->xTo = (int)v[1];
    r->xStep = (int)v[2];
    r->yFrom = (int)v[3];
    r->yTo = (int)v[4];
    r->yStep = (int)v[5];
    r->serpentine = v[6] != 0;
    return !wl->empty();
}

// Checks that the record's raster and wavelengths equal r and wl, and that each block in the file
// is, in order, the raster's next position at those wavelengths. On success, next is the 1-based
// position to measure next. For example, 3 blocks out of 12 give next = 4.
bool umap_resume_check(const MapBlocks &file, const MapRecordDoc &rec, const UmapRaster &r, const std::vector<int> &wl,
                       long long *next, size_t *keepBytes, std::string *why) {
    char buf[400];
    UmapRaster rr;
    std::vector<int> rwl;
    if (!umap_from_record(rec, &rr, &rwl)) {
        if (why) *why = "Its record is not a uniformity map's.";
        return false;
    }
    if (rr.xFrom != r.xFrom || rr.xTo != r.xTo || rr.xStep != r.xStep || rr.yFrom != r.yFrom || rr.yTo != r.yTo ||
        rr.yStep != r.yStep || rr.serpentine != r.serpentine || rwl != wl) {
        if (why) *why = "Its record's raster or wavelengths are not the ones its blocks were measured with.";
        return false;
    }
    long long total = umap_count(r);
    long long have = (long long)file.blocks.size();
    // A file that already holds every position is refused, so next never passes total.
    if (have >= total) {
        snprintf(buf, sizeof buf, "All %lld positions of the map are in the file: there is nothing to resume.", total);
        if (why) *why = buf;
        return false;
    }
    // Each block is compared with the position umap_position gives for the same k. That position
    // includes the requested X and Y and the block's version, so a block from another raster or
    // file version stops the resume.
    for (long long k = 0; k < have; k++) {
        const MapBlock &b = file.blocks[(size_t)k];
        ScanPosition p = umap_position(r, k);
        bool ok = b.hdr.version == MAPFILE_VERSION && b.hdr.index == p.index && b.hdr.xReq == p.x && b.hdr.yReq == p.y &&
                  b.rec.size() == wl.size();
        for (size_t i = 0; ok && i < wl.size(); i++) ok = mapfile_wavelength(b.rec[i].wl) == wl[i];
        if (!ok) {
            snprintf(buf, sizeof buf,
                     "Block %lld of the file is not position %d of the raster (X %d, Y %d) at the map's %zu "
                     "wavelength%s.",
                     k + 1, p.index, p.x, p.y, wl.size(), wl.size() == 1 ? "" : "s");
            if (why) *why = buf;
            return false;
        }
    }
    *next = have + 1;
    *keepBytes = file.wholeBytes;
    return true;
}
