// Uniformity map: a raster of positions measured at a few wavelengths each, with a dark offset
// taken only now and then instead of at every position, written block by block into a map file of
// the usual format with a record that describes the raster.
//
// Nothing here keeps a value per position: the positions are computed from the raster, the blocks
// go to the file as they are measured, the blocks that had faults and the drift checks are appended
// to the record's entries file (umapbook.h), and the map view holds what it shows. The store is not used for the samples: a map of thousands of
// positions does not fit its rows.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/mapspread.h"
#include "formats/maprecord.h"
#include "formats/mapwrite.h"
#include "formats/safefile.h"
#include "instr/K617/K617.h"
#include "instr/uSMC/uSMC.h"
#include "platform/core/clock.h"
#include "platform/panel/mapview.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/liverecord.h"
#include "vrim/observe/progress.h"
#include "vrim/observe/watch.h"
#include "vrim/observe/webstatus.h"
#include "vrim/procedures/drift.h"
#include "vrim/procedures/faultpolicy.h"
#include "vrim/procedures/mapcheck.h"
#include "vrim/procedures/procedures.h"
#include "vrim/procedures/replacequestion.h"
#include "vrim/procedures/spreadfile.h"
#include "vrim/procedures/umap.h"
#include "vrim/procedures/umapbook.h"
#include "vrim/procedures/umapplan.h"
#include "vrim/spread.h"
#include "vrim/store.h"
#include "vrim/whowhat.h"

static const char kFileTitle[] = "Izberi binarno datoteko za meritve";
static const int kPathSize = 300;        // characters of a path chosen in the file dialog
static const int kDarkWavelength = 1000; // tenths of a nanometre: 100.0 nm, no light through
static const int kDarkReadings = 10;     // readings averaged for a dark offset
static const int kPointReadings = 3;     // readings averaged at each wavelength
static const char kName[] = "Uniformity map";

namespace {
struct QuitHandback {
    ~QuitHandback() { hand_back_quit(); }
};

void timer_enable(int on) { SetCtrlAttribute(p1h, POLL_TIMER, ATTR_ENABLED, on); }

void set_mono(int wavelength) {
    SetCtrlVal(p1h, MONO_BUSY, 1);
    watch_mono_wavelength(wavelength);
    SetCtrlVal(p1h, MONO_BUSY, 0);
    SetCtrlVal(p1h, WL_CURRENT, wavelength);
}

// Moves X and Y to the position, both started before either is waited for, and reads both back
// into *xRead, *yRead; known[a] says whether axis a was read (a position not read keeps what the
// axis showed before, and the record gets null for it). Returns 1 when STOP or an end request
// broke the move off.
int move_together(const ScanPosition &to, long long k, long long n, int *xRead, int *yRead, bool *known) {
    const int target[2] = {to.x, to.y};  // microsteps
    journal_where_position((int)k, (int)n, to.x, to.y);
    SetCtrlVal(p1h, STAGE_BUSY, 1);
    int codes[2] = {0, 0};
    uSMC_MoveTogether(node, target, 2, codes);
    bool broken = false;
    for (int a = 0; a < 2; a++) {
        if (codes[a] == uSMC_ERR_BROKEN) broken = true;
        watch_stage_code(a, "move", codes[a]);
    }
    int *read[2] = {xRead, yRead};
    for (int a = 0; a < 2; a++) {
        known[a] = watch_stage_read(a, &CurPos[a], !broken, target[a]) == 0;
        *read[a] = CurPos[a];
        SetCtrlVal(p1h, PosCtrl[a], CurPos[a]);
    }
    SetCtrlVal(p1h, STAGE_BUSY, 0);
    return broken ? 1 : 0;
}

// The drift checks after a written block: the first position's value at the control wavelength
// (index ctrl of the run's wavelengths) is the start; later positions make a check every
// DRIFT_EVERY. Returns false when STOP, an end request or a broken-off move ended a check.
bool umap_drift_check_hook(long long k, int ctrl, const MapRecord *rec, double measuredAt) {
    if (drift_wants_start() && k == 1 && ctrl >= 0) {
        drift_start((double)rec[ctrl].sampleCur, measuredAt);
        return true;
    }
    return drift_check_after((int)k) == 0;
}

// The map's time plan for the status line: one unit per position, its waits fixed, its moves and
// readings modelled. The first position carries the first dark offset; the later ones, which
// come with the minutes, are spread over every position.
ProgressPlan progress_plan(const UmapRun &run, long long first, const ScanSettings &s) {
    const ProgressCosts c;
    ProgressPlan p;
    size_t n = (size_t)(run.total - first + 1);
    double fixed = (double)run.wl.size() * s.pointWait;
    double model = (double)run.wl.size() * kPointReadings * c.reading + c.stageFixed +
                   c.stagePerStep * std::fabs((double)run.raster.xStep);
    double darkFixed = s.darkWait * 60.0, darkModel = kDarkReadings * c.reading + c.darkExtra;
    double every = run.darkEveryMin * 60.0;  // seconds
    if (n > 0 && every > 0) {
        double later = std::floor((double)n * (fixed + model) / every);  // dark offsets after the first
        fixed += later * darkFixed / (double)n;
        model += later * darkModel / (double)n;
    }
    if (s.driftEvery > 0) {
        // A check every so many positions: the move back and forth and one point, spread over
        // every position.
        double moveBack = 2 * (c.stageFixed + c.stagePerStep * std::fabs((double)run.raster.xStep) *
                                                  (double)umap_axis_count(run.raster.xFrom, run.raster.xTo,
                                                                          run.raster.xStep));
        fixed += s.pointWait / s.driftEvery;
        model += (kPointReadings * c.reading + moveBack) / s.driftEvery;
    }
    p.fixed.assign(n, fixed);
    p.model.assign(n, model);
    if (n > 0) {
        p.fixed[0] += darkFixed;
        p.model[0] += darkModel;
    }
    return p;
}

void show_block(const MapHeader &h, const MapRecord *rec, int n, int faults) {
    static MapBlock b;  // reused: the view copies what it keeps
    b.hdr = h;
    b.hdr.version = MAPFILE_VERSION;
    b.hdr.length = mapfile_block_length(n);
    b.rec.assign(rec, rec + n);
    MapViewAddBlock(p1h, MAP_VIEW, &b, faults);
}

// Measures the positions first … run.total into the open file (and its open spreads file); closes
// both and ends the record.
void umap_run(MapWriter *w, const UmapRun &run, const ScanSettings &s, long long first, long long kept) {
    const char *pfile = w->path.c_str();
    const int nwl = (int)run.wl.size();
    progress_map().begin(progress_plan(run, first, s), Timer());
    log_line("%s estimate: %lld positions at %d wavelength%s, about %s (program time)", kName,
             run.total - first + 1, nwl, nwl == 1 ? "" : "s",
             progress_hms(progress_map().planned()).c_str());
    FaultPolicy policy = fault_policy_read();
    log_line("%s: fault policy: %s", kName, fault_policy_text(policy).c_str());
    std::string policyWhy;  // why the fault policy (or the operator at a pause) ended the map
    bool byPolicy = false;
    timer_enable(0);
    K617_trigger_mode(1);

    UmapDarkPolicy dark;
    dark.everyS = run.darkEveryMin * 60.0;
    float offset = 0;    // amperes, the dark offset in use
    float offsetSd = NAN;  // amperes, its readings' spread
    int monoAt = -1;     // tenths of a nanometre: where the monochromator was last sent
    std::vector<MapRecord> rec((size_t)nwl);
    std::vector<float> sd((size_t)nwl);    // amperes, spread of each wavelength's readings
    std::vector<double> tRead((size_t)nwl);  // calendar seconds (program clock) each was read
    std::vector<unsigned char> buf;
    bool stopped = false;
    web_map_begin(pfile, (int)first, (int)run.total, "uniformity map");
    // The drift checks measure at the chosen wavelength with the largest reference current, back
    // at the first position, corrected with the dark offset in use then.
    const int ctrl = drift_control_of(run.refCur);
    double ctrlAt = 0;  // calendar seconds (program clock) of the latest reading at the control wavelength
    const ScanPosition home = umap_position(run.raster, 0);
    DriftMeasure measure = [&](float *cur) {
        int xr = 0, yr = 0;  // microsteps
        bool known[2];
        if (move_together(home, home.index, run.total, &xr, &yr, known) != 0) return 1;
        int icwl = run.wl[(size_t)ctrl];
        journal_where_point(1, 1, icwl);
        // With one wavelength the monochromator is already there.
        if (monoAt != icwl) {
            set_mono(icwl);
            monoAt = icwl;
        }
        if (MDelay(s.pointWait) == 1) return 1;
        float rcurr = getavg(kPointReadings);
        SetCtrlVal(p1h, CURRENT, (double)rcurr);
        *cur = -(rcurr - offset);
        return 0;
    };
    // A check is one line appended to the record's entries, however many came before.
    DriftRecord keep = [](const DriftCheck &c) { umap_record_drift(c); };
    if (drift_begin_with(s.driftEvery, s.driftLimit, 1, ctrl >= 0 ? run.wl[(size_t)ctrl] : 0, run.driftBefore,
                         measure, keep) &&
        first > 1)
        drift_start(run.driftStart, run.driftStartTime);
    int failed = 0, cutErr = 0;
    std::string failedFile = pfile;  // the file whose write failed: the map file or its spreads file
    // Program seconds of the positions measured without a dark offset or a wavelength move, and of
    // their instruments' own work in them (the move, the waits, the readings): what a position
    // costs beyond its instruments is the program's own.
    double steadyTotal = 0, steadyOwn = 0;
    long long steady = 0;
    double tPrev = -1;  // program seconds when the last block was written
    double darkTime = 0, checkTime = 0;  // program seconds of the dark offsets and of the drift checks
    int darks = 0, checks = 0;
    {
        StageBreakCheck breakCheck;
        for (long long k = first - 1; k < run.total && !stopped; k++) {
            ScanPosition at = umap_position(run.raster, k);
            web_map_position(at.index, (int)run.total);
            journal_take_faults(nullptr);  // a block counts the faults of its own position only
            int xRead = 0, yRead = 0;      // microsteps
            bool readKnown[2] = {false, false};
            double own = 0;                // program seconds of this position's instrument work
            bool extra = false;            // a dark offset or a wavelength move in this position
            double t0 = Timer();
            int moved = move_together(at, at.index, run.total, &xRead, &yRead, readKnown);
            own += Timer() - t0;
            if (moved != 0) {
                stopped = true;
                break;
            }
            int range = 0, operate = 0;
            float vsource = 0;  // volts
            GetCtrlVal(p1h, CURRENT_RANGE, &range);
            GetCtrlVal(p1h, VSOURCE_VALUE, &vsource);
            GetCtrlVal(p1h, VSOURCE_OPERATE, &operate);
            if (dark.due(Timer(), range, vsource, operate)) {
                extra = true;
                double td = Timer();
                journal_where_point(0, nwl, kDarkWavelength);
                set_mono(kDarkWavelength);
                monoAt = kDarkWavelength;
                if (MDelay((double)s.darkWait * 60.0) == 1) {
                    stopped = true;
                    break;
                }
                offset = getavg_sd(kDarkReadings, &offsetSd);
                SetCtrlVal(p1h, OFFSET_SAMPLE, (double)offset);
                double since = dark.taken ? Timer() - dark.at : 0;  // program seconds
                dark.took(Timer(), range, vsource, operate);
                darkTime += Timer() - td;
                darks++;
                if (since > 0)
                    log_line("%s: dark offset %g A at position %d, %.1f s after the last", kName, (double)offset,
                             at.index, since);
                else
                    log_line("%s: dark offset %g A at position %d", kName, (double)offset, at.index);
            }
            for (int i = 0; i < nwl; i++) {
                int icwl = run.wl[(size_t)i];
                journal_where_point(i + 1, nwl, icwl);
                // A single wavelength stays set from one position to the next.
                if (monoAt != icwl) {
                    set_mono(icwl);
                    monoAt = icwl;
                    extra = true;
                }
                t0 = Timer();
                if (MDelay(s.pointWait) == 1) {
                    stopped = true;
                    break;
                }
                float rcurr = getavg_sd(kPointReadings, &sd[(size_t)i]);
                tRead[(size_t)i] = spread_now();
                if (i == ctrl) ctrlAt = tRead[(size_t)i];
                own += Timer() - t0;
                SetCtrlVal(p1h, CURRENT, (double)rcurr);
                float cur = -(rcurr - offset);
                rec[(size_t)i] = {(float)icwl, run.refCur[(size_t)i], cur, run.refQe[(size_t)i],
                                  qe_point(run.refQe[(size_t)i], cur, run.refCur[(size_t)i])};
            }
            if (stopped) break;  // no block for a position not measured whole

            MapHeader h{};
            h.index = at.index;
            h.xRead = xRead;
            h.yRead = yRead;
            h.xReq = at.x;
            h.yReq = at.y;
            h.offRef = run.offRef;
            h.offPos = offset;
            h.time = (int32_t)time(nullptr);
            mapfile_encode_block(h, rec.data(), nwl, &buf);
            failed = mapwrite_block(w, buf.data(), buf.size(), &cutErr);
            if (failed) {
                journal_fault("file", "write a block of the map file", "%s: %s", pfile, strerror(failed));
                break;
            }
            std::vector<std::string> texts;
            journal_take_faults(&texts);
            const int ownFaults = (int)texts.size();
            // The reference scan's faults spoil every QE measured against it: each block counts them.
            for (const std::string &t : run.refFaultTexts) texts.push_back("reference scan: " + t);
            progress_position_done();
            log_line("map block %lld written to %s: position %d, requested X %d Y %d, read back X %s Y %s, %d fault%s, %s",
                     kept + w->blocks, pfile, at.index, at.x, at.y,
                     readKnown[0] ? std::to_string(xRead).c_str() : "not read",
                     readKnown[1] ? std::to_string(yRead).c_str() : "not read", (int)texts.size(),
                     texts.size() == 1 ? "" : "s", progress_map_text().c_str());
            if (!texts.empty()) {
                // Only a block with faults has an entry: a clean one is in the file alone, so a map
                // of many thousand clean positions costs one sync per block, not two.
                MapRecordBlock b;
                b.index = at.index;
                b.requested = {at.x, at.y};
                b.readBack = {xRead, yRead};
                b.readBackKnown = {readKnown[0], readKnown[1]};
                b.time = iso8601_local(h.time);
                b.faults = (int)texts.size();
                b.faultText = texts;
                umap_record_block(b);
            }
            failed = umap_spreads_block(at.index, run, offsetSd, sd.data(), tRead.data());
            if (failed) {
                journal_fault("file", "write a block of the spreads file", "%s.sd: %s", pfile, strerror(failed));
                failedFile += ".sd";
                break;
            }
            show_block(h, rec.data(), nwl, (int)texts.size());
            {
                std::vector<float> q((size_t)nwl), c((size_t)nwl);
                for (int i = 0; i < nwl; i++) q[(size_t)i] = rec[(size_t)i].sampleQe, c[(size_t)i] = rec[(size_t)i].sampleCur;
                web_map_block_values(at.index, xRead, yRead, run.wl, q, c, texts);
            }
            double now = Timer();
            if (tPrev >= 0 && !extra) {
                steadyTotal += now - tPrev;
                steadyOwn += own;
                steady++;
            }
            tPrev = now;
            size_t checksBefore = drift_checks().size();
            if (!umap_drift_check_hook(at.index, ctrl, rec.data(), ctrlAt)) {
                stopped = true;
                break;
            }
            // A check's moves and readings belong to no position: the next one is timed from here.
            if (drift_checks().size() != checksBefore) {
                checkTime += Timer() - now;
                checks++;
                tPrev = Timer();
            }
            // The last position needs no verdict: nothing is left to stop or to wait for.
            if (k + 1 == run.total) continue;
            int verdict = fault_policy_after(&policy, at.index, ownFaults, &policyWhy);
            if (verdict != FAULT_POLICY_CONTINUE) {
                stopped = true;
                byPolicy = verdict == FAULT_POLICY_STOPS;
                log_line("%s %s", kName, policyWhy.c_str());
                break;
            }
        }
    }
    K617_trigger_mode(0);
    timer_enable(1);
    progress_end_map();
    journal_note(NOTE_MAP_CHECK, nullptr);  // the check's estimate and end time are no news now
    drift_end();
    if (steady > 0)
        log_line("%s timing: %lld positions without dark offset or wavelength move took %.3f s of program time, "
                 "their instruments' own work %.3f s: %.4f of it; %d dark offset%s %.3f s, %d drift check%s %.3f s",
                 kName, steady, steadyTotal, steadyOwn, steadyOwn > 0 ? steadyTotal / steadyOwn : 0.0, darks,
                 darks == 1 ? "" : "s", darkTime, checks, checks == 1 ? "" : "s", checkTime);
    long long whole = kept + w->blocks;
    int closeErr = mapwrite_close(w);
    if (closeErr && !failed) {
        failed = closeErr;
        journal_fault("file", "close the map file", "%s: %s", pfile, strerror(failed));
    }
    closeErr = umap_spreads_close();
    if (closeErr && !failed) {
        failed = closeErr;
        journal_fault("file", "close the spreads file", "%s.sd: %s", pfile, strerror(failed));
        failedFile += ".sd";
    }
    web_map_end(stopped, failed, byPolicy);  // names who stopped the map, for the record too
    umap_record_end(stopped || failed ? "stopped" : "finished", web_stopped_by());
    char extra[500];
    if (failed)
        snprintf(extra, sizeof extra, "writing %s failed: %s; %lld whole blocks in %s", failedFile.c_str(),
                 strerror(failed), whole, pfile);
    else
        snprintf(extra, sizeof extra, "%lld of %lld positions of %d wavelength%s in %s", whole, run.total, nwl,
                 nwl == 1 ? "" : "s", pfile);
    if (byPolicy) {
        size_t len = strlen(extra);
        snprintf(extra + len, sizeof extra - len, "; %s", policyWhy.c_str());
    }
    scan_log_end(kName, byPolicy || failed ? JOURNAL_ENDED : stopped ? JOURNAL_STOPPED : JOURNAL_FINISHED, extra);
    if (failed) {
        char msg[700];
        snprintf(msg, sizeof msg, "Writing %s failed: %s.\nThe uniformity map stopped; %s holds %lld whole blocks%s.",
                 failedFile.c_str(), strerror(failed), pfile, whole, cutErr ? " and may end in a partial block" : "");
        MessagePopup(kName, msg);
    }
}

}  // namespace

UmapRaster umap_raster_read(void) {
    UmapRaster r;
    GetCtrlVal(p1h, UMAP_X_FROM, &r.xFrom);
    GetCtrlVal(p1h, UMAP_X_TO, &r.xTo);
    GetCtrlVal(p1h, UMAP_X_STEP, &r.xStep);
    GetCtrlVal(p1h, UMAP_Y_FROM, &r.yFrom);
    GetCtrlVal(p1h, UMAP_Y_TO, &r.yTo);
    GetCtrlVal(p1h, UMAP_Y_STEP, &r.yStep);
    int serp = 1;
    GetCtrlVal(p1h, UMAP_SERPENTINE, &serp);
    r.serpentine = serp != 0;
    return r;
}

namespace {
// The run the panel describes now: raster, wavelengths (each a row of the reference table held in
// row 0, whose current and QE the samples are compared with) and dark offset interval. False with
// *why a sentence for the operator.
bool panel_run(UmapRun *run, std::string *why) {
    run->raster = umap_raster_read();
    if (!umap_check(run->raster, why)) return false;
    char text[400] = "";
    GetCtrlVal(p1h, UMAP_WAVELENGTHS, text, (int)sizeof text);
    std::vector<int> rows;
    if (!umap_parse_wavelengths(text, wl[0], held_ref_count(), &run->wl, &rows, why)) return false;
    for (int r : rows) {
        run->refCur.push_back(tok[0][r]);
        run->refQe.push_back(qe[0][r]);
        run->refSd.push_back(toksd[0][r]);
    }
    run->offRef = tokoff[0];
    run->offRefSd = tokoffsd[0];
    run->refFaultTexts = reference_fault_texts();
    int every = 10;  // minutes
    GetCtrlVal(p1h, UMAP_DARK_EVERY, &every);
    run->darkEveryMin = every;
    run->total = umap_count(run->raster);
    return true;
}

std::array<int, 2> shown_position(void) {
    std::array<int, 2> at{};
    GetCtrlVal(p1h, POS_X, &at[0]);
    GetCtrlVal(p1h, POS_Y, &at[1]);
    return at;
}

// The raster's outline on the map view and its size and duration on the status line; false with
// the reason on the status line when the panel's fields do not make a map.
bool preview(UmapRun *run, const ScanSettings &s) {
    std::string why;
    if (!panel_run(run, &why)) {
        journal_note(NOTE_UMAP, "%s: %s", kName, why.c_str());
        return false;
    }
    const UmapRaster &r = run->raster;
    MapViewSetOutline(p1h, MAP_VIEW, r.xFrom, r.yFrom, r.xTo, r.yTo);
    double t = umap_estimate(r, shown_position(), run->wl, s.darkWait, s.pointWait, run->darkEveryMin, s.driftEvery);
    journal_note(NOTE_UMAP, "%s: %lld positions (%lld × %lld) at %zu wavelength%s, about %s", kName, run->total,
                 umap_axis_count(r.xFrom, r.xTo, r.xStep), umap_axis_count(r.yFrom, r.yTo, r.yStep), run->wl.size(),
                 run->wl.size() == 1 ? "" : "s", progress_hms(t).c_str());
    return true;
}
// The check before a map for this raster, from position first on.
bool raster_check(const char *name, const UmapRun &run, const ScanSettings &s, long long first, const char *dir,
                  bool referenceFromFile, int fileRefFaults = 0, int fileRefFaultPoints = 0) {
    const UmapRaster &r = run.raster;
    std::vector<std::array<int, 2>> corners = {{r.xFrom, r.yFrom}, {r.xTo, r.yFrom}, {r.xFrom, r.yTo}, {r.xTo, r.yTo}};
    double t = umap_estimate(r, shown_position(), run.wl, s.darkWait, s.pointWait, run.darkEveryMin, s.driftEvery);
    long long left = run.total - first + 1;
    if (run.total > 0) t *= (double)left / (double)run.total;
    return map_check_raster(name, corners, left, (int)run.wl.size(), t, dir, referenceFromFile, fileRefFaults,
                            fileRefFaultPoints);
}
}  // namespace

void umap_preview(void) {
    UmapRun run;
    preview(&run, scan_settings_read());
}

void do_umap_scan(void) {
    QuitHandback handback;
    std::string why;
    if (!reference_current_matches(&why)) {
        log_line("%s refused: %s", kName, why.c_str());
        return;
    }
    ScanSettings s = scan_settings_read();
    UmapRun run;
    if (!preview(&run, s)) {
        panel_run(&run, &why);
        log_line("%s refused: %s", kName, why.c_str());
        MessagePopup(kName, why.c_str());
        return;
    }
    if (!raster_check(kName, run, s, 1, ".", false)) return;
    // From here on the check's estimate is on the status line: whatever ends the map before it
    // runs takes it away again.
    struct CheckNote {
        ~CheckNote() {
            if (!started) journal_note(NOTE_MAP_CHECK, nullptr);
        }
        bool started = false;
    } checkNote;
    if (!scan_reminder(REMINDER_SAMPLE_CABLE, kName, "Switch the cable to measure the sample detector current!")) return;
    char pfile[kPathSize] = "";
    int sel = FileSelectPopup("", "*.dat", ".dat", kFileTitle, VAL_SAVE_BUTTON, 0, 0, 1, 1, pfile);
    if (sel != VAL_EXISTING_FILE_SELECTED && sel != VAL_NEW_FILE_SELECTED) return;
    // Measured blocks, or a file that is no whole map, are never replaced without the operator's word.
    if (sel == VAL_EXISTING_FILE_SELECTED && !replace_question(kName, pfile)) return;
    MapWriter w;
    int err = mapwrite_open(&w, pfile, -1);
    if (err == 0) {
        err = umap_spreads_open(pfile, -1);
        if (err) {
            mapwrite_close(&w);
            snprintf(pfile + strlen(pfile), sizeof pfile - strlen(pfile), ".sd");
        }
    }
    if (err) {
        char msg[500];
        snprintf(msg, sizeof msg, "Cannot open %s for writing: %s.\nThe uniformity map did not start.", pfile,
                 safefile_strerror(err));
        journal_fault("file", "open the map file for writing", "%s: %s", pfile, safefile_strerror(err));
        MessagePopup(kName, msg);
        return;
    }
    checkNote.started = true;
    grey_curves();
    journal_note(NOTE_UMAP, nullptr);
    char extra[500];
    snprintf(extra, sizeof extra, "%lld positions, X %d to %d step %d, Y %d to %d step %d%s, %zu wavelength%s, dark offset every %g min, file %s",
             run.total, run.raster.xFrom, run.raster.xTo, run.raster.xStep, run.raster.yFrom, run.raster.yTo,
             run.raster.yStep, run.raster.serpentine ? ", serpentine" : "", run.wl.size(),
             run.wl.size() == 1 ? "" : "s", run.darkEveryMin, pfile);
    scan_log_start(kName, s, extra);
    umap_record_begin(pfile, run, s);
    MapViewClear(p1h, MAP_VIEW);
    mapshow_title(pfile);
    who_what_to_view(umap_record());
    umap_run(&w, run, s, 1, 0);
}

bool umap_resume(const char *pfile, const MapBlocks &file, const MapRecordDoc &rec) {
    UmapRun run;
    if (!umap_from_record(rec, &run.raster, &run.wl)) return false;
    QuitHandback handback;
    char msg[900];
    std::string why;
    long long next = 0;
    size_t keep = 0;
    run.total = umap_count(run.raster);
    std::vector<int> kept;  // position indexes of the file's whole blocks
    long long spreadKeep = -1;
    int spreadMissing = 0;
    bool ok = umap_check(run.raster, &why) && umap_resume_check(file, rec, run.raster, run.wl, &next, &keep, &why) &&
              reference_current_matches(&why) && umap_resume_reference(pfile, file, rec, &run, &why);
    if (ok) {
        for (long long k = 0; k < next - 1 && k < (long long)file.blocks.size(); k++)
            kept.push_back(file.blocks[(size_t)k].hdr.index);
        ok = spreadfile_resume_check(pfile, kept, (int)run.wl.size(), &spreadKeep, &spreadMissing, &why);
    }
    if (!ok) {
        snprintf(msg, sizeof msg, "%s cannot be resumed.\n%s\nNothing was changed.", base_name(pfile), why.c_str());
        log_line("Resume map refused for %s: %s", pfile, why.c_str());
        MessagePopup("Resume map", msg);
        return true;
    }
    for (const auto &kv : rec.settings)
        if (kv.first == "UMAP_DARK_EVERY") run.darkEveryMin = kv.second;
    run.driftBefore = rec.drift;
    {
        std::string dir = std::filesystem::path(pfile).parent_path().string();
        // The map goes on with the reference it began on, so the reference scan's faults that count
        // are the ones its record kept.
        if (!raster_check("Resume map", run, scan_settings_read(), next, dir.empty() ? "." : dir.c_str(), true,
                          rec.refFaults, (int)rec.refFaultPoints.size()))
            return true;
    }
    struct CheckNote {
        ~CheckNote() {
            if (!started) journal_note(NOTE_MAP_CHECK, nullptr);
        }
        bool started = false;
    } checkNote;
    size_t cut = file.fileBytes - keep;
    snprintf(msg, sizeof msg, "%lld of %lld positions are in the file; the map goes on at position %lld.%s",
             next - 1, run.total, next, cut > 0 ? "\nThe partial block at its end is cut off." : "");
    MessagePopup("Resume map", msg);
    MapWriter w;
    int e = mapwrite_open(&w, pfile, (long long)keep);
    std::string failedPath = pfile;
    if (!e) {
        e = umap_spreads_open(pfile, spreadKeep);
        // Blocks written before spreads were kept, or whose spreads block a crash cut off: unknown.
        if (!e && spreadMissing > 0)
            e = umap_spreads_unknown(std::vector<int>(kept.end() - spreadMissing, kept.end()), run);
        if (e) {
            mapwrite_close(&w);
            umap_spreads_close();
            failedPath += ".sd";
        }
    }
    if (e) {
        snprintf(msg, sizeof msg, "Cannot open %s for writing: %s.\nThe map was not resumed.", failedPath.c_str(),
                 safefile_strerror(e));
        journal_fault("file", "open the map file for writing", "%s: %s", failedPath.c_str(), safefile_strerror(e));
        MessagePopup("Resume map", msg);
        return true;
    }
    if (spreadMissing > 0)
        log_line("resume map: the spreads of %d position%s of %s are unknown", spreadMissing,
                 spreadMissing == 1 ? "" : "s", pfile);
    if (!scan_reminder(REMINDER_SAMPLE_CABLE, kName, "Switch the cable to measure the sample detector current!")) {
        mapwrite_close(&w);
        umap_spreads_close();
        return true;
    }
    checkNote.started = true;
    grey_curves();
    ScanSettings s = scan_settings_read();
    snprintf(msg, sizeof msg, "%lld positions, file %s, resumed at position %lld", run.total, pfile, next);
    scan_log_start(kName, s, msg);
    if (file.blocks.empty())
        log_line("resume map: the reference current kept in the record of %s is used again", pfile);
    static MapBlocks shown;
    mapfile_load(pfile, &shown);
    // The view marks the faulty blocks from the whole record, entries included.
    MapRecordDoc viewRec = rec;
    who_what_resumed(&viewRec);
    MapViewSetMap(p1h, MAP_VIEW, &shown.blocks, &viewRec);
    viewRec = MapRecordDoc();
    mapshow_title(pfile);
    shown.blocks.clear();
    shown.blocks.shrink_to_fit();
    umap_record_resume(pfile, rec, next);
    umap_run(&w, run, s, next, next - 1);
    return true;
}
