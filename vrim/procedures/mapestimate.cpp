// The map's time before it starts: as soon as the positions table and the settings give a map, the
// status line says how long it would take and when it would end on the local clock, so that the
// operator can plan the night before pressing Map scan.
#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/progress.h"
#include "vrim/procedures/procedures.h"
#include "vrim/store.h"

std::string map_estimate_text(long long now) {
    MapPlan plan = map_plan_now();
    ScanSettings s = scan_settings_read();
    if (plan.positions.empty() || s.points <= 0) return std::string();
    int points = std::clamp(s.points, 0, VRIM_POINTS);
    std::vector<int> w(wl[0], wl[0] + points);
    std::array<int, 2> at{};
    GetCtrlVal(p1h, POS_X, &at[0]);
    GetCtrlVal(p1h, POS_Y, &at[1]);
    ProgressPlan p = progress_map_plan(plan.xy(), at, s.darkWait, s.pointWait, w);
    progress_add_drift_checks(&p, plan, 1, s);
    Progress est;
    est.begin(p, 0);
    double programSeconds = est.planned();
    // The estimate is in the station's own seconds; a time-scaled (simulated) run ends sooner on
    // the wall clock by its scale.
    time_t end = (time_t)(now + (long long)(programSeconds * clock_scale() + 0.5));
    struct tm tmv;
    char hm[16] = "";
    if (localtime_r(&end, &tmv)) strftime(hm, sizeof hm, "%H:%M", &tmv);
    char out[200];
    snprintf(out, sizeof out, "A map scan of %d positions \u00d7 %d points would take about %s and end about %s.",
             plan.count(), points, progress_hms(programSeconds).c_str(), hm);
    return out;
}

void map_estimate_show(void) {
    if (journal_scan_running()) {
        journal_note(NOTE_MAP_ESTIMATE, nullptr);
        return;
    }
    std::string t = map_estimate_text((long long)time(nullptr));
    if (t.empty())
        journal_note(NOTE_MAP_ESTIMATE, nullptr);
    else
        journal_note(NOTE_MAP_ESTIMATE, "%s", t.c_str());
}
