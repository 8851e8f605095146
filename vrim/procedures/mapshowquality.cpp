// The map view's uncertainty and drift-corrected QE: from the spreads beside the store for a map
// being measured, from the spreads file and record beside a map file shown or resumed.
#include <cmath>
#include <string>
#include <vector>

#include "formats/mapquality.h"
#include "formats/maprecord.h"
#include "formats/qeuncertainty.h"
#include "platform/panel/mapview.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/procedures/drift.h"
#include "vrim/procedures/procedures.h"
#include "vrim/spread.h"
#include "vrim/store.h"

// Sets block's relative uncertainty in percent and drift-corrected QE for store row j from the
// spreads held in the store; every point from measured on stays not a number.
void mapshow_quality_block(int block, int j, int n, int measured) {
    if (j < 1 || j >= VRIM_ROWS || n < 0) return;
    if (n > VRIM_POINTS) n = VRIM_POINTS;
    std::vector<double> rel((size_t)n, NAN), corr((size_t)n, NAN);
    const std::vector<DriftCheck> &checks = drift_checks();
    double t0 = drift_start_time();
    for (int i = 0; i < n && i < measured; i++) {
        double q = qe[j][i];
        double uS = current_u(toksd[j][i], VRIM_READINGS_POINT, tokoffsd[j], VRIM_READINGS_DARK);
        double uR = current_u(toksd[0][i], VRIM_READINGS_POINT, tokoffsd[0], VRIM_READINGS_DARK);
        double u = qe_u_stat(q, tok[j][i], uS, tok[0][i], uR);
        // For example, u 0.002 and q 0.5 give 0.4 %; a QE of 0 gives no percentage.
        if (q != 0 && std::isfinite(u)) rel[(size_t)i] = 100.0 * u / std::fabs(q);
        // With no drift checks or no start time the factor is 1, so the corrected QE equals q.
        double f = checks.empty() || t0 <= 0 ? 1.0 : drift_factor_at(checks, t0, tokt[j][i]);
        // A factor at or below 0 leaves a gap instead of dividing by it.
        corr[(size_t)i] = f > 0 ? q / f : NAN;
    }
    MapViewSetQuality(p1h, MAP_VIEW, block, &rel, &corr);
}

// The same pair of curves for a map file, from its spreads file; when mapquality_load fails
// nothing is set.
void mapshow_quality_file(const char *path, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec) {
    std::vector<std::vector<MapQualityRow>> q;
    if (!mapquality_load(path, blocks, rec, &q, nullptr)) return;
    for (size_t b = 0; b < q.size() && b < blocks.size(); b++) {
        std::vector<double> rel(q[b].size(), NAN), corr(q[b].size(), NAN);
        for (size_t i = 0; i < q[b].size(); i++) {
            double v = blocks[b].rec[i].sampleQe;
            // Same percentage as for a live block, from the stored uStat against the stored sample
            // QE.
            if (v != 0 && std::isfinite(q[b][i].uStat)) rel[i] = 100.0 * q[b][i].uStat / std::fabs(v);
            corr[i] = q[b][i].corrected;
        }
        MapViewSetQuality(p1h, MAP_VIEW, (int)b, &rel, &corr);
    }
}
