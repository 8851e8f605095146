// Plausibility of a reference QE table (see refcheck.h).
#include "formats/refcheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// "310.0 nm" for 3100 (tenths of a nanometre).
std::string nm_text(int w) {
    char b[32];
    // Integer division drops the sign for -9..-1 (w = -5 gives 0), so the minus is added back for
    // just those. So -5 gives "-0.5 nm", while -25 already gives "-2.5 nm" from w / 10.
    snprintf(b, sizeof b, "%d.%d nm", w / 10, (w < 0 ? -w : w) % 10);
    return std::string(w < 0 && w > -10 ? "-" : "") + b;
}

// A table of fractions has its middle QE at most 1; a table in per cent lies far above.
bool table_of_fractions(const float *qe, int n) {
    // Takes the upper median of the finite, non-negative values, and a table with none counts as
    // one of fractions. A per-cent table whose middle value is 45 returns false and so gets no
    // upper bound.
    std::vector<float> v;
    v.reserve((size_t)n);
    for (int k = 0; k < n; k++)
        if (std::isfinite(qe[k]) && qe[k] >= 0) v.push_back(qe[k]);
    if (v.empty()) return true;
    std::nth_element(v.begin(), v.begin() + (long)(v.size() / 2), v.end());
    return v[v.size() / 2] <= 1.0f;
}

// quantity names the values ("QE", "uncertainty"); fractionsLimit: a value above
// REFQE_FRACTION_MAX in a table of fractions is a problem (a QE; an uncertainty has no such bound).
std::string problems_of(const int *wl, const float *qe, int n, long stopLine, const char *stopText, int maxLines,
                        const char *quantity, bool fractionsLimit) {
    std::vector<std::string> lines;
    // An empty table still reports its stop line, if any; the pair loop below then does nothing.
    if (n <= 0) lines.push_back(std::string("it holds no pair of wavelength and ") + quantity);
    if (stopLine > 0) {
        char b[200];
        snprintf(b, sizeof b, "line %ld is not a pair (\"%s\"): the table stops before the end of the file", stopLine,
                 stopText ? stopText : "");
        lines.push_back(b);
    }
    // Decided once for the whole table. In a table with median 0.6 a single 2.0 is flagged, while
    // in a per-cent table no value is.
    const bool fractions = fractionsLimit && table_of_fractions(qe, n);
    for (int k = 0; k < n; k++) {
        char where[64];
        snprintf(where, sizeof where, "pair %d (%s): ", k + 1, nm_text(wl[k]).c_str());
        char b[200];
        if (!std::isfinite(qe[k])) {
            snprintf(b, sizeof b, "%s%s %g is not a number", where, quantity, (double)qe[k]);
            lines.push_back(b);
        } else if (qe[k] < 0) {
            snprintf(b, sizeof b, "%s%s %g is negative", where, quantity, (double)qe[k]);
            lines.push_back(b);
        } else if (fractions && qe[k] > REFQE_FRACTION_MAX) {
            snprintf(b, sizeof b, "%sQE %g is above %g in a table of fractions", where, (double)qe[k],
                     (double)REFQE_FRACTION_MAX);
            lines.push_back(b);
        }
        if (k == 0) continue;
        // A repeat is reported against its first earlier pair and takes the place of the falling
        // check, so each pair adds at most one wavelength line. The falling check looks only at
        // the pair just before, as for 305.0 nm after 310.0 nm.
        int earlier = -1;
        for (int j = 0; j < k && earlier < 0; j++)
            if (wl[j] == wl[k]) earlier = j;
        if (earlier >= 0) {
            snprintf(b, sizeof b, "%sthe wavelength repeats pair %d", where, earlier + 1);
            lines.push_back(b);
        } else if (wl[k] < wl[k - 1]) {
            snprintf(b, sizeof b, "%sthe wavelength is below the %s before it", where, nm_text(wl[k - 1]).c_str());
            lines.push_back(b);
        }
    }
    std::string out;
    // At least one line is shown even for maxLines 0. Eight problems with maxLines 6 give six
    // lines and "... and 2 more".
    const int shown = std::min((int)lines.size(), std::max(maxLines, 1));
    for (int i = 0; i < shown; i++) out += (i ? "\n" : "") + lines[(size_t)i];
    if ((int)lines.size() > shown) out += "\n... and " + std::to_string(lines.size() - (size_t)shown) + " more";
    return out;
}

}  // namespace

std::string refqe_problems(const int *wl, const float *qe, int n, long stopLine, const char *stopText,
                           int maxLines) {
    return problems_of(wl, qe, n, stopLine, stopText, maxLines, "QE", true);
}

std::string refu_problems(const int *wl, const float *u, int n, long stopLine, const char *stopText, int maxLines) {
    // Passes false because only QE values are held to REFQE_FRACTION_MAX; an uncertainty has no
    // such bound.
    return problems_of(wl, u, n, stopLine, stopText, maxLines, "uncertainty", false);
}
