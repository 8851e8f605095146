// Who measures what: the panel's SAMPLE_ID, OPERATOR_NAME and NOTES, kept in the settings file
// (vrim/settings.h) so that they survive a restart, and written into every map's record, the
// exports, the map picture and the scan lines of the log.
#pragma once
#include <string>

// Fills the three fields from the settings read at start.
void who_what_show(void);
// The operator left one of the fields (control SAMPLE_ID, OPERATOR_NAME or NOTES): its text is
// taken into the settings, and the settings file is written when the text changed. Other
// controls are ignored.
void who_what_taken(int control);
// `sample "S", operator "O", notes "N"` for the fields that are not empty, "" when all are.
std::string who_what_text(void);

struct MapRecordDoc;
// Writes the three fields into a new map's record.
void who_what_into(MapRecordDoc *doc);
// A resumed map keeps who and what its record names; a record that names none (a map begun
// before the fields were filled in) takes the panel's.
void who_what_resumed(MapRecordDoc *doc);
// The map view's picture names the sample, operator and notes of doc.
void who_what_to_view(const MapRecordDoc &doc);
