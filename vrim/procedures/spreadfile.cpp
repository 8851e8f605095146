/*
 * Writes and reads back the spreads file that sits beside a map file, filling it from and
 * restoring it into the global spread arrays (tokoffsd, toksd, tokt). The writing functions share
 * one writer and one encode buffer, so spreadfile_open must come before spreadfile_block or
 * spreadfile_copy_block, and spreadfile_close after them. The check and restore functions load the
 * file separately and do not touch the writer.
 */
#include "vrim/procedures/spreadfile.h"

#include <cerrno>
#include <cmath>

#include "formats/mapspread.h"
#include "formats/mapwrite.h"
#include "vrim/spread.h"
#include "vrim/store.h"

namespace {
// A negative fd means no file is open, and both block writers then return EBADF.
MapWriter gWriter;                  // the open spreads file of the running map
MapSpreadBlock gBlock;              // kept for the run: nothing allocated once grown
std::vector<unsigned char> gBuf;
}  // namespace

int spreadfile_open(const char *mapPath, long long keep) {
    // The writer is reused across runs, so any file a previous run left open is closed before the
    // new one is opened.
    mapwrite_close(&gWriter);
    return mapwrite_open(&gWriter, mapspread_path(mapPath).c_str(), keep);
}

int spreadfile_block(int j, int n, int measured, bool unknown) {
    if (gWriter.fd < 0) return EBADF;
    // The point count is clamped to 0…VRIM_POINTS, so for example n = -3 writes a block with no
    // records.
    if (n < 0) n = 0;
    if (n > VRIM_POINTS) n = VRIM_POINTS;
    gBlock.index = j;
    gBlock.offRefSd = unknown ? NAN : tokoffsd[0];
    gBlock.offPosSd = unknown ? NAN : tokoffsd[j];
    gBlock.rec.resize((size_t)n);
    for (int i = 0; i < n; i++) {
        // Points from `measured` on get NaN spreads and time 0: with n = 5 and measured = 3,
        // points 3 and 4 are unknown.
        bool m = !unknown && i < measured;
        gBlock.rec[(size_t)i] = {unknown ? NAN : toksd[0][i], m ? toksd[j][i] : NAN, m ? tokt[j][i] : 0.0};
    }
    mapspread_encode(gBlock, &gBuf);
    return mapwrite_block(&gWriter, gBuf.data(), gBuf.size(), nullptr);
}

int spreadfile_copy_block(const MapSpreadBlock &b) {
    if (gWriter.fd < 0) return EBADF;
    mapspread_encode(b, &gBuf);
    return mapwrite_block(&gWriter, gBuf.data(), gBuf.size(), nullptr);
}

int spreadfile_close(void) { return mapwrite_close(&gWriter); }

bool spreadfile_resume_check(const char *mapPath, const std::vector<int> &indexes, int points, long long *keepBytes,
                             int *missing, std::string *why) {
    MapSpreads sp;
    int st = mapspread_load(mapspread_path(mapPath), &sp);
    if (st < 0) {
        if (why) *why = "Its spreads file cannot be read: " + sp.why + ".";
        return false;
    }
    size_t keep = 0;
    if (!mapspread_resume_check(sp, indexes, points, &keep, missing, why)) return false;
    *keepBytes = st == 1 ? -1 : (long long)keep;  // no file yet: created new
    return true;
}

void spreadfile_restore_row(const char *mapPath, int j) {
    // Row 0 is the reference, which spreadfile_restore_reference handles, so only rows 1 to
    // VRIM_ROWS-1 are restored here.
    if (j < 1 || j >= VRIM_ROWS) return;
    MapSpreads sp;
    if (mapspread_load(mapspread_path(mapPath), &sp) != 0) return;
    // Only the first block whose index matches j is used.
    for (const MapSpreadBlock &b : sp.blocks) {
        if (b.index != j) continue;
        tokoffsd[j] = b.offPosSd;
        size_t n = b.rec.size() < (size_t)VRIM_POINTS ? b.rec.size() : (size_t)VRIM_POINTS;
        for (size_t i = 0; i < n; i++) {
            toksd[j][i] = b.rec[i].sampleSd;
            tokt[j][i] = b.rec[i].time;
        }
        return;
    }
}

bool spreadfile_restore_reference(const char *mapPath, int firstIndex) {
    // The arrays are cleared before the file is loaded, so every false return leaves them NaN.
    tokoffsd[0] = NAN;
    for (int i = 0; i < VRIM_POINTS; i++) toksd[0][i] = NAN;
    MapSpreads sp;
    if (mapspread_load(mapspread_path(mapPath), &sp) != 0 || sp.blocks.empty()) return false;
    const MapSpreadBlock &b = sp.blocks.front();
    if (b.index != firstIndex) return false;
    tokoffsd[0] = b.offRefSd;
    size_t n = b.rec.size() < (size_t)VRIM_POINTS ? b.rec.size() : (size_t)VRIM_POINTS;
    for (size_t i = 0; i < n; i++) toksd[0][i] = b.rec[i].refSd;
    return true;
}
