/*
 * Derives per-point quality figures for a map. It reads the reference table's uncertainty pairs
 * and matches each spreads block to the map block at the same place in order, by position index
 * and record count. From the current spreads, the record's drift checks and the reference
 * uncertainty it builds one MapQualityRow per record. mapquality_load finds the spreads file and
 * checks the uncertainty file's SHA-256 against the record before calling mapquality_compute.
 * mapcsv_write_quality hands those rows to the shared CSV writer as five extra columns. The drift
 * start time comes only from the first block's control point, so the first spreads block must
 * match the first map block for any drift factor to apply.
 */
#include "formats/mapquality.h"

#include <cmath>

#include "formats/mapdata.h"
#include "formats/maprecord.h"
#include "formats/refcheck.h"
#include "formats/sha256.h"
#include "formats/safefile.h"
#include "formats/textfile.h"

// Linear search for an exact match, so a wavelength listed twice takes its first entry. E.g. wl
// {4000, 5000} with u {0.01, 0.02}: at(5000) is 0.02 and at(4500) is NaN.
double RefUncertainty::at(int w) const {
    for (size_t i = 0; i < wl.size(); i++)
        if (wl[i] == w) return u[i];
    return NAN;
}

std::string refu_path(const std::string &tablePath) { return tablePath + ".u"; }

// Parses with the reference table's own parser into buffers of kMax pairs. A negative parse result
// counts as zero pairs, so out is then emptied and 0 returned. When the file cannot be opened, out
// is left untouched and the result is -1.
int refu_read(const std::string &path, RefUncertainty *out, std::string *problems) {
    const int kMax = 1000;  // pairs, as many as a reference table holds
    int err = 0;
    FILE *f = safefile_fopen(path.c_str(), "r", &err);
    if (!f) return -1;
    std::vector<int> w(kMax);
    std::vector<float> u(kMax);
    int n = refqe_parse(f, w.data(), u.data(), kMax);
    if (n < 0) n = 0;
    long line = 0;
    char text[64] = "";
    bool rest = text_stopped_at(f, &line, text, sizeof text);
    fclose(f);
    // The line where parsing stopped is passed only when text remained and fewer than kMax pairs
    // were taken; with the buffers full, 0 is passed instead.
    if (problems) *problems = refu_problems(w.data(), u.data(), n, rest && n < kMax ? line : 0, text);
    out->wl.assign(w.begin(), w.begin() + n);
    out->u.assign(u.begin(), u.begin() + n);
    return n;
}

namespace {
// Readings behind each average, as the application takes them.
const int kPointReadings = 3;
const int kDarkReadings = 10;

// Picks the record with the largest positive reference current. Because the comparison is strict,
// the first one wins a tie. Returns -1 when no record's reference current is above 0.
int control_index(const MapBlock &b) {
    int best = -1;
    for (size_t i = 0; i < b.rec.size(); i++)
        if (b.rec[i].refCur > 0 && (best < 0 || b.rec[i].refCur > b.rec[(size_t)best].refCur)) best = (int)i;
    return best;
}
}  // namespace

// Returns 0 when there are no blocks or spreads, no control record, or when the first spreads
// block has another position index or too few records. Only the first blocks of each list are
// compared.
double mapquality_drift_start(const std::vector<MapBlock> &blocks, const MapSpreads *sp) {
    if (blocks.empty() || !sp || sp->blocks.empty()) return 0;
    int c = control_index(blocks.front());
    const MapSpreadBlock &s = sp->blocks.front();
    if (c < 0 || (size_t)c >= s.rec.size() || s.index != blocks.front().hdr.index) return 0;
    return s.rec[(size_t)c].time;
}

std::vector<std::vector<MapQualityRow>> mapquality_compute(const std::vector<MapBlock> &blocks, const MapSpreads *sp,
                                                           const std::vector<DriftCheck> &drift,
                                                           const RefUncertainty *refU) {
    std::vector<std::vector<MapQualityRow>> out(blocks.size());
    double t0 = mapquality_drift_start(blocks, sp);
    for (size_t k = 0; k < blocks.size(); k++) {
        const MapBlock &b = blocks[k];
        const MapSpreadBlock *s = nullptr;
        // The spreads block is taken only when its order, position index and record count all
        // agree with the map block, which keeps s->rec[i] below in range. Otherwise the block's
        // rows stay unknown.
        if (sp && k < sp->blocks.size() && sp->blocks[k].index == b.hdr.index && sp->blocks[k].rec.size() == b.rec.size())
            s = &sp->blocks[k];
        out[k].resize(b.rec.size());
        for (size_t i = 0; i < b.rec.size(); i++) {
            const MapRecord &r = b.rec[i];
            MapQualityRow &q = out[k][i];
            if (s) {
                const MapSpreadRecord &sr = s->rec[i];
                q.sampleSd = sr.sampleSd;
                q.refSd = sr.refSd;
                q.time = sr.time;
                // Each current's uncertainty combines its point spread over kPointReadings
                // readings with the matching dark-offset spread over kDarkReadings readings.
                double uS = current_u(sr.sampleSd, kPointReadings, s->offPosSd, kDarkReadings);
                double uR = current_u(sr.refSd, kPointReadings, s->offRefSd, kDarkReadings);
                if (std::isfinite(r.sampleQe)) q.uStat = qe_u_stat(r.sampleQe, r.sampleCur, uS, r.refCur, uR);
                if (sr.time > 0 && std::isfinite(r.sampleQe)) {
                    // With no drift checks or no known start the factor is 1, so the corrected QE
                    // equals the QE. A factor of 0 or below gives NaN instead of a division. E.g.
                    // QE 0.80 with factor 1.02 gives about 0.784.
                    double f = drift.empty() || t0 <= 0 ? 1.0 : drift_factor_at(drift, t0, sr.time);
                    q.corrected = f > 0 ? r.sampleQe / f : NAN;
                }
            }
            if (refU && std::isfinite(r.sampleQe)) {
                // The record's wavelength is looked up as a whole number of tenths of a nanometre.
                // A wavelength the uncertainty file lacks leaves uRef NaN.
                double u = refU->at(mapfile_wavelength(r.wl));
                if (std::isfinite(u)) q.uRef = qe_u_ref(r.sampleQe, r.refQe, u);
            }
        }
    }
    return out;
}

const char kMapCsvQualityHeader[] =
    "sample_current_sd_A,reference_current_sd_A,sample_qe_u_stat,sample_qe_u_ref,sample_qe_drift_corrected";

namespace {
// A value, or nothing when it does not exist.
void cell(char *out, size_t size, double v) {
    if (std::isfinite(v))
        snprintf(out, size, "%.9g", v);
    else
        out[0] = 0;
}
}  // namespace

int mapcsv_write_quality(FILE *f, const std::vector<MapBlock> &blocks,
                         const std::vector<std::vector<MapQualityRow>> &q, const MapRecordDoc *rec) {
    // A row outside q's shape uses a default MapQualityRow, whose NaN fields write as five empty
    // cells. This keeps every row at the header's column count.
    return mapcsv_write_with(f, blocks, rec, kMapCsvQualityHeader, [&](size_t k, size_t i) {
        MapQualityRow e;
        if (k < q.size() && i < q[k].size()) e = q[k][i];
        char c[5][32];
        cell(c[0], sizeof c[0], e.sampleSd);
        cell(c[1], sizeof c[1], e.refSd);
        cell(c[2], sizeof c[2], e.uStat);
        cell(c[3], sizeof c[3], e.uRef);
        cell(c[4], sizeof c[4], e.corrected);
        return std::string(c[0]) + "," + c[1] + "," + c[2] + "," + c[3] + "," + c[4];
    });
}

bool mapquality_load(const std::string &mapPath, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec,
                     std::vector<std::vector<MapQualityRow>> *out, std::string *note) {
    MapSpreads sp;
    int st = mapspread_load(mapspread_path(mapPath), &sp);
    if (st != 0) {
        // Status 1 leaves the note empty; any other non-zero status copies the spreads loader's
        // reason.
        if (note) *note = st == 1 ? "" : sp.why;
        return false;
    }
    RefUncertainty ru;
    bool haveU = false;
    if (rec && !rec->refUSha256.empty()) {
        std::string path = refu_path(rec->refTable), hex;
        // The uncertainty file is used only when its hash equals the recorded one and it yields at
        // least one pair. A mismatch, an unreadable file or an empty file sets the note, but the
        // rows are still computed, without uRef.
        if (sha256_file(path.c_str(), &hex) == 0 && hex == rec->refUSha256 && refu_read(path, &ru) > 0)
            haveU = true;
        else if (note)
            *note = path + " is not the reference uncertainty file the map was measured with; left out";
    }
    // The ternary needs an lvalue of the same type on both sides; with that, rec->drift is bound
    // by reference instead of copied.
    static const std::vector<DriftCheck> none;
    *out = mapquality_compute(blocks, &sp, rec ? rec->drift : none, haveU ? &ru : nullptr);
    return true;
}
