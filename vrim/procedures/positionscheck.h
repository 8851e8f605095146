// The positions table against the stages' travel, checked again whenever the operator changes a
// cell: a row that would drive a stage into its limit switch is named on the status line before
// Go to or a map is tried.
#pragma once

// Looks at every row of POSITIONS and sets the travel note (NOTE_TRAVEL): the rows beyond the
// stages' travel, or no note when there is none. The log says when the rows named change.
void positions_travel_mark(void);
