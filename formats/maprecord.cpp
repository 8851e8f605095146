// Map record: JSON through nlohmann::json (ordered, so the file reads in a fixed order) and the
// atomic rewrite.
#include "formats/maprecord.h"
#include "formats/safefile.h"

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

using ojson = nlohmann::ordered_json;

// The record's name is the map's whole file name with .json appended, e.g. scan.map gives
// scan.map.json.
std::string maprecord_path(const std::string &mapPath) { return mapPath + ".json"; }

namespace {
// Keys are written in a fixed order, and run is added only when it is non-empty. The full record
// and each entries line both use this, so block_of must accept exactly this shape.
ojson block_json(const MapRecordBlock &b) {
    ojson o;
    o["index"] = b.index;
    o["requested"] = {b.requested[0], b.requested[1]};
    // An axis that was not read back is null: the requested position would pass for a reading.
    ojson rb = ojson::array();
    for (int a = 0; a < 2; a++) rb.push_back(b.readBackKnown[(size_t)a] ? ojson(b.readBack[(size_t)a]) : ojson(nullptr));
    o["read_back"] = rb;
    o["time"] = b.time;
    o["faults"] = b.faults;
    o["fault_text"] = b.faultText;
    if (!b.run.empty()) o["run"] = b.run;
    return o;
}

// A NaN ratio is written by the library as null, and drift_of reads a null ratio back as NaN.
ojson drift_json(const DriftCheck &c) {
    return {{"time", c.time}, {"after_position", c.afterPosition}, {"ratio", c.ratio}};
}
}  // namespace

// ordered_json keeps keys in insertion order. reference.uncertainty_sha256 is set after blocks, so
// it lands last inside reference while reference keeps its place near the top. stopped_by,
// fault_texts, the held reference arrays, drift and entries_file are written only when present,
// and maprecord_decode treats every key as optional.
std::string maprecord_encode(const MapRecordDoc &d) {
    ojson j;
    j["program"] = d.program;
    j["version"] = d.version;
    j["started"] = d.started;
    j["updated"] = d.updated;
    j["state"] = d.state;
    if (!d.stoppedBy.empty()) j["stopped_by"] = d.stoppedBy;
    j["sample_id"] = d.sampleId;
    j["operator"] = d.operatorName;
    j["notes"] = d.notes;
    ojson s = ojson::object();
    // A setting name given twice keeps its first position but takes the last value.
    for (const auto &kv : d.settings) s[kv.first] = kv.second;
    j["settings"] = s;
    j["reference"] = {{"table", d.refTable}, {"sha256", d.refSha256}, {"points", d.refPoints}, {"scanned", d.refScanned}};
    j["reference"]["faults"] = d.refFaults;
    j["reference"]["fault_points"] = d.refFaultPoints;
    if (!d.refFaultText.empty()) j["reference"]["fault_texts"] = d.refFaultText;
    if (d.refHeld) {
        // What a resume after a restart measures against when the map has no block yet.
        ojson wl = ojson::array(), cur = ojson::array();
        for (float v : d.refWavelength) wl.push_back(v);
        // A non-finite current is written as an explicit null, which float_or_nan in decode turns
        // back into NaN.
        for (float v : d.refCurrent) cur.push_back(std::isfinite(v) ? ojson(v) : ojson(nullptr));
        j["reference"]["wavelength"] = wl;
        j["reference"]["current_A"] = cur;
        j["reference"]["dark_offset_A"] = std::isfinite(d.refDarkOffset) ? ojson(d.refDarkOffset) : ojson(nullptr);
        // Spreads are written only when there is one per current, the same count check that decode
        // enforces.
        if (d.refCurrentSd.size() == d.refCurrent.size()) {
            ojson sd = ojson::array();
            for (float v : d.refCurrentSd) sd.push_back(std::isfinite(v) ? ojson(v) : ojson(nullptr));
            j["reference"]["current_sd_A"] = sd;
            j["reference"]["dark_offset_sd_A"] =
                std::isfinite(d.refDarkOffsetSd) ? ojson(d.refDarkOffsetSd) : ojson(nullptr);
        }
    }
    ojson pos = ojson::array();
    for (const auto &p : d.positions) pos.push_back({p[0], p[1]});
    j["positions"] = pos;
    ojson blocks = ojson::array();
    for (const MapRecordBlock &b : d.blocks) blocks.push_back(block_json(b));
    j["blocks"] = blocks;
    if (!d.refUSha256.empty()) j["reference"]["uncertainty_sha256"] = d.refUSha256;
    if (!d.drift.empty()) {
        ojson dr = ojson::array();
        for (const DriftCheck &c : d.drift) dr.push_back(drift_json(c));
        j["drift"] = dr;
    }
    if (!d.entriesFile.empty()) j["entries_file"] = d.entriesFile;
    // Invalid UTF-8 in a path or a reply quoted in a fault must not make the record unwritable.
    return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

namespace {

// A count, an index or a position: a whole JSON number within int's range. nlohmann's own
// conversion casts whatever number it finds (1e300, 2.5, 2^40) without a word, and a damaged or
// edited record must be refused rather than read as another number.
int int_of(const ojson &v, const char *what) {
    // Unsigned values above INT_MAX and signed values outside int fall through to "out of range".
    // Floats and non-numbers, e.g. 2.5, 3.0 or "3", are "not a whole number".
    if (v.is_number_unsigned()) {
        std::uint64_t u = v.get<std::uint64_t>();
        if (u <= (std::uint64_t)INT_MAX) return (int)u;
    } else if (v.is_number_integer()) {
        std::int64_t i = v.get<std::int64_t>();
        if (i >= INT_MIN && i <= INT_MAX) return (int)i;
    } else {
        throw std::runtime_error(std::string(what) + " is not a whole number");
    }
    throw std::runtime_error(std::string(what) + " is out of range");
}

// A current, a spread or a wavelength kept as float: a JSON number within float's range.
float float_of(const ojson &v, const char *what) {
    // Infinite values and magnitudes above FLT_MAX are rejected before the narrowing cast, e.g.
    // 1e39 fails.
    if (!v.is_number()) throw std::runtime_error(std::string(what) + " is not a number");
    double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) throw std::runtime_error(std::string(what) + " is out of range");
    return (float)d;
}

// A float that may be null (not measured): not a number then.
float float_or_nan(const ojson &v, const char *what) { return v.is_null() ? NAN : float_of(v, what); }

// Exactly two elements are required, each a whole number in int's range. Used for requested
// positions and for the positions list.
std::array<int, 2> pair_of(const ojson &v) {
    if (!v.is_array() || v.size() != 2) throw std::runtime_error("a position is not a pair [X, Y]");
    return {int_of(v.at(0), "a position's X"), int_of(v.at(1), "a position's Y")};
}

// A read-back pair whose axes may be null (not read).
void read_back_of(const ojson &v, MapRecordBlock *b) {
    // An axis is known only when it is not null. An unknown axis stores 0 so the pair stays
    // defined, and readBackKnown tells whether that 0 was read.
    if (!v.is_array() || v.size() != 2) throw std::runtime_error("a position is not a pair [X, Y]");
    for (size_t a = 0; a < 2; a++) {
        b->readBackKnown[a] = !v.at(a).is_null();
        b->readBack[a] = b->readBackKnown[a] ? int_of(v.at(a), "a read-back") : 0;
    }
}

// Only index is required, since at throws when it is absent; every other key keeps
// MapRecordBlock's default. A wrong type, e.g. a numeric time, throws from get and fails the whole
// decode or entries line.
MapRecordBlock block_of(const ojson &o) {
    MapRecordBlock b;
    b.index = int_of(o.at("index"), "a block's index");
    if (o.contains("requested")) b.requested = pair_of(o["requested"]);
    if (o.contains("read_back")) read_back_of(o["read_back"], &b);
    if (o.contains("time")) b.time = o["time"].get<std::string>();
    if (o.contains("faults")) b.faults = int_of(o["faults"], "a block's fault count");
    if (o.contains("fault_text")) b.faultText = o["fault_text"].get<std::vector<std::string>>();
    if (o.contains("run")) b.run = o["run"].get<std::string>();
    return b;
}

// All three keys are required. time is taken as any JSON number, with no range check.
DriftCheck drift_of(const ojson &o) {
    DriftCheck c;
    c.time = o.at("time").get<double>();
    c.afterPosition = int_of(o.at("after_position"), "a drift check's position");
    // A check whose reading failed has no ratio (null): it is kept as not a number.
    c.ratio = o.at("ratio").is_null() ? NAN : o.at("ratio").get<double>();
    return c;
}

// Writes text to f, syncs it to the disk and closes f. Returns 0, or the errno of the step that
// failed (f is closed either way).
int write_synced_and_close(FILE *f, const std::string &text) {
    // fflush moves stdio's buffer into the file before the sync. errno is captured straight after,
    // so a failed write or flush reports its own error.
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size() && fflush(f) == 0;
    int e = errno;
#ifdef _WIN32
    // The data is pushed to the disk only when the write and flush succeeded.
    if (ok) ok = _commit(_fileno(f)) == 0;
#else
    if (ok) ok = fsync(fileno(f)) == 0;
#endif
    if (!ok) e = errno;
    // fclose always runs, but its error replaces e only when every earlier step succeeded, so the
    // first failure's errno is the one returned.
    if (fclose(f) != 0 && ok) {
        ok = false;
        e = errno;
    }
    // A failure that left errno at 0 is reported as EIO, so a failed write never returns 0.
    return ok ? 0 : (e ? e : EIO);
}

// Writes text to path.tmp, syncs it and renames it over path.
int write_atomic(const std::string &path, const std::string &text, std::string *err) {
    // A crash during the write leaves only path.tmp behind, and path keeps its previous complete
    // content. The temporary is removed when the write or the rename fails.
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) {
        if (err) *err = "cannot write " + tmp + ": " + strerror(errno);
        return -1;
    }
    int e = write_synced_and_close(f, text);
    if (e != 0) {
        remove(tmp.c_str());
        if (err) *err = "writing " + tmp + " failed: " + strerror(e);
        return -1;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);  // replaces the old file in one step, on Windows too
    if (ec) {
        remove(tmp.c_str());
        if (err) *err = "cannot rename " + tmp + " to " + path + ": " + ec.message();
        return -1;
    }
    return 0;
}

// Dumping with indent -1 keeps each entry on one line. Each line is synced before the call
// returns, so a crash can cut at most the line being written, and maprecord_entries_read skips
// such a line.
int append_line(const std::string &mapPath, const ojson &line, std::string *err) {
    std::string path = maprecord_entries_path(mapPath);
    std::string text = line.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n";
    FILE *f = fopen(path.c_str(), "ab");
    if (!f) {
        if (err) *err = "cannot append to " + path + ": " + strerror(errno);
        return -1;
    }
    int e = write_synced_and_close(f, text);
    if (e != 0) {
        if (err) *err = "appending to " + path + " failed: " + strerror(e);
        return -1;
    }
    return 0;
}

}  // namespace

// *d is reset before it is filled, so keys absent from the JSON keep MapRecordDoc's defaults. Any
// parse error, wrong type or range failure from the helpers is caught, reported in err and
// returned as false, leaving *d partly filled.
bool maprecord_decode(const std::string &text, MapRecordDoc *d, std::string *err) {
    try {
        ojson j = ojson::parse(text);
        if (!j.is_object()) throw std::runtime_error("the record is not a JSON object");
        *d = MapRecordDoc{};
        if (j.contains("program")) d->program = j["program"].get<std::string>();
        if (j.contains("version")) d->version = j["version"].get<std::string>();
        if (j.contains("started")) d->started = j["started"].get<std::string>();
        if (j.contains("updated")) d->updated = j["updated"].get<std::string>();
        if (j.contains("state")) d->state = j["state"].get<std::string>();
        if (j.contains("stopped_by")) d->stoppedBy = j["stopped_by"].get<std::string>();
        if (j.contains("sample_id")) d->sampleId = j["sample_id"].get<std::string>();
        if (j.contains("operator")) d->operatorName = j["operator"].get<std::string>();
        if (j.contains("notes")) d->notes = j["notes"].get<std::string>();
        if (j.contains("settings")) {
            // Every setting's value must be a number; get<double> throws on anything else.
            for (auto it = j["settings"].begin(); it != j["settings"].end(); ++it)
                d->settings.emplace_back(it.key(), it.value().get<double>());
        }
        if (j.contains("reference")) {
            const ojson &r = j["reference"];
            if (r.contains("table")) d->refTable = r["table"].get<std::string>();
            if (r.contains("sha256")) d->refSha256 = r["sha256"].get<std::string>();
            if (r.contains("points")) d->refPoints = int_of(r["points"], "the reference's points");
            if (r.contains("scanned")) d->refScanned = r["scanned"].get<std::string>();
            if (r.contains("faults")) d->refFaults = int_of(r["faults"], "the reference's fault count");
            if (r.contains("fault_points")) {
                if (!r["fault_points"].is_array()) throw std::runtime_error("the reference's fault points are not a list");
                for (const ojson &v : r["fault_points"]) d->refFaultPoints.push_back(int_of(v, "a reference fault point"));
            }
            if (r.contains("fault_texts")) d->refFaultText = r["fault_texts"].get<std::vector<std::string>>();
            // Held reference data is taken only when wavelength and current_A are both present.
            // Their counts must match, and refHeld marks the data as present.
            if (r.contains("current_A") && r.contains("wavelength")) {
                for (const ojson &v : r["wavelength"]) d->refWavelength.push_back(float_of(v, "a reference wavelength"));
                for (const ojson &v : r["current_A"]) d->refCurrent.push_back(float_or_nan(v, "a reference current"));
                if (d->refWavelength.size() != d->refCurrent.size())
                    throw std::runtime_error("the reference's wavelengths and currents differ in number");
                d->refHeld = true;
                if (r.contains("dark_offset_A"))
                    d->refDarkOffset = float_or_nan(r["dark_offset_A"], "the reference's dark offset");
                if (r.contains("current_sd_A")) {
                    for (const ojson &v : r["current_sd_A"])
                        d->refCurrentSd.push_back(float_or_nan(v, "a reference current's spread"));
                    if (d->refCurrentSd.size() != d->refCurrent.size())
                        throw std::runtime_error("the reference's currents and their spreads differ in number");
                    // A null dark-offset spread keeps the field's default.
                    if (r.contains("dark_offset_sd_A") && !r["dark_offset_sd_A"].is_null())
                        d->refDarkOffsetSd = float_of(r["dark_offset_sd_A"], "the reference's dark offset spread");
                }
            }
            if (r.contains("uncertainty_sha256")) d->refUSha256 = r["uncertainty_sha256"].get<std::string>();
        }
        if (j.contains("positions"))
            for (const ojson &p : j["positions"]) d->positions.push_back(pair_of(p));
        if (j.contains("blocks"))
            for (const ojson &o : j["blocks"]) d->blocks.push_back(block_of(o));
        if (j.contains("drift"))
            for (const ojson &o : j["drift"]) d->drift.push_back(drift_of(o));
        if (j.contains("entries_file")) d->entriesFile = j["entries_file"].get<std::string>();
        return true;
    } catch (const std::exception &e) {
        if (err) *err = e.what();
        return false;
    }
}

// The whole record is rewritten through the temporary file and the rename, so the file on disk
// holds either the old record or the new one, never a partial one.
int maprecord_write(const std::string &mapPath, const MapRecordDoc &d, std::string *err) {
    return write_atomic(maprecord_path(mapPath), maprecord_encode(d), err);
}

// Entries sit beside the map with .jsonl appended, e.g. scan.map.jsonl.
std::string maprecord_entries_path(const std::string &mapPath) { return mapPath + ".jsonl"; }

// Rebuilds the entries file from d: all block lines first, then all drift lines, replaced in one
// step. Reading it back gives the same blocks and checks, but any interleaving of blocks and
// checks in an appended file is not kept.
int maprecord_entries_rewrite(const std::string &mapPath, const MapRecordDoc &d, std::string *err) {
    std::string text;
    for (const MapRecordBlock &b : d.blocks)
        text += ojson{{"block", block_json(b)}}.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n";
    for (const DriftCheck &c : d.drift)
        text += ojson{{"drift", drift_json(c)}}.dump(-1, ' ', false, ojson::error_handler_t::replace) + "\n";
    return write_atomic(maprecord_entries_path(mapPath), text, err);
}

// The reader gives blocks in line order, so the order of appends is the order of d.blocks.
int maprecord_append_block(const std::string &mapPath, const MapRecordBlock &b, std::string *err) {
    return append_line(mapPath, ojson{{"block", block_json(b)}}, err);
}

int maprecord_append_drift(const std::string &mapPath, const DriftCheck &c, std::string *err) {
    return append_line(mapPath, ojson{{"drift", drift_json(c)}}, err);
}

// d is not cleared, so blocks and checks are appended after those maprecord_decode took from the
// record itself. Blank lines are skipped but still counted, so an error names the line as a text
// editor numbers it.
int maprecord_entries_read(const std::string &path, MapRecordDoc *d, std::string *err) {
    int openErr = 0;
    FILE *f = safefile_fopen(path.c_str(), "rb", &openErr);
    if (!f) {
        if (err) *err = "cannot open " + path + ": " + safefile_strerror(openErr);
        return -1;
    }
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        if (err) *err = "reading " + path + " failed";
        return -1;
    }
    size_t at = 0;
    int line = 0;
    // A last line without its newline was cut while it was written: its block or check is not
    // taken, as if the crash had come just before it.
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        line++;
        if (nl == at) continue;
        try {
            // Only the bytes between at and nl are parsed, without the newline itself.
            ojson o = ojson::parse(text.begin() + (long)at, text.begin() + (long)nl);
            if (o.contains("block"))
                d->blocks.push_back(block_of(o["block"]));
            else if (o.contains("drift"))
                d->drift.push_back(drift_of(o["drift"]));
            else
                throw std::runtime_error("neither a block nor a drift check");
        } catch (const std::exception &e) {
            // The first bad line stops the read with -1, and the entries before it stay appended
            // to d.
            if (err) *err = path + " line " + std::to_string(line) + ": " + e.what();
            return -1;
        }
    }
    return 0;
}

int maprecord_read(const std::string &jsonPath, MapRecordDoc *d, std::string *err) {
    int openErr = 0;
    FILE *f = safefile_fopen(jsonPath.c_str(), "rb", &openErr);
    if (!f) {
        if (err) *err = "cannot open " + jsonPath + ": " + safefile_strerror(openErr);
        return -1;
    }
    std::string text;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, got);
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        if (err) *err = "reading " + jsonPath + " failed";
        return -1;
    }
    std::string why;
    // Decoding replaces *d entirely, so the entries below are added to a fresh document.
    if (!maprecord_decode(text, d, &why)) {
        if (err) *err = jsonPath + " is not a map record: " + why;
        return -1;
    }
    if (!d->entriesFile.empty()) {
        // Only a plain name is taken: the record never points outside its own folder.
        if (d->entriesFile.find('/') != std::string::npos || d->entriesFile.find('\\') != std::string::npos ||
            d->entriesFile == "." || d->entriesFile == "..") {
            if (err) *err = jsonPath + " is not a map record: its entries file is not a plain name";
            return -1;
        }
        // The entries file is looked up in the record's folder. A record path with no folder uses
        // the bare name, relative to the working directory.
        std::string dir = std::filesystem::path(jsonPath).parent_path().string();
        std::string path = dir.empty() ? d->entriesFile : dir + "/" + d->entriesFile;
        if (maprecord_entries_read(path, d, &why) != 0) {
            if (err) *err = "the entries of " + jsonPath + " cannot be read: " + why;
            return -1;
        }
    }
    return 0;
}

// Formats a Unix time as local date and time with a colon in the zone offset, e.g. +0100 becomes
// +01:00. When the offset text is not exactly five characters, no zone is appended.
std::string iso8601_local(long long t) {
    time_t tt = (time_t)t;
    struct tm lt;
#ifdef _WIN32
    localtime_s(&lt, &tt);
#else
    localtime_r(&tt, &lt);
#endif
    char buf[40];
    strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &lt);
    // %z gives +hhmm; ISO 8601 as most readers take it wants +hh:mm.
    char z[8];
#ifdef _WIN32
    // The Windows C library's %z names the zone instead; the offset is computed here.
    struct tm gt;
    gmtime_s(&gt, &tt);
    gt.tm_isdst = 0;
    // mktime reads the UTC breakdown as local standard time, so the difference is the standard
    // offset east of UTC, and an hour is added in daylight saving. E.g. UTC+1 in summer: difftime
    // gives 3600, plus 3600 gives 7200, written +0200.
    long off = (long)difftime(tt, mktime(&gt)) + (lt.tm_isdst > 0 ? 3600 : 0);
    long aoff = off < 0 ? -off : off;
    // Hours are reduced modulo 100 and minutes modulo 60, so the text is always five characters
    // and fits in z.
    snprintf(z, sizeof z, "%c%02ld%02ld", off < 0 ? '-' : '+', (aoff / 3600) % 100, (aoff / 60) % 60);
#else
    strftime(z, sizeof z, "%z", &lt);
#endif
    std::string s = buf;
    // Only a five-character offset such as +0530 is split into +05:30.
    if (strlen(z) == 5) {
        s += std::string(z, 3) + ":" + std::string(z + 3, 2);
    }
    return s;
}
