// Map file summary and salvage for the tools.
#include "formats/mapsummary.h"

#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "formats/mapdata.h"
#include "formats/mapwrite.h"
#include "formats/safefile.h"
#include "platform/core/printf_check.h"


namespace {

// Formats one piece of the summary into a 1200-byte line and appends it to *out. vsnprintf cuts a
// longer result short instead of overrunning, so a very long path can lose the end of its line.
void add(std::string *out, const char *fmt, ...) VRIM_PRINTF(2, 3);
void add(std::string *out, const char *fmt, ...) {
    char line[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    out->append(line);
}

// Column names indexed by the MAPCOL_ values, in the same order as the values gathered per record
// in mapsummary_read. They are used for the "not a number" line.
const char *const kColumn[MAPCOL_COUNT] = {"wavelength", "reference current", "sample current", "reference QE",
                                           "sample QE"};

}  // namespace

// Clears *s first so nothing from an earlier summary survives. It then counts over every block the
// load produced, even when loading stopped early, and looks for the record beside the file. Only
// st and the byte count decide the return.
int mapsummary_read(const std::string &path, MapSummary *s) {
    *s = MapSummary{};
    s->path = path;
    std::error_code fec;
    // When the path is missing, or exists itself fails, this test lets the path through and
    // mapfile_load reports the problem.
    if (std::filesystem::exists(path, fec) && !std::filesystem::is_regular_file(path, fec)) {
        // A device may never end and a folder holds no blocks: neither is read as a map.
        s->file.stop = MAPREAD_IO;
        s->file.why = path + " is not a regular file";
        return 1;
    }
    int st = mapfile_load(path.c_str(), &s->file);
    for (const MapBlock &b : s->file.blocks) {
        for (const MapRecord &r : b.rec) {
            // Same order as kColumn, so nan[c] and kColumn[c] name the same column.
            const float v[MAPCOL_COUNT] = {r.wl, r.refCur, r.sampleCur, r.refQe, r.sampleQe};
            for (int c = 0; c < MAPCOL_COUNT; c++)
                if (std::isnan(v[c])) s->nan[c]++;
            // A point without a measured QE is counted as no data, outside the QE range.
            if (!maprecord_has_qe(r)) {
                s->noQe++;
                continue;
            }
            {
                // qeSeen makes the first measured QE seed both ends: sample QEs 0.4, 0.7, 0.2
                // leave the range 0.2 .. 0.7.
                if (!s->qeSeen || r.sampleQe < s->qeMin) s->qeMin = r.sampleQe;
                if (!s->qeSeen || r.sampleQe > s->qeMax) s->qeMax = r.sampleQe;
                s->qeSeen = true;
            }
        }
    }
    s->recordPath = maprecord_path(path);
    std::error_code ec;
    // An error from exists leaves false here, so an unreachable record is reported as absent.
    // maprecord_read is tried only when the record exists.
    s->recordPresent = std::filesystem::exists(s->recordPath, ec);
    if (s->recordPresent) s->recordRead = maprecord_read(s->recordPath, &s->record, &s->recordErr) == 0;
    // An empty file can end cleanly with no block, so it needs its own test to give 1.
    if (st != MAPREAD_END || s->file.fileBytes == 0) return 1;
    return 0;
}

// A block with at most this many fault texts lists them all even in the short summary.
const size_t kFaultLinesWhole = 3;

std::string mapsummary_text(const MapSummary &s, bool verbose) { return mapsummary_text(s, verbose, false); }

// Builds the text through add in a fixed order: file facts, then positions and counts (only when
// there is a block), then the record, and the stopped line last. An unreadable or empty file
// returns at once with one error line.
std::string mapsummary_text(const MapSummary &s, bool verbose, bool allFaults) {
    std::string out;
    const MapBlocks &f = s.file;
    if (f.stop == MAPREAD_IO) {
        add(&out, "error: %s\n", f.why.c_str());
        return out;
    }
    if (f.fileBytes == 0) {
        add(&out, "error: %s is empty: no block\n", s.path.c_str());
        return out;
    }
    add(&out, "file: %s\n", s.path.c_str());
    if (!f.blocks.empty()) {
        const MapBlock &first = f.blocks.front();
        add(&out, "version: %d\n", (int)first.hdr.version);
        add(&out, "points: %zu\n", first.rec.size());
        for (const MapBlock &b : f.blocks) {
            // Only the first block that differs from the first one is named; the break keeps this
            // to one note.
            if (b.hdr.version != first.hdr.version || b.rec.size() != first.rec.size()) {
                add(&out, "note: blocks differ in version or points (block %d: version %d, %zu points)\n",
                    (int)b.hdr.index, (int)b.hdr.version, b.rec.size());
                break;
            }
        }
    }
    add(&out, "blocks: %zu\n", f.blocks.size());
    if (!f.blocks.empty()) {
        add(&out, "positions:\n");
        for (const MapBlock &b : f.blocks) {
            // Only version 3 headers carry the requested position, so other versions show just the
            // position that was read.
            if (b.hdr.version == 3)
                add(&out, "  %d requested %d %d read %d %d\n", (int)b.hdr.index, (int)b.hdr.xReq, (int)b.hdr.yReq,
                    (int)b.hdr.xRead, (int)b.hdr.yRead);
            else
                add(&out, "  %d read %d %d\n", (int)b.hdr.index, (int)b.hdr.xRead, (int)b.hdr.yRead);
        }
        if (s.qeSeen)
            add(&out, "QE range: %g .. %g\n", (double)s.qeMin, (double)s.qeMax);
        else
            add(&out, "QE range: none\n");
        if (s.noQe > 0)
            add(&out, "no data: %lld point%s without a measured QE (no sample reading, or no reference light)\n",
                s.noQe, s.noQe == 1 ? "" : "s");
        add(&out, "not a number:");
        // The first column gets no comma. After the label this gives, for example, " wavelength 0,
        // reference current 2, sample current 0, reference QE 0, sample QE 1".
        for (int c = 0; c < MAPCOL_COUNT; c++) add(&out, "%s %s %lld", c ? "," : "", kColumn[c], s.nan[c]);
        add(&out, "\n");
        if (verbose) {
            add(&out, "mean QE per block:\n");
            for (const MapBlock &b : f.blocks) {
                double sum = 0;
                long long n = 0;
                // Uses the same maprecord_has_qe test as the QE range. A block with QEs 0.5 and
                // 0.7 and one point without a QE has mean 0.6, and a block with no measured QE
                // prints none instead of dividing by zero.
                for (const MapRecord &r : b.rec)
                    if (maprecord_has_qe(r)) sum += r.sampleQe, n++;
                if (n > 0)
                    add(&out, "  %d %g\n", (int)b.hdr.index, sum / (double)n);
                else
                    add(&out, "  %d none\n", (int)b.hdr.index);
            }
        }
    }
    if (!s.recordPresent) {
        add(&out, "record: none (%s not found)\n", s.recordPath.c_str());
    } else if (!s.recordRead) {
        add(&out, "record: %s cannot be read: %s\n", s.recordPath.c_str(), s.recordErr.c_str());
    } else {
        const MapRecordDoc &d = s.record;
        int faulty = 0;
        // A block counts as faulty when its fault count is above zero, whether or not it has fault
        // texts.
        for (const MapRecordBlock &b : d.blocks)
            if (b.faults > 0) faulty++;
        add(&out, "record: %s\n", s.recordPath.c_str());
        add(&out, "state: %s\n", d.state.empty() ? "(none)" : d.state.c_str());
        // A record with an entries file (a uniformity map's) lists only the blocks that had faults.
        if (d.entriesFile.empty())
            add(&out, "record blocks: %zu of %zu positions, %d with faults\n", d.blocks.size(), d.positions.size(), faulty);
        else
            add(&out, "record blocks: %d with faults, %zu drift checks (entries in %s)\n", faulty, d.drift.size(),
                d.entriesFile.c_str());
        for (const MapRecordBlock &b : d.blocks) {
            if (b.faults <= 0) continue;
            add(&out, "  block %d: %d fault%s\n", b.index, b.faults, b.faults == 1 ? "" : "s");
            // With five texts and allFaults false, the block shows its first text and "4 more". A
            // block with a positive count but no texts shows only the count line.
            if (allFaults || b.faultText.size() <= kFaultLinesWhole) {
                for (const std::string &t : b.faultText) add(&out, "    %s\n", t.c_str());
            } else if (!b.faultText.empty()) {
                // A fault that repeats through a block (a dead instrument) writes one text per
                // reading; the first says what went wrong, the count says how long it lasted.
                add(&out, "    first: %s (%zu more; --faults lists them)\n", b.faultText.front().c_str(),
                    b.faultText.size() - 1);
            }
        }
        // Skipped for records with an entries file, which list only faulty blocks and so would not
        // match the file's block count.
        if (d.entriesFile.empty() && d.blocks.size() != f.blocks.size())
            add(&out, "note: the record lists %zu blocks, the file holds %zu whole blocks\n", d.blocks.size(),
                f.blocks.size());
    }
    // wholeBytes is where the whole blocks end and fileBytes is the file's size, so their
    // difference is the damaged tail.
    if (f.stop != MAPREAD_END)
        add(&out, "stopped: %s; the %zu whole block%s before it take %zu of %zu bytes\n", f.why.c_str(),
            f.blocks.size(), f.blocks.size() == 1 ? "" : "s", f.wholeBytes, f.fileBytes);
    return out;
}

// Every refusal returns before outPath is touched. The source is reopened, and its first
// wholeBytes bytes are read and parsed again. Only when they still give the same number of whole
// blocks are they handed to mapwrite_whole_file.
int mapsummary_salvage(const MapSummary &s, const std::string &outPath, std::string *msg) {
    char line[1200];
    if (s.file.stop == MAPREAD_IO) {
        *msg = s.file.why;
        return -1;
    }
    if (s.file.blocks.empty() || s.file.wholeBytes == 0) {
        snprintf(line, sizeof line, "%s holds no whole block; nothing was written", s.path.c_str());
        *msg = line;
        return -1;
    }
    std::error_code ec;
    // equivalent is only asked when outPath exists. With an error code it gives false on failure,
    // so a comparison that fails lets the salvage go on.
    if (std::filesystem::exists(outPath, ec) && std::filesystem::equivalent(outPath, s.path, ec)) {
        snprintf(line, sizeof line, "%s is the file being salvaged; choose another output", outPath.c_str());
        *msg = line;
        return -1;
    }
    // Copied byte for byte from the source, which must still hold what was read.
    int openErr = 0;
    FILE *in = safefile_fopen(s.path.c_str(), "rb", &openErr);
    if (!in) {
        snprintf(line, sizeof line, "cannot open %s: %s", s.path.c_str(), safefile_strerror(openErr));
        *msg = line;
        return -1;
    }
    std::vector<unsigned char> data(s.file.wholeBytes);
    // A short read means the source has shrunk below the whole blocks found when it was read.
    size_t got = fread(data.data(), 1, data.size(), in);
    fclose(in);
    if (got != data.size()) {
        snprintf(line, sizeof line, "%s now holds only %zu of the %zu bytes of its whole blocks; nothing was written",
                 s.path.c_str(), got, data.size());
        *msg = line;
        return -1;
    }
    MapBlocks check;
    // The bytes must parse to their end with the same block count; a source rewritten in between
    // with other content fails one of these.
    if (mapfile_read_blocks(data.data(), data.size(), &check) != MAPREAD_END || check.blocks.size() != s.file.blocks.size()) {
        snprintf(line, sizeof line, "%s changed since it was read; nothing was written", s.path.c_str());
        *msg = line;
        return -1;
    }
    int err = mapwrite_whole_file(outPath.c_str(), data.data(), data.size());
    if (err) {
        snprintf(line, sizeof line, "writing %s failed: %s; nothing was written", outPath.c_str(), safefile_strerror(err));
        *msg = line;
        return -1;
    }
    snprintf(line, sizeof line, "%zu whole block%s (%zu bytes) written to %s", s.file.blocks.size(),
             s.file.blocks.size() == 1 ? "" : "s", s.file.wholeBytes, outPath.c_str());
    *msg = line;
    return 0;
}
