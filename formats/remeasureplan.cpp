/*
 * Decides, for each position a map's record lists, whether the new file copies an old block or
 * measures the position again. remeasure_plan builds one step per position, then ties each old
 * block to its step by header index. It then clears the steps that are marked, faulty or unlisted,
 * and counts both kinds for the message. Each refusal leaves *plan as it was, because the plan is
 * copied out only at the end.
 */
#include "formats/remeasureplan.h"

#include <cstdio>

namespace {
// why may be null; returning false lets each refusal be a single return statement.
bool refuse(std::string *why, const std::string &text) {
    if (why) *why = text;
    return false;
}
}  // namespace

bool remeasure_plan(const MapBlocks &file, const MapRecordDoc &rec, const std::vector<int> &marked,
                    const std::string &refSha256, int points, RemeasurePlan *plan, std::string *why) {
    const int n = (int)rec.positions.size();
    if (n == 0) return refuse(why, "Its record lists no positions of a map.");
    // Compared only when both hashes are known, so an empty one on either side is not a mismatch.
    if (!rec.refSha256.empty() && !refSha256.empty() && rec.refSha256 != refSha256)
        return refuse(why, "It was measured with another reference QE table than the one in use; load that table "
                           "first.");
    RemeasurePlan p;
    p.steps.resize((size_t)n);
    for (int i = 0; i < n; i++) {
        p.steps[(size_t)i].index = i + 1;
        p.steps[(size_t)i].xy = rec.positions[(size_t)i];
    }
    char b[300];
    for (size_t k = 0; k < file.blocks.size(); k++) {
        const MapHeader &h = file.blocks[k].hdr;
        if (h.index < 1 || h.index > n) {
            snprintf(b, sizeof b, "Block %zu of the file is position %d, which its record does not list.", k + 1,
                     (int)h.index);
            return refuse(why, b);
        }
        // A later block with the same index overwrites block and entry, so the last block holding
        // a position is the one kept.
        RemeasureStep &st = p.steps[(size_t)h.index - 1];
        // Versions 1 and 2 carry no requested position: only the index ties them to the record.
        if (h.version == 3 && (h.xReq != st.xy[0] || h.yReq != st.xy[1])) {
            snprintf(b, sizeof b, "Block %zu of the file was requested at X %d Y %d, but its record puts position %d "
                     "at X %d Y %d.", k + 1, (int)h.xReq, (int)h.yReq, (int)h.index, st.xy[0], st.xy[1]);
            return refuse(why, b);
        }
        // The record lists the blocks in file order; a block it does not list (yet) has no entry.
        bool listed = k < rec.blocks.size() && rec.blocks[k].index == h.index;
        st.block = (int)k;
        st.entry = listed ? (int)k : -1;
    }
    for (int m : marked) {
        if (m < 1 || m > n) {
            snprintf(b, sizeof b, "Position %d is not a position of this map (1 to %d).", m, n);
            return refuse(why, b);
        }
        // Marking applies whether or not the position has a block.
        p.steps[(size_t)m - 1].block = -1;
    }
    std::string list;
    for (RemeasureStep &st : p.steps) {
        if (st.block >= 0) {
            bool clean = st.entry >= 0 && rec.blocks[(size_t)st.entry].faults == 0;
            if (!clean) st.block = -1;
        }
        // Only copied blocks are checked, since measured positions are written anew with points
        // records.
        if (st.block >= 0 && (int)file.blocks[(size_t)st.block].rec.size() != points) {
            snprintf(b, sizeof b, "Position %d has %zu points in the file; a new measurement has %d.", st.index,
                     file.blocks[(size_t)st.block].rec.size(), points);
            return refuse(why, b);
        }
        if (st.block < 0) {
            st.entry = -1;
            p.measure++;
            // Lists at most 12 indexes: 15 positions to measure give twelve numbers followed by ",
            // …".
            if (p.measure <= 12) list += (list.empty() ? "" : ", ") + std::to_string(st.index);
        } else {
            p.copy++;
        }
    }
    if (p.measure == 0) return refuse(why, "Every position has a block without faults: nothing to measure again.");
    if (p.measure > 12) list += ", …";
    snprintf(b, sizeof b, "%d of %d position%s measured again (%s); %d block%s copied", p.measure, n,
             p.measure == 1 ? " is" : "s are", list.c_str(), p.copy, p.copy == 1 ? " is" : "s are");
    p.message = b;
    *plan = p;
    if (why) why->clear();
    return true;
}

std::string remeasure_new_name(const std::string &path) {
    // "map.dat" gives "map-2.dat". A name that is just ".dat" is not longer than the extension, so
    // it becomes ".dat-2".
    const std::string ext = ".dat";
    if (path.size() > ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
        return path.substr(0, path.size() - ext.size()) + "-2" + ext;
    return path + "-2";
}
