// The uniformity map's record, entries file and spreads file (see umapbook.h).
#include "vrim/procedures/umapbook.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "formats/mapspread.h"
#include "vrim/procedures/drift.h"
#include "vrim/procedures/procedures.h"
#include "vrim/store.h"
#include "formats/mapwrite.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/liverecord.h"
#include "vrim/whowhat.h"

namespace {
MapRecordDoc gRec;  // without blocks and drift checks: those are in the entries file
std::string gRecPath;
MapWriter gSpreads;
MapSpreadBlock gSpreadBlock;  // kept for the run: nothing allocated once grown
std::vector<unsigned char> gSpreadBuf;

void record_write(void) {
    gRec.updated = iso8601_local((long long)time(nullptr));
    std::string err;
    if (maprecord_write(gRecPath, gRec, &err) != 0)
        journal_fault("file", ("write the map record " + maprecord_path(gRecPath)).c_str(), "%s", err.c_str());
}

void entries_write(const MapRecordDoc &d) {
    std::string err;
    if (maprecord_entries_rewrite(gRecPath, d, &err) != 0)
        journal_fault("file", ("write the map record's entries " + maprecord_entries_path(gRecPath)).c_str(), "%s",
                      err.c_str());
}

std::string base_name(const std::string &path) {
    size_t at = path.rfind('/');
    return at == std::string::npos ? path : path.substr(at + 1);
}
}  // namespace

void umap_record_begin(const char *pfile, const UmapRun &run, const ScanSettings &s) {
    gRec = MapRecordDoc();
    gRecPath = pfile;
    gRec.version = journal_version();
    gRec.started = iso8601_local((long long)time(nullptr));
    gRec.state = "running";
    gRec.settings = {{"DARK_WAIT", s.darkWait},   {"POINT_WAIT", s.pointWait}, {"NREF", s.nrefPanel},
                     {"CURRENT_RANGE", s.range},   {"GRATING", s.grating},      {"VSOURCE_VALUE", s.vsource},
                     {"VSOURCE_OPERATE", s.operate}};
    umap_record_settings(run.raster, run.wl, run.darkEveryMin, &gRec.settings);
    record_reference_into(&gRec, s.tablePoints);
    who_what_into(&gRec);
    // The entries file exists before the record names it: a record is never read without it.
    gRec.entriesFile = base_name(maprecord_entries_path(gRecPath));
    entries_write(MapRecordDoc());
    record_write();
}

void umap_record_resume(const char *pfile, const MapRecordDoc &rec, long long next) {
    gRec = rec;
    gRecPath = pfile;
    who_what_resumed(&gRec);
    gRec.state = "running";
    gRec.stoppedBy.clear();
    // Entries of positions not in the file any more (a block cut off) go; the entries file is
    // written again only then, or when the record still held them itself.
    bool rewrite = gRec.entriesFile.empty();
    MapRecordDoc keep;
    for (const MapRecordBlock &b : gRec.blocks) {
        if (b.index < next)
            keep.blocks.push_back(b);
        else
            rewrite = true;
    }
    for (const DriftCheck &c : gRec.drift) {
        if (c.afterPosition < next)
            keep.drift.push_back(c);
        else
            rewrite = true;
    }
    gRec.blocks.clear();
    gRec.blocks.shrink_to_fit();
    gRec.drift.clear();
    gRec.entriesFile = base_name(maprecord_entries_path(gRecPath));
    if (rewrite) entries_write(keep);
    record_write();
}

void umap_record_block(const MapRecordBlock &b) {
    std::string err;
    if (maprecord_append_block(gRecPath, b, &err) != 0)
        journal_fault("file", ("append to the map record's entries " + maprecord_entries_path(gRecPath)).c_str(), "%s",
                      err.c_str());
}

void umap_record_drift(const DriftCheck &c) {
    std::string err;
    if (maprecord_append_drift(gRecPath, c, &err) != 0)
        journal_fault("file", ("append to the map record's entries " + maprecord_entries_path(gRecPath)).c_str(), "%s",
                      err.c_str());
}

void umap_record_end(const char *state, const std::string &stoppedBy) {
    gRec.state = state;
    gRec.stoppedBy = gRec.state == "stopped" ? stoppedBy : "";
    record_write();
}

const MapRecordDoc &umap_record(void) { return gRec; }

int umap_spreads_open(const char *pfile, long long keep) {
    mapwrite_close(&gSpreads);
    return mapwrite_open(&gSpreads, mapspread_path(pfile).c_str(), keep);
}

int umap_spreads_block(int index, const UmapRun &run, float offPosSd, const float *sd, const double *t) {
    if (gSpreads.fd < 0) return EBADF;
    size_t n = run.wl.size();
    gSpreadBlock.index = index;
    gSpreadBlock.offRefSd = run.offRefSd;
    gSpreadBlock.offPosSd = offPosSd;
    gSpreadBlock.rec.resize(n);
    for (size_t i = 0; i < n; i++) gSpreadBlock.rec[i] = {i < run.refSd.size() ? run.refSd[i] : NAN, sd[i], t[i]};
    mapspread_encode(gSpreadBlock, &gSpreadBuf);
    return mapwrite_block(&gSpreads, gSpreadBuf.data(), gSpreadBuf.size(), nullptr);
}

int umap_spreads_unknown(const std::vector<int> &indexes, const UmapRun &run) {
    if (gSpreads.fd < 0) return EBADF;
    if (indexes.empty()) return 0;
    // All in one write and sync: a map resumed from before spreads were kept may miss 100,000.
    std::vector<unsigned char> all;
    gSpreadBlock.offRefSd = gSpreadBlock.offPosSd = NAN;
    gSpreadBlock.rec.assign(run.wl.size(), MapSpreadRecord{NAN, NAN, 0.0});
    for (int index : indexes) {
        gSpreadBlock.index = index;
        mapspread_encode(gSpreadBlock, &gSpreadBuf);
        all.insert(all.end(), gSpreadBuf.begin(), gSpreadBuf.end());
    }
    return mapwrite_block(&gSpreads, all.data(), all.size(), nullptr);
}

int umap_spreads_close(void) { return mapwrite_close(&gSpreads); }

// A resumed map's reference: the first block's when the file has one (the reference and spreads
// files' first blocks), else the one its record kept when the map began. False with *why.
bool umap_resume_reference(const char *pfile, const MapBlocks &file, const MapRecordDoc &rec, UmapRun *run,
                           std::string *why) {
    size_t nwl = run->wl.size();
    run->refSd.assign(nwl, NAN);
    if (!file.blocks.empty()) {
        const MapBlock &b0 = file.blocks.front();
        for (const MapRecord &r : b0.rec) {
            run->refCur.push_back(r.refCur);
            run->refQe.push_back(r.refQe);
        }
        run->offRef = b0.hdr.offRef;
        MapSpreads sp;
        if (mapspread_load(mapspread_path(pfile), &sp) == 0 && !sp.blocks.empty() &&
            sp.blocks.front().index == b0.hdr.index && sp.blocks.front().rec.size() == nwl) {
            run->offRefSd = sp.blocks.front().offRefSd;
            for (size_t i = 0; i < nwl; i++) run->refSd[i] = sp.blocks.front().rec[i].refSd;
        }
        int ctrl = drift_control_of(run->refCur);
        if (ctrl >= 0 && b0.hdr.index == 1) {
            run->driftStart = b0.rec[(size_t)ctrl].sampleCur;
            run->driftStartTime = b0.hdr.time;
        }
    } else {
        // Nothing measured yet: the reference current the map began on, kept in its record, so that
        // a map killed before its first block goes on with it after a restart; its QE from the table
        // it began with, which must be the one in use.
        if (!rec.refHeld) {
            *why = "Its record keeps no reference current and the file has no block to take it from.";
            return false;
        }
        if (rec.refSha256.empty() || rec.refSha256 != reference_sha256()) {
            *why = "The reference QE table in use is not the one the map was measured with (its SHA-256 differs";
            *why += rec.refTable.empty() ? std::string(")") : "; the map used " + rec.refTable + ")";
            *why += ".\nLoad that table first.";
            return false;
        }
        char text[400] = "";
        for (int v : run->wl) snprintf(text + strlen(text), sizeof text - strlen(text), "%d ", v);
        std::vector<int> w2, rows;
        if (!umap_parse_wavelengths(text, wl[0], held_ref_count(), &w2, &rows, why)) return false;
        for (size_t i = 0; i < nwl; i++) {
            size_t at = 0;
            while (at < rec.refWavelength.size() && rec.refWavelength[at] != (float)run->wl[i]) at++;
            if (at >= rec.refWavelength.size() || at >= rec.refCurrent.size()) {
                char b[200];
                snprintf(b, sizeof b, "Its record keeps no reference current at %d (%.1f nm).", run->wl[i],
                         run->wl[i] / 10.0);
                *why = b;
                return false;
            }
            run->refCur.push_back(rec.refCurrent[at]);
            run->refQe.push_back(qe[0][rows[i]]);
            // The spreads the record kept with that current; unknown for a record without them.
            if (rec.refCurrentSd.size() == rec.refCurrent.size()) run->refSd[i] = rec.refCurrentSd[at];
        }
        run->offRef = rec.refDarkOffset;
        if (rec.refCurrentSd.size() == rec.refCurrent.size()) run->offRefSd = rec.refDarkOffsetSd;
    }
    // The reference scan's faults as the record kept them: their texts where the record has them,
    // else their number alone.
    if ((int)rec.refFaultText.size() == rec.refFaults) {
        run->refFaultTexts = rec.refFaultText;
        return true;
    }
    for (int k = 0; k < rec.refFaults; k++) {
        char b[160];
        snprintf(b, sizeof b, "fault %d of %d kept in the record when the map began", k + 1, rec.refFaults);
        run->refFaultTexts.push_back(b);
    }
    return true;
}
