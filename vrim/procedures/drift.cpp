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
    ScanPosition first;          // where the checks measure
    int ctrl = -1;               // point index of the control wavelength
    int ctrlWl = 0;              // tenths of a nanometre
    double start = NAN;          // amperes: the first position's current there
    double t0 = 0;               // seconds: when it was measured (calendar, program clock)
    std::vector<DriftCheck> checks;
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
}

// The start value from the first position's row, once it is measured.
void take_start(void) {
    int j = D.first.index;
    D.start = D.ctrl >= 0 ? (double)tok[j][D.ctrl] : NAN;
    D.t0 = D.ctrl >= 0 ? tokt[j][D.ctrl] : 0;
    if (!(D.start > kMinStart)) {
        log_line("drift checks off for this map: the current of position %d at %.1f nm is not above %g A", j,
                 D.ctrlWl / 10.0, kMinStart);
        D.on = false;
        return;
    }
    log_line("drift checks every %d positions at position %d, %.1f nm: start value %.4g A", D.every, j,
             D.ctrlWl / 10.0, D.start);
}
}  // namespace

int drift_control_index(int n) {
    int best = -1;
    for (int i = 0; i < n && i < VRIM_POINTS; i++)
        if (tok[0][i] > 0 && (best < 0 || tok[0][i] > tok[0][best])) best = i;
    return best;
}

void drift_begin(const ScanSettings &s, const ScanPosition &first, bool resumed) {
    D = Drift();
    journal_note(NOTE_DRIFT, nullptr);
    journal_warning(nullptr);
    show_checks();
    if (s.driftEvery <= 0) return;
    D.on = true;
    D.every = s.driftEvery;
    D.limit = s.driftLimit;
    D.first = first;
    D.ctrl = drift_control_index(s.points);
    D.ctrlWl = D.ctrl >= 0 ? wl[0][D.ctrl] : 0;
    if (D.ctrl < 0) {
        log_line("drift checks off for this map: no reference current above 0");
        D.on = false;
        return;
    }
    if (resumed) {
        D.checks = record_drift_checks();
        take_start();
        show_checks();
    }
}

int drift_after_position(const ScanSettings &s, int k, int total) {
    if (!D.on) return 0;
    if (k == D.first.index && std::isnan(D.start)) {
        take_start();
        return 0;
    }
    if (std::isnan(D.start) || (k - D.first.index + 1) % D.every != 0) return 0;
    float cur = NAN, sd = NAN;  // amperes
    if (measure_control_point(s, D.first, D.first.index, total, D.ctrlWl, &cur, &sd) != 0) return 1;
    DriftCheck c;
    c.time = spread_now();
    c.afterPosition = k;
    c.ratio = (double)cur / D.start;
    D.checks.push_back(c);
    record_drift(c);
    show_checks();
    int n = (int)D.checks.size();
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

void drift_end(void) { D.on = false; }

const std::vector<DriftCheck> &drift_checks(void) { return D.checks; }
double drift_start_time(void) { return D.t0; }
