// Uncertainty of the quantum efficiency and the lamp's drift correction: pure arithmetic shared by
// the application, its tools and their tests. No files, no panel, no instruments.
//
// A stored current is the dark offset minus the mean of N readings; its standard uncertainty is
//   u(I)² = s² / N + s_dark² / N_dark
// with s the standard deviation of its N readings and s_dark that of the N_dark readings of the
// dark offset. The sample QE is qe_ref × I_s / I_r; its statistical standard uncertainty adds the
// relative uncertainties of both currents in quadrature:
//   u_stat(qe) = |qe| × sqrt((u(I_s) / I_s)² + (u(I_r) / I_r)²)
// and the reference table's own uncertainty u(qe_ref) carries over as
//   u_ref(qe) = |qe| × u(qe_ref) / qe_ref.
#pragma once
#include <vector>

// u(I) of a current from the spreads of its readings and of its dark offset's (amperes); not a
// number when a spread is not known.
double current_u(double sd, int n, double sdDark, int nDark);
// u_stat of a QE from the currents and their uncertainties; not a number when a current is zero
// or not known, 0 for a QE of 0 (a point without a reference current).
double qe_u_stat(double qe, double iSample, double uSample, double iRef, double uRef);
// u_ref of a QE from the reference table's QE and its uncertainty at that wavelength.
double qe_u_ref(double qe, double qeRef, double uQeRef);

// One check of the lamp's drift: when (calendar seconds on the program clock), after which
// position of the map, and the ratio of the control current to the start value.
struct DriftCheck {
    double time = 0;       // seconds
    int afterPosition = 0; // position index
    double ratio = 1;      // not a number when the check's reading failed (null in the record)
};
// The drift factor at time t: 1 at the start value's time t0 and before it, the checks' ratios
// interpolated linearly in time between them, the last ratio held after the last check. A check
// whose ratio is not a number (its reading failed) is passed over.
double drift_factor_at(const std::vector<DriftCheck> &checks, double t0, double t);
// Median of the finite values (not a number when there is none).
double median_finite(std::vector<double> v);
