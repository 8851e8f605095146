// What the operator runs: the handlers the event loop dispatches to, and what the procedures
// share among themselves (curves, the QE of a point, the scan's log lines, a QUIT taken by a wait).
#pragma once
#include <cstddef>
#include <vector>
#include <string>

#include "vrim/scan.h"

// ---- Handlers, one per control ----

// Spectral scans (measure.cpp).
void do_reference_scan(void);
void do_sample_scan(void);
void do_current_scan(void);
// Map scan, resuming a map and loading a map file's reference (mapscan.cpp).
void do_map_scan(void);
void do_resume_map(void);
void do_load_data(void);
// A map's faulty positions measured again into a new file; the old file stays as it is
// (remeasure.cpp).
void do_remeasure_map(void);
// Text data files (textfiles.cpp).
void do_load_refqe(void);
void do_load_positions(void);
void do_save_positions(void);
void do_save_text(void);
// The panel's map view (mapshow.cpp). OPEN_MAP shows a map file chosen by the operator, every
// whole block of it, with the faults its record lists; the store and the reference stay as they
// are. MAP_SAVE_PNG saves the view as a PNG file chosen by the operator.
void do_open_map(void);
void do_save_map_png(void);
// Manual instrument and stage commands (manual.cpp): one entry per control; returns false
// when the control has no manual handler.
bool do_manual(int control);

// ---- Shared by the procedures ----

// Average of n electrometer readings, amperes; faults in them are reported.
float getavg(int n);
// The same average, with *sd (when not null) the sample standard deviation of the readings (of
// the first VRIM_READINGS_DARK of them), amperes; not a number for fewer than two readings or when
// a reading was not a number.
float getavg_sd(int n, float *sd);
// Waits t seconds while pumping the event queue, looking at it before every half-second slice and
// once more at the end (so at least once, whatever t); returns 1 when STOP, an end request or the
// electrometer's failed GPIB board ended the wait, 0 when it ran out. Other events are dropped; a QUIT is handed back when the
// handler returns (hand_back_quit).
int MDelay(double t);
// The panel's values a scan runs with, read now (every scan reads them once, when it starts).
ScanSettings scan_settings_read(void);
// Measures sample position at (store row at.index, 1 … 999) with settings s: the move, the dark
// offset and s.points points (never more than the reference table holds); the status line names
// it position at.index of `of` (0: a single position); the store row's points past those measured
// keep what they held. Returns 0 with *measured (when not null) the points measured, or 1
// when STOP, an end request or a broken-off stage move ended it (the electrometer back in trigger
// mode 0 and the poll on; nothing parked after a broken-off move). readKnown (when not null, two
// elements) gets whether X and Y were read back from their stages at the end (false: POS_X/POS_Y
// hold no read-back).
int qescan(const ScanSettings &s, const ScanPosition &at, int of, int *measured, bool *readKnown = nullptr);
// One point measured again at a position already scanned: moves there (the status line names it
// position k of `of`), sets the wavelength (tenths of a nanometre), waits s.pointWait and averages
// VRIM_READINGS_POINT readings; *current gets the stored current (the row's dark offset minus the
// mean, amperes) and *sd their standard deviation. The store is not changed. Returns 0, or 1 when
// STOP, an end request or a broken-off move ended it (electrometer in trigger mode 0, poll on).
int measure_control_point(const ScanSettings &s, const ScanPosition &at, int k, int of, int wavelength,
                          float *current, float *sd);
// While a scan that moves the stages runs (the object's life): the stage driver asks at every poll
// of a move's wait, and STOP or an end request breaks the move off; the scan then ends without
// moving or parking anything.
struct StageBreakCheck {
    StageBreakCheck();
    ~StageBreakCheck();
    StageBreakCheck(const StageBreakCheck &) = delete;
    StageBreakCheck &operator=(const StageBreakCheck &) = delete;
};
// Shows a scan's reminder of the given kind (ReminderKind); false when an end request came while
// it was up: the handler then returns before it changes anything (the log says the scan did not
// start).
bool scan_reminder(int kind, const char *name, const char *text);
// Points of the reference table held in row 0, within the store's bounds.
int held_ref_count(void);
// The positions the map would visit, read from the positions table (mapscan.cpp).
MapPlan map_plan_now(void);
// "A map scan of N positions × M points would take about H:MM:SS and end about HH:MM." for the
// table and settings now, with the end on the local clock from calendar time `now`; "" when there
// is no position or no reference point (mapestimate.cpp).
std::string map_estimate_text(long long now);
// Sets the status line's map estimate from the panel, or clears it while a scan runs or when there
// is no map to estimate.
void map_estimate_show(void);
// Live spectra (liveplot.cpp). The first `count` points of store row `row` on their graphs now:
// the reference current for row 0; the sample current and the QE (computed as the row's end
// computes it, without writing the store's QE row) for a sample row.
void live_spectrum_point(int row, int count);
// The quick scan's first `count` points (store row 1) on the sample graph now.
void live_quick_point(int count);
// A sample row stopped before its end: its growing curves are taken off (the row keeps its
// earlier data and draws none of the stopped scan).
void live_discard_row(int row);
// The curves of a finished map position to the grey band (they are forgotten as the row's own).
void live_fade_row(int row);
// Sample curves grey and forgotten; the reference QE curve drawn again.
void grey_curves(void);
// Replaces the curve *handle on graph with n points of (x, y).
void plot_row_curve(int graph, int *handle, const int *x, const float *y, int n, int colour);
// A QUIT taken by a wait is handed back to the event loop.
void hand_back_quit(void);
// The sample QE of one point: qeRef * tokSample / tokRef; NaN when the sample current is not a
// finite number; 0 when the reference current is too small (no data to the map's readers).
float qe_point(float qeRef, float tokSample, float tokRef);
// A scan's settings as one line for the session log.
void scan_settings_text(const ScanSettings &s, char *out, size_t size);
// The log lines of a scan's start (with its settings) and end; how is a JournalEnd.
void scan_log_start(const char *name, const ScanSettings &s, const char *extra);
void scan_log_end(const char *name, int how, const char *extra);
// Last wavelength of the quick scan: first + (count - 1) * step, held to the int range.
int wl_last(int first, int step, int count);

// ---- The map view's feed (mapshow.cpp) ----

// A map scan begins: the view forgets the map it showed. A resumed map (resumedFile not null)
// starts from the whole blocks that file already holds.
void mapshow_begin(const char *resumedFile);
// The position the operator chose on the map view joins the QE graph in its own colour (the last
// four chosen are kept); the chosen curves leave the graph when a map begins or the curves grey.
void mapshow_chosen(void);
void mapshow_chosen_clear(void);
// Names the map file the view shows (its title), so that positions chosen on it are known as
// positions of that file.
void mapshow_title(const char *path);
// Position indexes chosen on the view (of the last four chosen) while it showed the map file at
// path, in the order chosen; empty when none.
std::vector<int> mapshow_chosen_of(const char *path);
// Block of position j was written with these header fields: the view adds it, with the record's
// values taken from the store as the block holds them (n points, of which the first `measured`
// were measured: the rest carry NaN sample values and show no value) and the faults of the
// position.
void mapshow_block(int j, int n, int measured, int xRead, int yRead, int xReq, int yReq, int faults);

// The map view's QE relative uncertainty and drift-corrected QE (mapshowquality.cpp): of view block
// `block`, just added from store row j (n points, the first `measured` measured); of every block of
// a map file shown or resumed (its spreads file and record, rec may be null).
void mapshow_quality_block(int block, int j, int n, int measured);
struct MapBlock;
struct MapRecordDoc;
void mapshow_quality_file(const char *path, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec);
