// The check before a map: whatever kind of map (a map scan, a resumed map, a re-measure, a
// raster) calls it before its reminder. It looks at the reference current, the reference scan's
// faults, each instrument's last call, the positions against the stages' travel, the free disk
// space and the homing, and gives the map's estimated duration and end.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "vrim/observe/health.h"
#include "vrim/scan.h"

// What the check found.
struct MapCheckFacts {
    bool haveReference = false;      // a reference current is held (or the map brings its own)
    long long referenceTime = 0;     // calendar seconds of its scan or load; 0 unknown
    int refFaults = 0;               // faults of the reference scan
    int refFaultPoints = 0;          // points they named
    std::vector<HealthOpen> open;    // instruments whose last call failed
    std::vector<int> missingStages;  // axes whose controller was not found at start
    std::vector<std::string> outside;  // positions beyond the travel, one sentence each
    long long diskNeed = 0;          // bytes the map's file and companions need
    long long diskFree = -1;         // bytes free where they go; -1 unknown
    bool homed = false;              // the stages were homed since start
    int positions = 0;               // positions to measure
    double estimate = 0;             // seconds
    long long now = 0;               // calendar seconds of the check
};

// The facts' problems, one advice sentence each ("The electrometer has not answered since 10:41:
// check its cable and power."); empty when everything holds. Not being homed is no problem.
std::vector<std::string> mapcheck_problems(const MapCheckFacts &f);
// What holds, one short sentence each.
std::vector<std::string> mapcheck_holds(const MapCheckFacts &f);
// "estimated 9:40:00, ending about Sat 01:20" (local clock).
std::string mapcheck_estimate_text(const MapCheckFacts &f);
// The question asked when something does not hold: what holds, what does not, the estimate, and
// whether to start anyway.
std::string mapcheck_question(const char *name, const MapCheckFacts &f);

// The name the operator sees in the row header of POSITIONS for a table row: "ref" for row 1,
// the position index (tableRow - 1) for the others.
std::string position_row_name(int tableRow);
// Table rows first … last as the row header names them: "ref", "ref and 1–3", "4", "4–255".
// first <= last, both >= 1.
std::string position_rows_text(int first, int last);

// A position beyond the stages' travel (station settings): a sentence naming the position by its
// row header in POSITIONS ("Position 2 in the table: …", the reference detector's row as "ref"; a
// tableRow of 0 names the raster corner (x, y) instead), or "" when (x, y) lies within.
std::string position_travel_problem(int tableRow, int x, int y);

// The check for the map `name` over the positions of plan from store row `first` on, with
// settings s, the file and its companions going into dir. referenceFromFile: the map takes its
// reference from its file (a resumed map), so the store's need not hold one; fileRefFaults and
// fileRefFaultPoints are then the faults of the reference scan its record kept.
// Returns true when the map may start: everything holds (the log and the status line give the
// estimate), or the operator answered OK to the question. False when the map must not start:
// no reference current ("Run a reference scan first", said in a message), a position beyond the
// stages' travel (a message naming its row), or the question cancelled (its default). Nothing is
// touched in any of these cases.
bool map_check(const char *name, const MapPlan &plan, int first, const ScanSettings &s, const char *dir,
               bool referenceFromFile = false, int fileRefFaults = 0, int fileRefFaultPoints = 0);

// The same check for a raster map: its corners stand for its positions against the travel (a
// raster's positions lie within them); positions, wavelengths per position and the estimated
// seconds come from the raster's own plan.
bool map_check_raster(const char *name, const std::vector<std::array<int, 2>> &corners, long long positions,
                      int wavelengths, double estimate, const char *dir, bool referenceFromFile = false,
                      int fileRefFaults = 0, int fileRefFaultPoints = 0);

// The stages were homed (manual commands): from now on the check lists them as homed.
void mapcheck_stages_homed(void);
