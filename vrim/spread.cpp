/*
 * Holds, beside the store, the spread and read time of every point, plus when row 0's reference
 * current was measured or loaded. spread_clear resets the spreads to not-a-number and the times to
 * zero. spread_now is the clock the times are taken on, and reference_age with its text reads
 * refTime against it.
 */
#include "vrim/spread.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/core/clock.h"

float toksd[VRIM_ROWS][VRIM_POINTS];   // amperes
float tokoffsd[VRIM_ROWS];             // amperes
double tokt[VRIM_ROWS][VRIM_POINTS];   // seconds
double refTime;                        // seconds
bool refLoaded;

void spread_clear(void) {
    for (int r = 0; r < VRIM_ROWS; r++) {
        tokoffsd[r] = NAN;
        for (int p = 0; p < VRIM_POINTS; p++) {
            toksd[r][p] = NAN;
            tokt[r][p] = 0;
        }
    }
    refTime = 0;
    refLoaded = false;
}

double spread_now(void) {
    // clock_wall_seconds() counts whole seconds; the fraction comes from Timer() on the same base.
    static const double base = (double)clock_wall_seconds() - Timer();
    return base + Timer();
}

double reference_age(void) { return refTime > 0 ? spread_now() - refTime : NAN; }

std::string reference_age_text(void) {
    double a = reference_age();
    // The negated test also turns away the not-a-number of no reference, as well as a negative
    // age.
    if (!(a >= 0)) return "";
    long s = (long)a;
    const char *how = refLoaded ? "loaded" : "measured";
    char buf[80];
    // For example, s = 4320 gives 4320 / 3600 = 1 h and 4320 % 3600 / 60 = 12 min.
    if (s >= 3600)
        snprintf(buf, sizeof buf, "reference current %s %ld h %ld min ago", how, s / 3600, s % 3600 / 60);
    else if (s >= 60)
        snprintf(buf, sizeof buf, "reference current %s %ld min ago", how, s / 60);
    else
        snprintf(buf, sizeof buf, "reference current %s %ld s ago", how, s);
    return buf;
}
