// The faults of the session as the operator reads them: a list (time, instrument, operation,
// where, text) that collapses a fault repeating in a row into one entry with a count, a hint of
// what to check for each instrument, and the "storm" of the moment (the same fault coming again
// and again) that the status line names instead of "Ready". Fed by journal_fault; nothing here
// talks to an instrument.
#pragma once
#include <string>
#include <vector>

struct FaultEntry {
    long long first = 0;    // calendar seconds of the first of the run
    long long last = 0;     // calendar seconds of the latest
    int count = 0;          // times it came in a row
    std::string instrument; // "monochromator", "electrometer", "stage X", "file", ...
    std::string operation;  // what was being done
    std::string what;       // what came back
    std::string where;      // where the scan was ("" outside a scan)
};

// At most this many entries are kept; the oldest go first.
constexpr size_t kFaultLogMax = 500;
// How many of the latest entries a new fault is matched against.
constexpr size_t kFaultLogMerge = 4;

// One fault. The same instrument, operation and text as one of the kFaultLogMerge latest entries
// (wherever it came) adds to that entry's count, and the entry becomes the latest.
void faultlog_add(long long now, const char *instrument, const char *operation, const char *what, const char *where);
// The entries, oldest first.
const std::vector<FaultEntry> &faultlog_entries(void);
// Forgets every entry (the operator's "clear"; the session's fault count stays).
void faultlog_clear(void);
// What to check for a fault of this instrument ("check its cable, power and grating"); "" when
// there is no advice.
std::string faultlog_hint(const std::string &instrument);
// True while a storm is on: the latest entries of one instrument (each last seen within
// kStormSeconds of now) came at least kStormCount times in all. *head then gets the status line's
// first words ("Electrometer not answering since 10:41:07 (312 faults)").
constexpr int kStormCount = 3;
constexpr long long kStormSeconds = 30;
bool faultlog_storm(long long now, std::string *head);
// The latest entry as one line for the alert: "<instrument>: <operation>: <what> (<where>)",
// "(N times since HH:MM:SS)" for a run, then " — <hint>"; "" when there is none.
std::string faultlog_latest_text(void);
// What the alert adds after the latest fault's text: " (N times since HH:MM:SS)" for a run; ""
// when there is no entry or it came once.
std::string faultlog_latest_suffix(void);
// A fault's kind in plain words, from what came back: "answered an error", "not answering",
// "answered garbage", "port failed", "answering slowly", "did not move as asked", "refused a
// command", "failed".
const char *faultlog_kind(const std::string &what);
// The alert's lead for the latest entry: "<instrument> <kind>: <hint>" ("monochromator answered
// an error: check its cable, power and grating"); "" when there is no entry.
std::string faultlog_latest_summary(void);
// The faults list as rows of time (a run: first–last and its count), instrument, where, text
// with its hint; and the dialog that shows it, whose "Clear the list" forgets the entries
// (faultsdialog.cpp; the handler of the status area's link).
std::vector<std::vector<std::string>> faults_list_rows(void);
void faults_list_popup(int panel, int control);
