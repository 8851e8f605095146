// Plausibility of a reference QE table as read from its file: every sample QE is scaled by it, so
// a table with a hole, a sign error or a shuffled wavelength spoils every map measured against it
// without any sign on the curves. Pure: no panel, no store.
#pragma once
#include <cstddef>
#include <string>

// Above this a QE is not a fraction of photons (a table in per cent is recognised and spared).
#define REFQE_FRACTION_MAX 1.5f

// What is wrong with the n pairs wl[k] (tenths of a nanometre), qe[k] read from a table, in
// words that say where ("pair 3 (310.0 nm): QE -0.5 is negative"), one problem per line, at most
// maxLines lines followed by "... and N more" when there are more. Empty when nothing is wrong.
// Checked: no pair at all; a QE that is not finite; a negative QE; a QE above
// REFQE_FRACTION_MAX when the table is one of fractions (its median QE is at most 1); a wavelength
// equal to an earlier one; a wavelength not above the one before it. stopLine > 0 says the
// reading stopped at that line of the file before its end (stopText: that line's text).
std::string refqe_problems(const int *wl, const float *qe, int n, long stopLine, const char *stopText,
                           int maxLines = 6);

// The same for the reference table's uncertainty file (pairs of wavelength and standard
// uncertainty): no pair at all, an uncertainty that is not finite or negative, a repeated or
// falling wavelength, and where the reading stopped ("pair 3 (310.0 nm): uncertainty -0.01 is
// negative").
std::string refu_problems(const int *wl, const float *u, int n, long stopLine, const char *stopText,
                          int maxLines = 6);
