// Beside the measurement store: the spread of the readings behind every averaged current and when
// each point was read. Row r matches row r of the store (0 the reference detector). Fixed arrays,
// nothing allocated while the program runs.
#pragma once
#include <string>

#include "vrim/store.h"

#define VRIM_READINGS_POINT 3   // readings averaged for one wavelength point
#define VRIM_READINGS_DARK 10   // readings averaged for a dark offset

extern float toksd[VRIM_ROWS][VRIM_POINTS];   // amperes: sample standard deviation of a point's readings
extern float tokoffsd[VRIM_ROWS];             // amperes: sample standard deviation of the dark offset's readings
extern double tokt[VRIM_ROWS][VRIM_POINTS];   // seconds: calendar time on the program clock when read
extern double refTime;                        // seconds: same clock, when row 0's current was measured or loaded (0: never)
extern bool refLoaded;                        // row 0's current was loaded from a map file, not measured here

// Every spread not a number, every time 0 (nothing measured).
void spread_clear(void);
// Calendar seconds on the program clock, with fractions: the calendar time at the clock's first
// use plus the program seconds since (so that a time-scaled run keeps its program-time relations).
double spread_now(void);
// Seconds since row 0's reference current was measured or loaded; not a number when none was.
double reference_age(void);
// "reference current measured 1 h 12 min ago" (or "… 5 min ago", "… 40 s ago"; "loaded" for a
// current loaded from a map file); "" when none was.
std::string reference_age_text(void);
