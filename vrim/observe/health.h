// Whether each instrument answered its last call: the last fault of an instrument stays open
// until a call to it succeeds again. The check before a map reads it; the watched calls
// (watch.cpp) and the fault journal feed it. Only the station's five instruments are followed.
#pragma once
#include <string>
#include <vector>

// Instrument names as the faults give them.
extern const char *const kHealthInstruments[5];  // "monochromator", "electrometer", "stage X", "stage Y", "stage Z"

// A fault of instrument (any name; others than the five are ignored) with its text, now.
void health_fault(const char *instrument, const std::string &text);
// A call to instrument succeeded: its open fault, if any, is closed.
void health_ok(const char *instrument);

struct HealthOpen {
    std::string instrument;
    long long since = 0;  // calendar seconds of the first fault since the last success
    std::string text;     // the latest fault's text
};
// Open faults, in the order of kHealthInstruments.
std::vector<HealthOpen> health_open(void);
// Forgets everything (tests).
void health_reset(void);
