/*
 * Plain arithmetic for the formulas in the header. current_u gives a stored current's uncertainty,
 * the value qe_u_stat takes as uSample or uRef. qe_u_ref scales the reference table's own
 * uncertainty. drift_factor_at walks the drift checks in the order given, and median_finite stands
 * alone.
 */
#include "formats/qeuncertainty.h"

#include <algorithm>
#include <cmath>

double current_u(double sd, int n, double sdDark, int nDark) {
    if (n <= 0 || nDark <= 0) return NAN;
    return std::sqrt(sd * sd / n + sdDark * sdDark / nDark);
}

double qe_u_stat(double qe, double iSample, double uSample, double iRef, double uRef) {
    if (qe == 0) return 0;
    if (!(iSample != 0) || !(iRef != 0)) return NAN;
    double a = uSample / iSample, b = uRef / iRef;
    return std::fabs(qe) * std::sqrt(a * a + b * b);
}

double qe_u_ref(double qe, double qeRef, double uQeRef) {
    if (qe == 0) return 0;
    if (!(qeRef != 0)) return NAN;
    return std::fabs(qe) * std::fabs(uQeRef / qeRef);
}

// The checks are walked in their stored order, so they must be sorted by time. With t0 = 0 and one
// check at time 100 with ratio 0.98, t = 50 gives 1 + (0.98 − 1) × 50 / 100 = 0.99.
double drift_factor_at(const std::vector<DriftCheck> &checks, double t0, double t) {
    if (checks.empty() || !(t > t0)) return 1.0;
    double ta = t0, ra = 1.0;
    for (const DriftCheck &c : checks) {
        if (!std::isfinite(c.ratio)) continue;  // a check without a reading says nothing of the lamp
        if (t <= c.time) {
            double span = c.time - ta;
            // A check at the same time as the one before it gives its own ratio, so there is no
            // division by zero.
            if (!(span > 0)) return c.ratio;
            return ra + (c.ratio - ra) * (t - ta) / span;
        }
        ta = c.time;
        ra = c.ratio;
    }
    return ra;  // after the last check its factor holds
}

double median_finite(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return !std::isfinite(x); }), v.end());
    if (v.empty()) return NAN;
    size_t m = v.size() / 2;
    // For an even count, nth_element leaves the upper middle at m with only smaller or equal
    // values before it, so their maximum is the lower middle: {4, 1, 3, 2} gives 2 and 3, median
    // 2.5.
    std::nth_element(v.begin(), v.begin() + (long)m, v.end());
    double hi = v[m];
    if (v.size() % 2) return hi;
    double lo = *std::max_element(v.begin(), v.begin() + (long)m);
    return 0.5 * (lo + hi);
}
