// The measurement store: fixed arrays by row (row 0 the reference detector, row n sample
// position n) and the reader of a reference QE table into row 0.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <string>

#include "platform/panel/userint.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/liverecord.h"
#include "formats/mapquality.h"
#include "formats/refcheck.h"
#include "formats/sha256.h"
#include "formats/safefile.h"
#include "formats/textfile.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/procedures/procedures.h"
#include "vrim/store.h"
#include "vrim/spread.h"

int wl[VRIM_ROWS][VRIM_POINTS];     // tenths of a nanometre
float tok[VRIM_ROWS][VRIM_POINTS];  // amperes, dark offset minus reading
float qe[VRIM_ROWS][VRIM_POINTS];   // unit of the reference table
float tokoff[VRIM_ROWS];            // amperes, dark offset as read
int plh[VRIM_ROWS];                 // current curve handle, 0 = none
int plqeh[VRIM_ROWS];               // QE curve handle, 0 = none
int nref;                           // points of the reference table in row 0

void store_clear(void) {
    for (int r = 0; r < VRIM_ROWS; r++) {
        tokoff[r] = 0;
        plh[r] = 0;
        plqeh[r] = 0;
        for (int p = 0; p < VRIM_POINTS; p++) {
            tok[r][p] = 0;
            wl[r][p] = 0;
            qe[r][p] = 0;
        }
    }
    spread_clear();
}

namespace {
// The reference table's uncertainty file beside the table just read (TABLE.u), checked as the
// table is. A sound one is named in the records of the maps measured from now on (its SHA-256,
// as read now); one with problems is left out of the uncertainties, so that no uncertainty of a
// QE comes from a value that is not one. Returns a sentence for the status line ("" when there is
// no such file or it is sound).
std::string read_uncertainty_beside(const char *tablePath) {
    reference_uncertainty_read("");
    const std::string path = refu_path(tablePath);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "";
    RefUncertainty ru;
    std::string problems;
    int n = refu_read(path, &ru, &problems);
    if (n < 0) {
        log_line("cannot open the reference uncertainty file %s; left out of the uncertainties", path.c_str());
        return "The reference uncertainty file " + path + " cannot be read: left out.";
    }
    std::string one = problems;
    for (char &c : one)
        if (c == '\n') c = ';';
    if (!problems.empty()) {
        log_line("reference uncertainty file %s: %s; left out of the uncertainties", path.c_str(), one.c_str());
        return "The reference uncertainty file " + path + " is left out: " + one + ".";
    }
    std::string sha;
    if (sha256_file(path.c_str(), &sha) != 0) sha.clear();
    reference_uncertainty_read(sha);
    // The table's wavelengths without an uncertainty get no reference part.
    int missing = 0;
    for (int i = 0; i < nref; i++)
        if (!std::isfinite(ru.at(wl[0][i]))) missing++;
    log_line("read reference uncertainty file %s: %d pairs%s", path.c_str(), n,
             missing ? (", " + std::to_string(missing) + " of the table's wavelengths without one").c_str() : "");
    if (missing == 0) return "";
    return "The reference uncertainty file " + path + " has no value at " + std::to_string(missing) + " of the " +
           std::to_string(nref) + " wavelengths.";
}
}  // namespace

int read_refqe(const char *path, int *err, bool ask) {
    if (err) *err = 0;
    int openErr = 0;
    FILE *f = safefile_fopen(path, "r", &openErr);
    if (!f) {
        log_line("cannot open reference table %s: %s", path, safefile_strerror(openErr));
        if (err) *err = openErr;
        errno = openErr == SAFEFILE_NOT_REGULAR ? EINVAL : openErr;  // the caller says why
        return -1;  // never read from a file that did not open; row 0 stays as it was
    }
    // Read beside row 0 and put in place only once taken: a table the operator declines leaves
    // row 0 as it was. Starting from row 0's own values keeps what a short table leaves behind
    // beyond its count (and a trailing half pair's wavelength) exactly as a read in place would.
    static int newWl[VRIM_POINTS];    // tenths of a nanometre
    static float newQe[VRIM_POINTS];  // unit of the table
    memcpy(newWl, wl[0], sizeof newWl);
    memcpy(newQe, qe[0], sizeof newQe);
    // At most one row of pairs: a longer table stops at the store's last point.
    int n = refqe_parse(f, newWl, newQe, VRIM_POINTS);
    long line = 0;
    char text[64];
    bool rest = text_stopped_at(f, &line, text, sizeof text);
    fclose(f);
    const bool cut = rest && n < VRIM_POINTS;  // stopped at something that is not a pair
    std::string problems = refqe_problems(newWl, newQe, n, cut ? line : 0, text);
    if (!problems.empty()) {
        log_line("reference table %s: %s", path, problems.c_str());
        if (ask) {
            std::string q = std::string("The reference table\n") + path + "\nlooks wrong:\n" + problems +
                            "\n\nUse it anyway? Cancel keeps the table in use (" + std::to_string(nref) +
                            " points).";
            if (ConfirmPopup("Load ref. QE", q.c_str()) != 1) {
                log_line("reference table %s not taken; the table in use stays", path);
                return -2;
            }
            log_line("reference table %s taken as it is on the operator's word", path);
        }
    }
    memcpy(wl[0], newWl, sizeof newWl);
    memcpy(qe[0], newQe, sizeof newQe);
    nref = n;
    char note[700] = "";
    if (!rest && problems.empty())
        note[0] = 0;
    else if (rest && !cut)
        snprintf(note, sizeof note, "%s: the first %d pairs read; the rest of the file from line %ld is ignored.",
                 path, nref, line);
    else if (cut && problems.find('\n') == std::string::npos)
        snprintf(note, sizeof note, "%s: %d pairs read; line %ld is not a pair: \"%s\".", path, nref, line, text);
    else {
        std::string one = problems;
        for (char &c : one)
            if (c == '\n') c = ';';
        snprintf(note, sizeof note, "%s: %d pairs read; %s.", path, nref, one.c_str());
    }
    log_line("read reference table %s: %d points%s%s", path, nref, rest ? "; stopped at line " : "",
             rest ? std::to_string(line).c_str() : "");
    reference_table_read(path, nref);
    std::string uNote = read_uncertainty_beside(path);
    if (!uNote.empty()) {
        size_t len = strlen(note);
        snprintf(note + len, sizeof note - len, "%s%s", len ? " " : "", uNote.c_str());
    }
    if (note[0])
        journal_note(NOTE_REFERENCE, "%s", note);
    else
        journal_note(NOTE_REFERENCE, nullptr);
    SetCtrlVal(p1h, NREF, nref);
    if (plqeh[0] != 0) DeleteGraphPlot(p1h, GRAPH_QE, plqeh[0], 1);
    plqeh[0] = PlotXY(p1h, GRAPH_QE, wl[0], qe[0], nref, VAL_INTEGER, VAL_FLOAT, VAL_THIN_LINE, VAL_NO_POINT,
                      VAL_SOLID, 1, VAL_BLACK);
    return nref;
}
