// Text files the operator exchanges through file dialogs: a reference QE table, the positions
// list behind the POSITIONS table, and the text export of one measured spectrum.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/panel/userint.h"
#include "vrim/observe/journal.h"
#include "formats/safefile.h"
#include "formats/textfile.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/procedures/procedures.h"
#include "vrim/procedures/mapcheck.h"
#include "vrim/store.h"

static const int kPathSize = 300;  // characters of a path chosen in a file dialog

// Tells the operator which file failed, at what, and why (err: an errno value or
// SAFEFILE_NOT_REGULAR).
static void report_failure(const char *what, const char *path, int err) {
    log_line("cannot %s the file %s: %s", what, path, safefile_strerror(err));
    char msg[400];
    snprintf(msg, sizeof msg, "Cannot %s the file\n%s\n%s", what, path, safefile_strerror(err));
    MessagePopup("File error", msg);
}

void do_load_refqe(void) {
    char pfile[kPathSize] = "";
    int r = FileSelectPopup("", "*.txt", ".txt", "Izberi referencni QE", VAL_LOAD_BUTTON, 0, 0, 1, 0, pfile);
    if (r != VAL_EXISTING_FILE_SELECTED) return;
    int err = 0;
    if (read_refqe(pfile, &err, true) == -1) report_failure("open", pfile, err);
}

void do_load_positions(void) {
    char pfile[kPathSize] = "";
    int r = FileSelectPopup("", "*.txt", ".txt", "Izberi datoteko s pozicijami", VAL_LOAD_BUTTON, 0, 0, 1, 0,
                            pfile);
    if (r != VAL_EXISTING_FILE_SELECTED) return;
    int err = 0;
    FILE *f = safefile_fopen(pfile, "r", &err);
    if (!f) {
        report_failure("open", pfile, err);
        return;
    }
    int rows = 0;
    GetNumTableRows(p1h, POSITIONS, &rows);
    // Pair k goes to table row k; the reading stops at the table's last row, which is never extended.
    int loaded = 0;
    bool tooBig = false;  // a number that does not fit a position ended the reading
    std::string beyond;   // positions beyond the stages' travel, by their row header
    int nBeyond = 0;
    for (int i = 1; i <= rows; i++) {
        int x, y;  // microsteps
        if (positions_parse(f, &x, &y, 1, &tooBig) != 1) break;
        SetTableCellVal(p1h, POSITIONS, MakePoint(1, i), x);
        SetTableCellVal(p1h, POSITIONS, MakePoint(2, i), y);
        loaded++;
        if (!position_travel_problem(i, x, y).empty() && nBeyond++ < 8)
            beyond += (beyond.empty() ? "" : ", ") + position_row_name(i);
    }
    long line = 0;
    char text[64];
    bool rest = text_stopped_at(f, &line, text, sizeof text);
    fclose(f);
    char restText[120] = "";
    if (rest && loaded == rows)
        snprintf(restText, sizeof restText, "; the pairs from line %ld on do not fit the table", line);
    else if (rest && tooBig)
        snprintf(restText, sizeof restText, "; line %ld holds a number that does not fit a position (32 bits): %.40s",
                 line, text);
    else if (rest)
        snprintf(restText, sizeof restText, "; line %ld is not a pair", line);
    log_line("read positions file %s: %d positions into rows 1-%d of %d%s", pfile, loaded, loaded, rows, restText);
    if (tooBig) {
        char msg[300];
        snprintf(msg, sizeof msg, "%s: line %ld holds a number that does not fit a position: %.60s\nThe reading "
                 "stopped there; %d pair%s loaded.", pfile, line, text, loaded, loaded == 1 ? " was" : "s were");
        MessagePopup("Load positions", msg);
    }
    if (nBeyond > 0) {
        const char *s = nBeyond == 1 ? "" : "s";
        journal_note(NOTE_TRAVEL, "%d position%s beyond the stages' travel (position%s %s%s): Go to and the maps "
                     "refuse %s.", nBeyond, s, s, beyond.c_str(), nBeyond > 8 ? ", …" : "", nBeyond == 1 ? "it" : "them");
        log_line("positions file %s: %d positions beyond the stages' travel (positions %s%s)", pfile, nBeyond,
                 beyond.c_str(), nBeyond > 8 ? ", ..." : "");
    } else {
        journal_note(NOTE_TRAVEL, nullptr);
    }
    // Rows after the last pair keep earlier positions; say so when a map scan would visit them. The
    // rows are named as their header shows them ("ref", 1, 2, …), so the note and the table agree.
    int nx = 0, ny = 0;  // microsteps
    bool stale = loaded < rows && GetTableCellVal(p1h, POSITIONS, MakePoint(1, loaded + 1), &nx) >= 0 &&
                 GetTableCellVal(p1h, POSITIONS, MakePoint(2, loaded + 1), &ny) >= 0 && (nx > 0 || ny > 0);
    if (stale) {
        std::string got = loaded > 0 ? std::to_string(loaded) + " position" + (loaded == 1 ? "" : "s") +
                                           " loaded (" + position_rows_text(1, loaded) + ")"
                                     : std::string("No position loaded");
        bool one = loaded + 1 == rows;
        journal_note(NOTE_POSITIONS, "%s; position%s %s keep%s earlier values and a map scan will visit %s.",
                     got.c_str(), one ? "" : "s", position_rows_text(loaded + 1, rows).c_str(), one ? "s its" : "",
                     one ? "it" : "them");
    }
    else
        journal_note(NOTE_POSITIONS, nullptr);
}

void do_save_positions(void) {
    char pfile[kPathSize] = "";
    int r = FileSelectPopup("", "*.txt", ".txt", "Izberi datoteko s pozicijami", VAL_SAVE_BUTTON, 0, 0, 1, 1,
                            pfile);
    if (r != VAL_EXISTING_FILE_SELECTED && r != VAL_NEW_FILE_SELECTED) return;
    int err = 0;
    FILE *f = safefile_fopen(pfile, "w", &err);
    if (!f) {
        report_failure("open", pfile, err);
        return;
    }
    int rows = 0;
    GetNumTableRows(p1h, POSITIONS, &rows);
    for (int j = 1; j <= rows; j++) {
        int x = 0, y = 0;  // microsteps; an empty cell reads as 0
        GetTableCellVal(p1h, POSITIONS, MakePoint(1, j), &x);
        GetTableCellVal(p1h, POSITIONS, MakePoint(2, j), &y);
        fprintf(f, "%d %d\n", x, y);
    }
    bool bad = ferror(f) != 0;
    if (fclose(f) != 0 || bad)
        report_failure("write", pfile, errno ? errno : EIO);
    else
        log_line("wrote positions file %s: %d positions", pfile, rows);
}

void do_save_text(void) {
    char pfile[kPathSize] = "";
    int r = FileSelectPopup("", "*.txt", ".txt", "Izberi datoteko za meritve", VAL_SAVE_BUTTON, 0, 0, 1, 1, pfile);
    if (r != VAL_EXISTING_FILE_SELECTED && r != VAL_NEW_FILE_SELECTED) return;
    int npos = 0;
    GetCtrlVal(p1h, POSITION_INDEX, &npos);
    if (npos < 0 || npos >= VRIM_ROWS) {
        // The sample columns would come from outside the store: write nothing.
        char msg[120];
        snprintf(msg, sizeof msg, "Position %d is not a row of the measurement store (0 to %d).", npos,
                 VRIM_ROWS - 1);
        MessagePopup("File error", msg);
        return;
    }
    int err = 0;
    FILE *f = safefile_fopen(pfile, "w", &err);
    if (!f) {
        report_failure("open", pfile, err);
        return;
    }
    int n = nref < 0 ? 0 : (nref > VRIM_POINTS ? VRIM_POINTS : nref);
    for (int i = 0; i < n; i++) export_line(f, wl[0][i], tok[0][i], tok[npos][i], qe[0][i], qe[npos][i]);
    bool bad = ferror(f) != 0;
    if (fclose(f) != 0 || bad)
        report_failure("write", pfile, errno ? errno : EIO);
    else
        log_line("wrote text export %s: position %d, %d points", pfile, npos, n);
}
