// The small settings file kept in the working directory between program runs: who measures what
// (sample, operator, notes), each axis's travel and the folders last used. Nothing in it drives
// an instrument. JSON, read and written whole; no panel, no instruments.
#pragma once
#include <array>
#include <string>

// "vrim-settings.json"
extern const char kSettingsFileName[];

struct StationSettings {
    std::string sampleId;      // SAMPLE_ID
    std::string operatorName;  // OPERATOR_NAME
    std::string notes;         // NOTES
    // Travel of axes X, Y, Z: lowest and highest position a stage may be sent to, microsteps.
    // The default is the simulated station's, between its limit switches.
    std::array<std::array<int, 2>, 3> travel{{{-5000, 450000}, {-5000, 450000}, {-5000, 450000}}};
    std::string lastMapFolder;     // folder of the last map file chosen
    std::string lastTableFolder;   // folder of the last text file chosen
};

// Reads path into *s. A missing file leaves *s at its defaults and returns 0; fields that are
// missing keep their defaults. Returns -1 with *err when the file cannot be read or is not such a
// file (a travel whose low end is not below its high end is one): *s then keeps its defaults.
int settingsfile_read(const std::string &path, StationSettings *s, std::string *err);
// Writes *s to path atomically (path.tmp renamed over it). Returns 0, or -1 with *err.
int settingsfile_write(const std::string &path, const StationSettings &s, std::string *err);
// The JSON text of s (two-space indented, ending in a newline).
std::string settingsfile_encode(const StationSettings &s);
