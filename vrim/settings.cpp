// The settings file of the working directory (see settings.h).
#include "vrim/settings.h"

#include "vrim/observe/journal.h"

namespace {
// The one settings record; station_settings returns a reference to it, so changes made through it
// are what station_settings_save writes.
StationSettings gSettings;
}

StationSettings &station_settings(void) { return gSettings; }

void station_settings_load(void) {
    std::string err;
    // Only a nonzero return counts as a failure, and its message goes to the log.
    if (settingsfile_read(kSettingsFileName, &gSettings, &err) != 0)
        log_line("settings: %s; the defaults are used", err.c_str());
}

void station_settings_save(void) {
    std::string err;
    if (settingsfile_write(kSettingsFileName, gSettings, &err) != 0) log_line("settings: %s", err.c_str());
}
