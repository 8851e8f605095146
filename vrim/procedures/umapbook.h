// The uniformity map's bookkeeping beside its file: the record (NAME.json) that describes the
// raster, the entries file (NAME.jsonl) where blocks with faults and drift checks are appended,
// and the spreads file (NAME.sd). Each block costs a bounded amount of writing however many came
// before: the record is rewritten only when the map starts, resumes and ends.
#pragma once
#include <cmath>
#include <string>
#include <vector>

#include "formats/maprecord.h"
#include "vrim/procedures/umapplan.h"
#include "vrim/scan.h"

// What a run measures with: the raster, the wavelengths and, for each, the reference current and
// QE the sample is compared with (from the store for a new map, from the first block or the record
// of a resumed one, so that every block of a file holds the same reference).
struct UmapRun {
    UmapRaster raster;
    std::vector<int> wl;        // tenths of a nanometre
    std::vector<float> refCur;  // amperes, per wavelength
    std::vector<float> refQe;   // per wavelength
    std::vector<float> refSd;   // amperes, spread of the reference current per wavelength (NaN: unknown)
    float offRef = 0;           // amperes, the reference dark offset
    float offRefSd = NAN;       // amperes, spread of the reference dark offset
    // The reference scan's faults: every block measured against it counts them.
    std::vector<std::string> refFaultTexts;
    double darkEveryMin = 10;   // minutes
    long long total = 0;        // positions
    // A resumed map's first position's current at the drift checks' wavelength (amperes) and
    // when it was measured (calendar seconds); NaN for a new map, which measures it.
    double driftStart = NAN;
    double driftStartTime = 0;
    std::vector<DriftCheck> driftBefore;  // a resumed map's drift checks so far
};

// A new map into pfile: the record (state "running", the settings, the raster, the reference held
// now with its faults, who and what) and an empty entries file. Faults are reported; the map goes on.
void umap_record_begin(const char *pfile, const UmapRun &run, const ScanSettings &s);
// A map resumed at position next with the record read back (its entries taken in): entries of
// positions from next on are dropped, a record that still held its entries moves them to the
// entries file, and the record becomes "running".
void umap_record_resume(const char *pfile, const MapRecordDoc &rec, long long next);
// A block with faults, or a drift check: one line appended to the entries file.
void umap_record_block(const MapRecordBlock &b);
void umap_record_drift(const DriftCheck &c);
// The map ended: state "finished" or "stopped", by whom; the record is rewritten.
void umap_record_end(const char *state, const std::string &stoppedBy);
// The record of the running map (without its entries).
const MapRecordDoc &umap_record(void);

// A resumed map's reference: the first block's when the file has one (with the spreads file's
// first block's spreads), else the one its record kept when the map began (its QE from the table
// in use, which must be the one the map began with); the reference scan's faults the record kept.
// False with *why a sentence for the operator.
bool umap_resume_reference(const char *pfile, const MapBlocks &file, const MapRecordDoc &rec, UmapRun *run,
                           std::string *why);

// The spreads file: opened new (keep < 0) or cut to keep bytes; one block per map block, written
// and synced after it. Each returns 0 or an errno.
int umap_spreads_open(const char *pfile, long long keep);
// Position index's block: per wavelength the reference's spread from run, the sample's spread and
// read time (sd, t: n = run.wl.size() values); offPosSd the dark offset's spread.
int umap_spreads_block(int index, const UmapRun &run, float offPosSd, const float *sd, const double *t);
// Blocks of every position in indexes with every spread unknown, written and synced together.
int umap_spreads_unknown(const std::vector<int> &indexes, const UmapRun &run);
int umap_spreads_close(void);
