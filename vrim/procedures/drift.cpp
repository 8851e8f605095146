#include "vrim/procedures/drift.h"

#include <cmath>
#include <cstdio>

#include "platform/core/clock.h"
#include "platform/panel/mapview.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/webstatus.h"
#include "vrim/observe/liverecord.h"
#include "vrim/procedures/procedures.h"
#include "vrim/spread.h"
#include "vrim/store.h"

namespace {
const double kMinStart = 1e-12;  // amperes: a start value at or below this cannot measure a drift

struct Drift {
    bool on = false;             // checks are made in this map
    int every = 0;               // positions between checks
    double limit = 2;            // percent
    int firstIndex = 0;          // position index where the checks measure
    int ctrlWl = 0;              // tenths of a nanometre
    double start = NAN;          // amperes: the first position's current there
    double t0 = 0;               // seconds: when it was measured (calendar, program clock)
    std::vector<DriftCheck> checks;
    DriftMeasure measure;        // the map's way to measure the control current again
    DriftRecord record;          // the map's way to keep a check
};
Drift D;

// "−1.8 %" with a true minus sign, "+0.4 %" for a rise.
void percent_text(double ratio, char *out, size_t size) {
    double p = (ratio - 1.0) * 100.0;
    if (p < 0)
        snprintf(out, size, "\xe2\x88\x92%.1f %%", -p);
    else
        snprintf(out, size, "+%.1f %%", p);
}

// The map tab's drift plot: every check against minutes since the start value.
void show_checks(void) {
    std::vector<double> m, r;
    for (const DriftCheck &c : D.checks) {
        m.push_back((c.time - D.t0) / 60.0);
        r.push_back(c.ratio);
    }
    MapViewSetDrift(p1h, MAP_VIEW, &m, &r);
    web_map_drift(D.checks);
}

}  // namespace

int drift_control_index(int n) {
    int best = -1;
    for (int i = 0; i < n && i < VRIM_POINTS; i++)
        if (tok[0][i] > 0 && (best < 0 || tok[0][i] > tok[0][best])) best = i;
    return best;
}

bool drift_begin_with(int every, double limit, int firstIndex, int ctrlWl, const std::vector<DriftCheck> &previous,
                      DriftMeasure measure, DriftRecord record) {
    D = Drift();
    journal_note(NOTE_DRIFT, nullptr);
    journal_warning(nullptr);
    show_checks();
    if (every <= 0) return false;
    if (ctrlWl <= 0) {
        log_line("drift checks off for this map: no reference current above 0");
        return false;
    }
    D.on = true;
    D.every = every;
    D.limit = limit;
    D.firstIndex = firstIndex;
    D.ctrlWl = ctrlWl;
    D.measure = std::move(measure);
    D.record = std::move(record);
    D.checks = previous;
    if (!D.checks.empty()) show_checks();
    return true;
}

void drift_start(double current, double t) {
    if (!D.on) return;
    D.start = current;
    D.t0 = t;
    if (!(D.start > kMinStart)) {
        log_line("drift checks off for this map: the current of position %d at %.1f nm is not above %g A", D.firstIndex,
                 D.ctrlWl / 10.0, kMinStart);
        D.on = false;
        return;
    }
    log_line("drift checks every %d positions at position %d, %.1f nm: start value %.4g A", D.every, D.firstIndex,
             D.ctrlWl / 10.0, D.start);
}

bool drift_wants_start(void) { return D.on && std::isnan(D.start); }

int drift_check_after(int k) {
    if (!D.on || std::isnan(D.start) || (k - D.firstIndex + 1) % D.every != 0) return 0;
    float cur = NAN;  // amperes
    if (!D.measure || D.measure(&cur) != 0) return 1;
    DriftCheck c;
    c.time = spread_now();
    c.afterPosition = k;
    c.ratio = (double)cur / D.start;
    D.checks.push_back(c);
    if (D.record) D.record(c);
    show_checks();
    int n = (int)D.checks.size();
    if (!std::isfinite(c.ratio)) {
        // The electrometer gave no reading (its fault is logged): the check is kept without a ratio,
        // which the drift correction passes over; the lamp's state is not known here.
        log_line("drift check %d after position %d: no reading, the drift is not known here", n, k);
        journal_note(NOTE_DRIFT, "Lamp drift at check %d: no reading.", n);
        return 0;
    }
    char pct[32];
    percent_text(c.ratio, pct, sizeof pct);
    bool beyond = !(std::fabs(c.ratio - 1.0) * 100.0 <= D.limit);
    log_line("drift check %d after position %d: %.3f of the start (%s)%s", n, k, c.ratio, pct,
             beyond ? "; beyond the drift limit" : "");
    journal_note(NOTE_DRIFT, "Lamp drift at check %d: %.3f of the start (%s).", n, c.ratio, pct);
    if (beyond) {
        journal_warning("Lamp drift %.3f of the start (%s) at check %d, beyond the limit of %g %%", c.ratio, pct, n,
                        D.limit);
        char words[160];
        snprintf(words, sizeof words, "drift check %d after position %d: %.3f of the start (%s), beyond %g %%", n, k,
                 c.ratio, pct, D.limit);
        web_map_event("drift beyond its limit", words);
    }
    else
        journal_warning(nullptr);
    return 0;
}

int drift_control_of(const std::vector<float> &refCur) {
    int best = -1;
    for (size_t i = 0; i < refCur.size(); i++)
        if (refCur[i] > 0 && (best < 0 || refCur[i] > refCur[(size_t)best])) best = (int)i;
    return best;
}

namespace {
int gTotal = 0;  // positions of the running map scan, for the status line of a check's move
int gCtrl = -1;  // point index of the map scan's control wavelength

// The map scan's start value from the first position's store row, once it is measured.
void take_start_from_store(void) {
    int j = D.firstIndex;
    drift_start(gCtrl >= 0 ? (double)tok[j][gCtrl] : NAN, gCtrl >= 0 ? tokt[j][gCtrl] : 0);
}
}  // namespace

void drift_begin(const ScanSettings &s, const ScanPosition &first, bool resumed) {
    gCtrl = s.driftEvery > 0 ? drift_control_index(s.points) : -1;
    ScanSettings settings = s;
    DriftMeasure measure = [settings, first](float *cur) {
        float sd = NAN;  // amperes
        return measure_control_point(settings, first, first.index, gTotal, wl[0][gCtrl], cur, &sd);
    };
    DriftRecord record = [](const DriftCheck &c) { record_drift(c); };
    std::vector<DriftCheck> previous;
    if (resumed && s.driftEvery > 0) previous = record_drift_checks();
    if (!drift_begin_with(s.driftEvery, s.driftLimit, first.index, gCtrl >= 0 ? wl[0][gCtrl] : 0, previous,
                          measure, record))
        return;
    if (resumed) take_start_from_store();
}

int drift_after_position(const ScanSettings &s, int k, int total) {
    (void)s;
    gTotal = total;
    if (!D.on) return 0;
    if (k == D.firstIndex && std::isnan(D.start)) {
        take_start_from_store();
        return 0;
    }
    return drift_check_after(k);
}

void drift_end(void) {
    D.on = false;
    D.measure = nullptr;
    D.record = nullptr;
}

const std::vector<DriftCheck> &drift_checks(void) { return D.checks; }
double drift_start_time(void) { return D.t0; }
