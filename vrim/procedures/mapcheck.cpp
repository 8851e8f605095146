// The check before a map (see mapcheck.h).
#include "vrim/procedures/mapcheck.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "platform/core/clock.h"
#include "formats/mapfile.h"
#include "formats/mapspread.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/liverecord.h"
#include "vrim/observe/progress.h"
#include "vrim/observe/reconnect.h"
#include "vrim/observe/watch.h"
#include "vrim/procedures/procedures.h"
#include "vrim/settings.h"
#include "vrim/store.h"

namespace {

// Set only by mapcheck_stages_homed and read by check_and_ask; it starts false at each program
// start, so the note asks for homing again after a restart.
bool gHomed = false;  // the stages were homed since start

// Bytes of a block's entry in the record without its fault texts, of one fault text, and the fault
// texts a block is allowed for beyond those of the reference scan, which every block repeats.
const long long kRecordEntry = 1024;
// With refFaults 2 an entry is allowed 1024 + 256 × (4 + 2) = 2560 bytes.
const long long kFaultText = 256;
const int kFaultsPerBlock = 4;
// A fixed 1 MiB added once per map on top of the per-block bytes.
const long long kCompanionFixed = 1 << 20;

// Bytes the companions of one block of `points` points take: its block in the spreads file and its
// entry in the record, twice, since the record is rewritten whole beside the old one.
long long companion_per_block(int points, int refFaults) {
    // Example: 2 reference faults give an entry of 2560 bytes, doubled to 5120, plus the spreads
    // block for `points` points.
    long long entry = kRecordEntry + kFaultText * (kFaultsPerBlock + (long long)refFaults);
    return (long long)mapspread_block_bytes(points) + 2 * entry;
}

std::string clock_text(long long t) { return clock_local_text(t, "%H:%M"); }

std::string day_clock_text(long long t) { return clock_local_text(t, "%a %H:%M"); }

// Decimal megabytes with one decimal: 2 500 000 bytes read "2.5 MB".
std::string megabytes(long long b) {
    char t[32];
    snprintf(t, sizeof t, "%.1f MB", (double)b / 1e6);
    return t;
}

// Only an ASCII lower-case first letter is raised; any other first byte is left as it is.
std::string upper_first(std::string s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = (char)(s[0] - 'a' + 'A');
    return s;
}

}  // namespace

// Problems come in a fixed order: reference, reference faults, missing stages, unanswered
// instruments, positions beyond travel, then disk room.
std::vector<std::string> mapcheck_problems(const MapCheckFacts &f) {
    std::vector<std::string> v;
    char b[600];
    if (!f.haveReference) v.push_back("There is no reference current: run a reference scan first.");
    // When the faulty points are known they are named; the bare fault count is used only when no
    // point is marked faulty.
    if (f.refFaultPoints > 0 || f.refFaults > 0) {
        if (f.refFaultPoints > 0)
            snprintf(b, sizeof b, "The reference scan had %d faulty point%s: run it again.", f.refFaultPoints,
                     f.refFaultPoints == 1 ? "" : "s");
        else
            snprintf(b, sizeof b, "The reference scan had %d fault%s: run it again.", f.refFaults,
                     f.refFaults == 1 ? "" : "s");
        v.push_back(b);
    }
    for (int a : f.missingStages) {
        snprintf(b, sizeof b, "%s was not found at start: check its cable and power, then start the program again.",
                 upper_first(stage_name(a)).c_str());
        v.push_back(b);
    }
    // A stage that was missing at start would also stand as an open fault, so it is skipped here
    // to avoid saying it twice.
    for (const HealthOpen &o : f.open) {
        bool missing = false;
        for (int a : f.missingStages) missing = missing || o.instrument == stage_name(a);
        if (missing) continue;  // said above
        // The monochromator's advice names its serial cable; every other instrument gets the same
        // general advice.
        const char *advice = o.instrument == "monochromator" ? "check its serial cable and power"
                             : o.instrument == "electrometer" ? "check its cable and power"
                                                              : "check its cable and power";
        // Names such as "stage X" become "Stage X"; others are preceded by "The ", e.g. "The
        // electrometer".
        std::string who = o.instrument.rfind("stage", 0) == 0 ? upper_first(o.instrument) : "The " + o.instrument;
        snprintf(b, sizeof b, "%s has not answered since %s: %s (last fault: %s).", who.c_str(),
                 clock_text(o.since).c_str(), advice, o.text.c_str());
        v.push_back(b);
    }
    // At most five positions are listed; eight outside give five lines and "3 more positions…".
    const size_t kShown = 5;
    for (size_t i = 0; i < f.outside.size() && i < kShown; i++) v.push_back(f.outside[i]);
    if (f.outside.size() > kShown) {
        snprintf(b, sizeof b, "%zu more positions lie beyond the stages' travel.", f.outside.size() - kShown);
        v.push_back(b);
    }
    // A negative diskFree means the free space could not be read, and then no disk problem is
    // reported.
    if (f.diskFree >= 0 && f.diskFree < f.diskNeed) {
        snprintf(b, sizeof b, "The disk has %s free, the map and its companions need about %s: free some space or "
                 "choose another folder.", megabytes(f.diskFree).c_str(), megabytes(f.diskNeed).c_str());
        v.push_back(b);
    }
    return v;
}

std::vector<std::string> mapcheck_holds(const MapCheckFacts &f) {
    std::vector<std::string> v;
    char b[300];
    // A reference with faulty points but a zero fault count still counts as without faults here.
    if (f.haveReference && f.refFaults == 0) {
        if (f.referenceTime > 0) {
            long long age = f.now - f.referenceTime;
            // Held at zero so that a reference time ahead of the clock does not show a negative
            // age.
            if (age < 0) age = 0;
            snprintf(b, sizeof b, "Reference current from %s (%s ago), without faults.", clock_text(f.referenceTime).c_str(),
                     progress_hms((double)age).c_str());
        } else {
            snprintf(b, sizeof b, "Reference current held, without faults.");
        }
        v.push_back(b);
    }
    if (f.open.empty() && f.missingStages.empty())
        v.push_back("Every instrument answered its last call.");
    if (f.outside.empty()) v.push_back("Every position lies within the stages' travel.");
    if (f.diskFree < 0 || f.diskFree >= f.diskNeed) v.push_back("The disk has room for the map.");
    // Always present as a plain statement: homing is never a problem that asks the question.
    v.push_back(f.homed ? "The stages were homed since start." : "The stages have not been homed since start (a note only).");
    return v;
}

std::string mapcheck_estimate_text(const MapCheckFacts &f) {
    char b[160];
    snprintf(b, sizeof b, "%d position%s, estimated %s, ending about %s", f.positions, f.positions == 1 ? "" : "s",
             progress_hms(f.estimate).c_str(), day_clock_text(f.now + (long long)(f.estimate + 0.5)).c_str());
    return b;
}

std::string mapcheck_question(const char *name, const MapCheckFacts &f) {
    std::string q = std::string(name) + ": not everything is ready.\n";
    for (const std::string &p : mapcheck_problems(f)) q += "✗ " + p + "\n";
    for (const std::string &h : mapcheck_holds(f)) q += "✓ " + h + "\n";
    q += upper_first(mapcheck_estimate_text(f)) + ".\nStart the map anyway?";
    return q;
}

std::string position_row_name(int tableRow) {
    // Table row 1 holds the reference detector; row 3 is position "2".
    return tableRow == 1 ? std::string("ref") : std::to_string(tableRow - 1);
}

std::string position_rows_text(int first, int last) {
    // (1, 4) gives "ref and 2–3", (1, 1) gives "ref", and (3, 3) gives "2".
    if (first == 1) return last == 1 ? "ref" : "ref and " + position_rows_text(2, last);
    if (first == last) return position_row_name(first);
    return position_row_name(first) + "\u2013" + position_row_name(last);
}

// Each axis is compared with its travel bounds, both included. Row 1 is the reference, rows above
// 1 are positions, and 0 or less is a raster corner. Both axes may fail, and their sentences are
// joined by a space; the result is empty when both lie within.
std::string position_travel_problem(int tableRow, int x, int y) {
    const StationSettings &st = station_settings();
    const int v[2] = {x, y};
    std::string out;
    for (int a = 0; a < 2; a++) {
        int lo = st.travel[(size_t)a][0], hi = st.travel[(size_t)a][1];
        if (v[a] >= lo && v[a] <= hi) continue;
        char b[200];
        if (tableRow == 1)
            snprintf(b, sizeof b, "The reference detector's position (ref) in the table: %s %d lies beyond %s's "
                     "travel (%d … %d).", a ? "Y" : "X", v[a], stage_name(a), lo, hi);
        else if (tableRow > 1)
            snprintf(b, sizeof b, "Position %d in the table: %s %d lies beyond %s's travel (%d … %d).",
                     tableRow - 1, a ? "Y" : "X", v[a], stage_name(a), lo, hi);
        else
            snprintf(b, sizeof b, "The raster's corner (%d, %d): %s %d lies beyond %s's travel (%d … %d).", x, y,
                     a ? "Y" : "X", v[a], stage_name(a), lo, hi);
        if (!out.empty()) out += " ";
        out += b;
    }
    return out;
}

void mapcheck_stages_homed(void) { gHomed = true; }

namespace {
// The check's common part: the facts besides the positions, the refusals and the question.
// rows: table rows (0 none) and positions to check against the travel.
bool check_and_ask(const char *name, const std::vector<std::array<int, 3>> &rows, long long positions,
                   double seconds, long long diskNeed, const char *dir, bool referenceFromFile, int fileRefFaults,
                   int fileRefFaultPoints) {
    MapCheckFacts f;
    f.now = (long long)time(nullptr);
    // A reference from a file stands in for a held one. Without either, the map is refused with a
    // plain message and no question.
    f.haveReference = reference_current_held(&f.referenceTime) || referenceFromFile;
    if (!f.haveReference) {
        log_line("%s refused: no reference current; run a reference scan first", name);
        MessagePopup(name, "Run a reference scan first");
        return false;
    }
    if (!referenceFromFile) {
        f.refFaults = reference_fault_count();
        f.refFaultPoints = (int)reference_fault_points().size();
    } else {
        f.refFaults = fileRefFaults;
        f.refFaultPoints = fileRefFaultPoints;
    }
    // The probe comes before health_open so that the open faults read reflect the current answers.
    reconnect_probe();  // a cable plugged back answers now rather than standing as its old fault
    f.open = health_open();
    // A zero node handle means the stage was not found at start.
    for (int a = 0; a < 3; a++)
        if (node[a] == 0) f.missingStages.push_back(a);
    for (const std::array<int, 3> &r : rows) {
        std::string t = position_travel_problem(r[0], r[1], r[2]);
        if (!t.empty()) f.outside.push_back(t);
    }
    // Raster maps can pass more positions than an int holds; the count shown is held at INT_MAX.
    f.positions = (int)std::min<long long>(positions, INT_MAX);
    // A position beyond the travel would drive a stage into its limit switch: no question, the
    // map does not start.
    if (!f.outside.empty()) {
        std::string msg = "The map was not started: positions lie beyond the stages' travel.";
        for (size_t i = 0; i < f.outside.size() && i < 8; i++) msg += "\n" + f.outside[i];
        if (f.outside.size() > 8) msg += "\n…";
        for (const std::string &t : f.outside) log_line("%s refused: %s", name, t.c_str());
        MessagePopup(name, msg.c_str());
        return false;
    }
    f.diskNeed = diskNeed;
    std::error_code ec;
    std::filesystem::space_info sp = std::filesystem::space(dir && *dir ? dir : ".", ec);
    // On any error, -1 marks the free space as unknown, which mapcheck_problems does not count as
    // a problem.
    f.diskFree = ec ? -1 : (long long)sp.available;
    f.homed = gHomed;
    f.estimate = seconds;
    std::vector<std::string> problems = mapcheck_problems(f);
    std::string estimate = mapcheck_estimate_text(f);
    // With nothing amiss the map starts without a question, and only a journal note with the
    // estimate is kept.
    if (problems.empty()) {
        log_line("%s check: everything holds; %s", name, estimate.c_str());
        journal_note(NOTE_MAP_CHECK, "%s: %s.", name, estimate.c_str());
        return true;
    }
    for (const std::string &p : problems) log_line("%s check: %s", name, p.c_str());
    // Only 1 from ConfirmPopup starts the map; any other answer refuses it.
    int ok = ConfirmPopup(name, mapcheck_question(name, f).c_str());
    log_line("%s check: %zu thing%s do%s not hold; %s", name, problems.size(), problems.size() == 1 ? "" : "s",
             problems.size() == 1 ? "es" : "", ok == 1 ? "started anyway at the operator's word" : "not started");
    if (ok != 1) return false;
    journal_note(NOTE_MAP_CHECK, "%s: %s; started although %zu thing%s did not hold.", name, estimate.c_str(),
                 problems.size(), problems.size() == 1 ? "" : "s");
    return true;
}
}  // namespace

// Only positions from index `first` on are checked and counted, so a resumed map is judged on what
// is left; table row is index + 1.
bool map_check(const char *name, const MapPlan &plan, int first, const ScanSettings &s, const char *dir,
               bool referenceFromFile, int fileRefFaults, int fileRefFaultPoints) {
    std::vector<std::array<int, 2>> xy;
    std::vector<std::array<int, 3>> rows;
    for (const ScanPosition &p : plan.positions) {
        if (p.index < first) continue;
        xy.push_back({p.x, p.y});
        rows.push_back({p.index + 1, p.x, p.y});
    }
    // Per position, the bytes needed are a header plus one record per table point, then the
    // companions' share.
    long long block = MAPFILE_HEADER3_BYTES + (long long)MAPFILE_RECORD_BYTES * s.tablePoints;
    int refFaults = referenceFromFile ? fileRefFaults : reference_fault_count();
    long long diskNeed =
        (long long)xy.size() * (block + companion_per_block(s.tablePoints, refFaults)) + kCompanionFixed;
    std::array<int, 2> from{};
    GetCtrlVal(p1h, POS_X, &from[0]);
    GetCtrlVal(p1h, POS_Y, &from[1]);
    // The estimate's wavelengths are the first s.points of row 0, or none when points is not
    // positive.
    std::vector<int> wls(wl[0], wl[0] + (s.points > 0 ? s.points : 0));
    Progress est;
    // The time estimate starts from the stages' current panel position and includes the drift
    // checks' trips back to the first position.
    ProgressPlan pp = progress_map_plan(xy, from, s.darkWait, s.pointWait, wls);
    progress_add_drift_checks(&pp, plan, first, s);
    est.begin(pp, 0);
    return check_and_ask(name, rows, (long long)xy.size(), est.planned(), diskNeed, dir, referenceFromFile,
                         fileRefFaults, fileRefFaultPoints);
}

// Corners carry table row 0, so their travel problems are worded as raster corners.
bool map_check_raster(const char *name, const std::vector<std::array<int, 2>> &corners, long long positions,
                      int wavelengths, double estimate, const char *dir, bool referenceFromFile,
                      int fileRefFaults, int fileRefFaultPoints) {
    std::vector<std::array<int, 3>> rows;
    for (const std::array<int, 2> &c : corners) rows.push_back({0, c[0], c[1]});
    long long block = MAPFILE_HEADER3_BYTES + (long long)MAPFILE_RECORD_BYTES * wavelengths;
    int refFaults = referenceFromFile ? fileRefFaults : reference_fault_count();
    return check_and_ask(name, rows, positions, estimate,
                         positions * (block + companion_per_block(wavelengths, refFaults)) + kCompanionFixed, dir,
                         referenceFromFile, fileRefFaults, fileRefFaultPoints);
}
