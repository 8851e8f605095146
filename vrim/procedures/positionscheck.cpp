// The positions table against the stages' travel (see positionscheck.h).
#include "vrim/procedures/positionscheck.h"

#include <string>

#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/procedures/mapcheck.h"

namespace {
// Rows named so far, so that the log says only what changed; a note is rewritten every time.
std::string gNamed;
const int kRowsNamed = 8;  // rows listed on the status line; more are said as "…"
}  // namespace

void positions_travel_mark(void) {
    int rows = 0;
    if (GetNumTableRows(p1h, POSITIONS, &rows) != 0) return;
    std::string list, first;
    int n = 0;
    for (int i = 1; i <= rows; i++) {
        int x = 0, y = 0;  // microsteps
        if (GetTableCellVal(p1h, POSITIONS, MakePoint(1, i), &x) < 0 ||
            GetTableCellVal(p1h, POSITIONS, MakePoint(2, i), &y) < 0)
            continue;
        std::string why = position_travel_problem(i, x, y);
        if (why.empty()) continue;
        if (n == 0) first = why;
        if (n++ < kRowsNamed) list += (list.empty() ? "" : ", ") + position_row_name(i);
    }
    if (n == 0) {
        journal_note(NOTE_TRAVEL, nullptr);
        if (!gNamed.empty()) log_line("positions table: every row lies within the stages' travel");
        gNamed.clear();
        return;
    }
    // One row: the sentence that names the stage and its travel; several: the rows.
    if (n == 1)
        journal_note(NOTE_TRAVEL, "%s Go to and the maps refuse it.", first.c_str());
    else
        journal_note(NOTE_TRAVEL, "%d positions beyond the stages' travel (positions %s%s): Go to and the maps refuse them.",
                     n, list.c_str(), n > kRowsNamed ? ", …" : "");
    if (list != gNamed) log_line("positions table: position%s %s%s beyond the stages' travel", n == 1 ? "" : "s",
                                 list.c_str(), n > kRowsNamed ? ", ..." : "");
    gNamed = list;
}
