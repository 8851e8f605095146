// The program's small settings file (formats/settingsfile.h), kept in the working directory:
// read once at start, written back when the operator changes what it holds.
#pragma once
#include "formats/settingsfile.h"

// The settings as read at start (defaults until then, or when the file could not be read).
StationSettings &station_settings(void);
// Reads the file; a file that cannot be read is logged and the defaults are used.
void station_settings_load(void);
// Writes the file; a failure is logged (the program goes on).
void station_settings_save(void);
