// Checks of the lamp's drift during a map: the first position's sample current at the control
// wavelength (the reference table's point with the largest reference current) is the start value;
// after every DRIFT_EVERY positions the stages go back to the first position and that current is
// measured again. The ratio to the start value is the lamp's drift factor at that time: logged,
// listed in the map's record, shown on the status line (in red beyond DRIFT_LIMIT) and on the map
// tab. A map of any kind calls, in this order:
//   drift_begin(s, first, resumed);            // before its first position (or on resuming)
//   drift_after_position(s, at.index, total);  // after each position's data is safely written
//   drift_end();                               // when the map ends, however
// With DRIFT_EVERY 0 none of these moves, measures or writes anything.
//
// A map that keeps no store rows (the uniformity map) gives the checks its own ways to measure
// and to keep them instead (drift_begin_with, drift_start, drift_check_after, drift_end); the
// checks, their log lines, the status line, the plot and the status page are the same.
#pragma once
#include <functional>
#include <vector>

#include "formats/qeuncertainty.h"
#include "vrim/scan.h"

// A map begins (or is resumed) with settings s and first position `first`. For a resumed map
// (resumed true), the start value is the first position's stored current at the control
// wavelength (store row first.index, time in tokt), and the checks go on numbering after those of
// the record.
void drift_begin(const ScanSettings &s, const ScanPosition &first, bool resumed);
// Position index k of a map of `total` positions is measured and written: the first position's
// value becomes the start value; after every s.driftEvery-th position a check is made. Returns 1
// when STOP, an end request or a broken-off move ended the check (the map ends then), else 0.
int drift_after_position(const ScanSettings &s, int k, int total);
// Measures the sample current at the first position at the control wavelength now: 0 with
// *current (amperes, corrected with the dark offset in use), 1 when STOP, an end request or a
// broken-off move ended it.
using DriftMeasure = std::function<int(float *current)>;
// Keeps a check in the map's record; the record's rewrite is the caller's.
using DriftRecord = std::function<void(const DriftCheck &c)>;
// A map begins with checks every `every` positions (0: none), limit in percent, its first
// position's index `firstIndex`, the control wavelength ctrlWl (tenths of a nanometre; 0: none,
// the checks are off and the log says why) and the checks of its record so far (a resumed map).
// Returns whether checks are made.
bool drift_begin_with(int every, double limit, int firstIndex, int ctrlWl, const std::vector<DriftCheck> &previous,
                      DriftMeasure measure, DriftRecord record);
// The start value: the first position's current at the control wavelength (amperes) measured at
// time t (calendar seconds on the program clock). A value at or below 1e-12 A turns the checks off
// (logged).
void drift_start(double current, double t);
// Whether the checks wait for their start value.
bool drift_wants_start(void);
// Position index k is measured and written: after every `every`-th position from the first a
// check is made. Returns 1 when the measure ended with STOP, an end request or a broken-off move
// (the map ends then), else 0.
int drift_check_after(int k);
// The map ended: the drift status stays on the status line until the next map begins.
void drift_end(void);
// Index of the largest of the reference currents refCur (amperes); -1 when none is above 0.
int drift_control_of(const std::vector<float> &refCur);
// Index of the point with the largest reference current among the first n of row 0; -1 when
// none is above 0.
int drift_control_index(int n);
// Checks of the running or last map, with the start time (calendar seconds on the program clock).
const std::vector<DriftCheck> &drift_checks(void);
double drift_start_time(void);
