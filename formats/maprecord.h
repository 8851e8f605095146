// The record kept beside a map file (NAME.json for NAME): what the map was measured with, which
// positions it visits, and what each written block went through. Encoding, decoding and the atomic
// rewrite only; no panel, no instruments.
#pragma once
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "formats/qeuncertainty.h"  // DriftCheck
#include "formats/sha256.h"  // the record names the reference table by its SHA-256

struct MapRecordBlock {
    int index = 0;                      // position index (store row), as in the block header
    std::array<int, 2> requested{};     // microsteps X, Y
    std::array<int, 2> readBack{};      // microsteps X, Y
    std::array<bool, 2> readBackKnown{{true, true}};  // false: that axis was not read back (null in JSON)
    std::string time;                   // ISO 8601, the block's own calendar time
    int faults = 0;                     // instrument faults while the position was measured
    std::vector<std::string> faultText; // one plain sentence per fault
    std::string run;                    // which run measured it (a re-measured map: "original" or
                                        // "re-measured"); "" for the map's own run
};

struct MapRecordDoc {
    std::string program = "vrim";
    std::string version;                // program version
    std::string started;                // ISO 8601
    std::string updated;                // ISO 8601, the last rewrite
    std::string state;                  // "running", "finished" or "stopped"
    std::string stoppedBy;              // who or what stopped it ("operator", "fault policy", "status page (ADDRESS)", …); "" unless stopped
    // Panel values the map was measured with, under their control names, in the order written.
    std::vector<std::pair<std::string, double>> settings;
    std::string refTable;               // path of the reference QE table in use
    std::string refSha256;              // 64 lower-case hex digits, empty when the table could not be read
    int refPoints = 0;                  // points of the reference table
    std::string refScanned;             // local time of the reference scan or of the load it came from
    int refFaults = 0;                  // faults of the reference scan
    std::vector<int> refFaultPoints;    // points (from 1) they named
    bool refHeld = false;               // refCurrent and refDarkOffset hold the reference the map began on
    std::vector<float> refWavelength;   // tenths of a nanometre, of the reference current below
    std::vector<float> refCurrent;      // A, the reference current the map began on
    float refDarkOffset = 0;            // A, the reference dark offset
    std::vector<float> refCurrentSd;    // A, spreads of refCurrent's readings; empty when not kept
    float refDarkOffsetSd = NAN;        // A, spread of the reference dark offset's readings
    std::vector<std::string> refFaultText;  // one plain sentence per fault of the reference scan
    std::string sampleId;               // who and what: the panel's SAMPLE_ID, OPERATOR_NAME, NOTES
    std::string operatorName;
    std::string notes;
    std::vector<std::array<int, 2>> positions;  // X, Y the map visits, in order (microsteps)
    std::vector<MapRecordBlock> blocks;
    // Checks of the lamp's drift, in order ("drift": objects of "time" (calendar seconds on the
    // program clock), "after_position" and "ratio"); written only when there is one.
    std::vector<DriftCheck> drift;
    std::string refUSha256;             // SHA-256 of the reference table's uncertainty file, "" without one
    // Name (in the record's folder) of the entries file holding further blocks and drift checks,
    // one JSON line each, appended while the map runs ("entries_file"); "" when the record holds
    // them all. Reading the record takes them into blocks and drift.
    std::string entriesFile;
};

// NAME.json for a map file NAME.
std::string maprecord_path(const std::string &mapPath);

// The record as JSON text (two-space indented, fields in the order above, ending in a newline).
std::string maprecord_encode(const MapRecordDoc &d);
// Parses JSON text into *d. Fields that are missing keep their defaults; a field of the wrong type
// or text that is not JSON fails. Returns true, or false with *err saying what is wrong (*d then
// holds what was taken before the fault and must not be used).
bool maprecord_decode(const std::string &text, MapRecordDoc *d, std::string *err);

// Writes the record beside mapPath atomically: NAME.json.tmp is written, flushed to the disk and
// renamed over NAME.json, so a reader (or a crash) sees either the old or the new record whole.
// Returns 0, or -1 with *err naming the file and the system's reason (the old record stays).
int maprecord_write(const std::string &mapPath, const MapRecordDoc &d, std::string *err);
// Reads the record at jsonPath. Returns 0, or -1 with *err (cannot be read, or not a record).
int maprecord_read(const std::string &jsonPath, MapRecordDoc *d, std::string *err);

// The entries file beside a map file (NAME.jsonl for NAME): a map of many positions appends a line
// per block with faults and per drift check there instead of rewriting a record that grows with
// them, so each costs one short write and sync however many came before. A line is
// {"block": {…}} or {"drift": {…}}, with the fields of the record's own lists; a last line without
// its newline (cut by a crash) is not read.
std::string maprecord_entries_path(const std::string &mapPath);
// Writes the entries file beside mapPath whole (atomically, as the record) with d's blocks and
// drift checks. Returns 0, or -1 with *err.
int maprecord_entries_rewrite(const std::string &mapPath, const MapRecordDoc &d, std::string *err);
// Appends one line to the entries file beside mapPath and syncs it. Returns 0, or -1 with *err.
int maprecord_append_block(const std::string &mapPath, const MapRecordBlock &b, std::string *err);
int maprecord_append_drift(const std::string &mapPath, const DriftCheck &c, std::string *err);
// Reads the entries file at path into d's blocks and drift (appended). Returns 0, or -1 with *err.
int maprecord_entries_read(const std::string &path, MapRecordDoc *d, std::string *err);

// Calendar time t as local ISO 8601 with the zone offset, e.g. "2026-12-10T11:20:03+01:00".
std::string iso8601_local(long long t);
