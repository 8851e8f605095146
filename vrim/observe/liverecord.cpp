// The reference's origin and the map record kept while a map scan runs (see liverecord.h).
#include "vrim/observe/liverecord.h"

#include <cstdio>
#include <ctime>

#include "vrim/observe/journal.h"
#include "formats/maprecord.h"
#include "vrim/settings.h"
#include "vrim/store.h"
#include "vrim/spread.h"

namespace {

struct Reference {
    std::string table;     // path of the file row 0 came from
    std::string sha256;    // of that file when it was read; "" when it could not be read
    std::string uSha256;   // of the table's uncertainty file as read with it; "" for none taken
    int points = 0;
    long long scanned = 0; // calendar seconds of the reference scan or of the map file load; 0 = none
    bool haveCurrent = false;     // a reference current is held in row 0 (scanned or loaded)
    std::vector<int> currentWl;   // tenths of a nanometre: the wavelengths it was measured at
    std::string otherTable;       // a table of other wavelengths read since; "" when none
    std::vector<std::string> faultTexts;  // faults of the reference scan that measured the current
    std::vector<int> faultPoints;         // points (from 1) those faults named
};
Reference gRef;

MapRecordDoc gDoc;
std::string gMapPath;
bool gOpen = false;

void take_sha(const char *path) {
    gRef.sha256.clear();
    if (sha256_file(path, &gRef.sha256) != 0) gRef.sha256.clear();
}

// The wavelengths row 0 holds now, as many as the table held in the store has.
std::vector<int> held_wavelengths(void) {
    int n = nref < 0 ? 0 : (nref > VRIM_POINTS ? VRIM_POINTS : nref);
    return std::vector<int>(wl[0], wl[0] + n);
}

std::string mismatch_text(void) {
    return "The reference current was measured at other wavelengths than those of the reference table " +
           gRef.otherTable + "; a reference scan or Load data must come before a sample or map scan.";
}

// A reference current for the wavelengths of row 0 is held from now on.
void current_held(void) {
    gRef.haveCurrent = true;
    gRef.currentWl = held_wavelengths();
    if (!gRef.otherTable.empty()) journal_note(NOTE_REFERENCE_CURRENT, nullptr);
    gRef.otherTable.clear();
}

int write_now(void) {
    gDoc.updated = iso8601_local((long long)time(nullptr));
    std::string err;
    if (maprecord_write(gMapPath, gDoc, &err) == 0) return 0;
    journal_fault("file", ("write the map record " + maprecord_path(gMapPath)).c_str(), "%s", err.c_str());
    return -1;
}

}  // namespace

void reference_table_read(const char *path, int points) {
    gRef.table = path ? path : "";
    gRef.points = points;
    take_sha(path);
    if (!gRef.haveCurrent) return;
    if (held_wavelengths() == gRef.currentWl) {
        if (!gRef.otherTable.empty()) journal_note(NOTE_REFERENCE_CURRENT, nullptr);
        gRef.otherTable.clear();
        return;
    }
    gRef.otherTable = gRef.table;
    std::string text = mismatch_text();
    journal_note(NOTE_REFERENCE_CURRENT, "%s", text.c_str());
    log_line("%s", text.c_str());
}

void reference_uncertainty_read(const std::string &sha256) { gRef.uSha256 = sha256; }

void reference_loaded_from_map(const char *path, int points) {
    gRef.faultTexts.clear();
    gRef.faultPoints.clear();
    gRef.table = path ? path : "";
    gRef.uSha256.clear();  // a map file has no uncertainty file beside it
    gRef.points = points;
    gRef.scanned = (long long)time(nullptr);
    refTime = spread_now();
    refLoaded = true;
    take_sha(path);
    current_held();
}

void reference_scanned(void) {
    gRef.scanned = (long long)time(nullptr);
    refTime = spread_now();
    refLoaded = false;
    current_held();
}

void reference_current_restored(void) { current_held(); }

bool reference_current_matches(std::string *why) {
    if (gRef.otherTable.empty()) {
        if (why) why->clear();
        return true;
    }
    std::string text = mismatch_text();
    journal_note(NOTE_REFERENCE_CURRENT, "%s", text.c_str());
    if (why) *why = text;
    return false;
}

void record_reference_into(MapRecordDoc *d, int tablePoints) {
    if (tablePoints < 0) tablePoints = 0;
    if (tablePoints > VRIM_POINTS) tablePoints = VRIM_POINTS;
    d->refTable = gRef.table;
    d->refSha256 = gRef.sha256;
    // The reference table's uncertainty file (TABLE.u), when one was taken with it, is named by its hash.
    d->refUSha256 = gRef.uSha256;
    d->refPoints = tablePoints;
    d->refScanned = gRef.scanned ? iso8601_local(gRef.scanned) : "";
    d->refFaults = (int)gRef.faultTexts.size();
    d->refFaultPoints = gRef.faultPoints;
    // The reference the map measures against, so that a map stopped before its first block
    // resumes on it after a restart.
    d->refHeld = true;
    d->refWavelength.assign(tablePoints, 0.0f);
    d->refCurrent.assign(tablePoints, 0.0f);
    for (int i = 0; i < tablePoints; i++) {
        d->refWavelength[(size_t)i] = (float)wl[0][i];
        d->refCurrent[(size_t)i] = tok[0][i];
    }
    d->refDarkOffset = tokoff[0];
    d->refCurrentSd.assign(toksd[0], toksd[0] + tablePoints);
    d->refDarkOffsetSd = tokoffsd[0];
    d->refFaultText = gRef.faultTexts;
}

int record_begin(const char *mapPath, const ScanSettings &s, const MapPlan &plan) {
    gDoc = MapRecordDoc();
    gMapPath = mapPath ? mapPath : "";
    gOpen = true;
    gDoc.version = journal_version();
    gDoc.started = iso8601_local((long long)time(nullptr));
    gDoc.state = "running";
    gDoc.settings = {{"DARK_WAIT", s.darkWait},         {"POINT_WAIT", s.pointWait}, {"NREF", s.nrefPanel},
                     {"CURRENT_RANGE", s.range},         {"GRATING", s.grating},      {"VSOURCE_VALUE", s.vsource},
                     {"VSOURCE_OPERATE", s.operate}};
    if (s.driftEvery > 0) {
        gDoc.settings.emplace_back("DRIFT_EVERY", s.driftEvery);
        gDoc.settings.emplace_back("DRIFT_LIMIT", s.driftLimit);
    }
    record_reference_into(&gDoc, s.tablePoints);
    gDoc.positions = plan.xy();
    const StationSettings &st = station_settings();
    gDoc.sampleId = st.sampleId;
    gDoc.operatorName = st.operatorName;
    gDoc.notes = st.notes;
    return write_now();
}

int record_block(int index, int xReq, int yReq, int xRead, int yRead, long long t,
                 const std::vector<std::string> &faultTexts, const bool *readKnown) {
    if (!gOpen) return -1;
    MapRecordBlock b;
    b.index = index;
    b.requested = {xReq, yReq};
    b.readBack = {xRead, yRead};
    if (readKnown) b.readBackKnown = {readKnown[0], readKnown[1]};
    b.time = iso8601_local(t);
    b.faults = (int)faultTexts.size();
    b.faultText = faultTexts;
    gDoc.blocks.push_back(b);
    return write_now();
}

void record_stopped_by(const char *who) {
    if (gOpen) gDoc.stoppedBy = who ? who : "";
}

int record_drift(const DriftCheck &c) {
    if (!gOpen) return -1;
    gDoc.drift.push_back(c);
    return write_now();
}

const std::vector<DriftCheck> &record_drift_checks(void) { return gDoc.drift; }

int record_end(const char *state, const char *stoppedBy) {
    if (!gOpen) return -1;
    gOpen = false;
    gDoc.state = state ? state : "stopped";
    if (gDoc.state != "stopped")
        gDoc.stoppedBy.clear();
    else if (stoppedBy)
        gDoc.stoppedBy = stoppedBy;
    return write_now();
}

int record_resume(const char *mapPath, const MapRecordDoc &doc) {
    gDoc = doc;
    gMapPath = mapPath ? mapPath : "";
    gOpen = true;
    gDoc.state = "running";
    gDoc.stoppedBy.clear();
    return write_now();
}

const std::string &reference_sha256(void) { return gRef.sha256; }

bool reference_current_held(long long *when) {
    if (when) *when = gRef.scanned;
    return gRef.haveCurrent;
}

void reference_scan_faults(const std::vector<std::string> &texts) {
    gRef.faultTexts = texts;
    gRef.faultPoints.clear();
    // The where of a fault names its point as "point K of N"; the dark offset has none.
    for (const std::string &t : texts) {
        size_t at = t.rfind("point ");
        int k = 0;
        if (at == std::string::npos || sscanf(t.c_str() + at, "point %d of", &k) != 1 || k <= 0) continue;
        bool seen = false;
        for (int p : gRef.faultPoints) seen = seen || p == k;
        if (!seen) gRef.faultPoints.push_back(k);
    }
}

void reference_faults_from_record(const MapRecordDoc &rec) {
    std::vector<std::string> texts = rec.refFaultText;
    // A record written before the texts were kept has them in its blocks' fault lists only.
    static const std::string kPrefix = "reference scan: ";
    if (texts.empty() && !rec.blocks.empty())
        for (const std::string &t : rec.blocks.front().faultText)
            if (t.compare(0, kPrefix.size(), kPrefix) == 0) texts.push_back(t.substr(kPrefix.size()));
    while ((int)texts.size() < rec.refFaults)
        texts.push_back("a fault of the reference scan (its text was not kept)");
    gRef.faultTexts = texts;
    gRef.faultPoints = rec.refFaultPoints;
}

int reference_fault_count(void) { return (int)gRef.faultTexts.size(); }
const std::vector<int> &reference_fault_points(void) { return gRef.faultPoints; }
const std::vector<std::string> &reference_fault_texts(void) { return gRef.faultTexts; }

bool record_is_open(void) { return gOpen; }
MapRecordDoc &record_doc(void) { return gDoc; }
int record_rewrite(void) { return gOpen ? write_now() : -1; }
