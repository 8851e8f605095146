// Uniformity maps in whole-program sessions on the simulated station: a raster at one wavelength
// (blocks, serpentine order, one dark offset, the monochromator set once, the view equal to the
// file), two wavelengths with dark offsets retaken on time, a refused wavelength, and a map stopped,
// killed and resumed to its end.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/app_run.h"
#include "support/session.h"
#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "formats/mapspread.h"
#include "vrim/procedures/umapplan.h"

namespace {

// The reference detector's row, a reference scan, and the raster's fields.
std::string setup(const UmapRaster &r, const char *wavelengths, int darkEvery, double pointWait) {
    char buf[600];
    snprintf(buf, sizeof buf,
             "idle\ncell 1 1 30000\ncell 2 1 124000\nset DARK_WAIT 0\nset POINT_WAIT %g\n"
             "set UMAP_X_FROM %d\nset UMAP_X_TO %d\nset UMAP_X_STEP %d\n"
             "set UMAP_Y_FROM %d\nset UMAP_Y_TO %d\nset UMAP_Y_STEP %d\nset UMAP_SERPENTINE %d\n"
             "set UMAP_DARK_EVERY %d\nset UMAP_WAVELENGTHS %s\n",
             pointWait, r.xFrom, r.xTo, r.xStep, r.yFrom, r.yTo, r.yStep, r.serpentine ? 1 : 0, darkEvery, wavelengths);
    return buf;
}

// Station log lines after the nth (from 1) that holds `what`.
std::vector<std::string> station_after(const std::string &dir, const std::string &what, int nth) {
    std::vector<std::string> v;
    for (const auto &l : app_lines(app_read_text(dir + "/station.log"))) {
        if (nth > 0) {
            if (l.find(what) != std::string::npos) nth--;
            continue;
        }
        v.push_back(l);
    }
    return v;
}

int count_with(const std::vector<std::string> &v, const std::string &what) {
    int n = 0;
    for (const auto &l : v) n += l.find(what) != std::string::npos;
    return n;
}

// Blocks 1 … n are positions 1 … n of the raster, each with the given wavelengths.
void expect_raster(const MapBlocks &b, const UmapRaster &r, const std::vector<int> &wl, size_t n, bool lit = true) {
    ASSERT_EQ(b.blocks.size(), n);
    for (size_t k = 0; k < n; k++) {
        const MapBlock &blk = b.blocks[k];
        ScanPosition p = umap_position(r, (long long)k);
        EXPECT_EQ(blk.hdr.index, (int)k + 1);
        EXPECT_EQ(blk.hdr.xReq, p.x) << k;
        EXPECT_EQ(blk.hdr.yReq, p.y) << k;
        EXPECT_LE(std::abs(blk.hdr.xRead - p.x), 2) << k;
        EXPECT_LE(std::abs(blk.hdr.yRead - p.y), 2) << k;
        ASSERT_EQ(blk.rec.size(), wl.size());
        for (size_t i = 0; i < wl.size(); i++) {
            EXPECT_EQ(blk.rec[i].wl, (float)wl[i]);
            if (lit) {
                EXPECT_GT(blk.rec[i].sampleQe, 0.0f) << k;
            }
        }
    }
}

}  // namespace

// 12 × 10 at one wavelength: 120 blocks of one record in serpentine order, one dark offset for the
// whole map, the monochromator parked once and then set once, the view the file's values, and a
// record that describes the raster instead of listing its positions.
TEST(Umap, RasterAtOneWavelength) {
    UmapRaster r{200000, 211000, 1000, 150000, 159000, 1000, true};
    // A dark offset a day: however long a busy machine makes the map, it takes only the first.
    AppRun run = session_run(setup(r, "6500", 1440, 0.2) +
                             "press REFERENCE_SCAN\nidle\nfile map.dat\npress UMAP_SCAN\nidle\n"
                             "dump-map view.txt\ndump-controls c.txt\nquit\n");
    MapBlocks b = session_blocks(run.dir + "/map.dat");
    EXPECT_EQ(b.stop, MAPREAD_END) << b.why;
    expect_raster(b, r, {6500}, 120);
    for (const MapBlock &blk : b.blocks) EXPECT_EQ(blk.hdr.length, 60);
    // One dark offset: every block carries the same.
    for (const MapBlock &blk : b.blocks) EXPECT_EQ(blk.hdr.offPos, b.blocks[0].hdr.offPos);
    EXPECT_EQ(session_count(app_read_text(run.dir + "/vrim.log"), "Uniformity map: dark offset"), 1);
    // After the reference scan's park and the map's: 650.0 nm once, nothing else.
    std::vector<std::string> after = station_after(run.dir, "mono wavelength 100.0", 2);
    EXPECT_EQ(count_with(after, "mono wavelength"), 1);
    EXPECT_EQ(count_with(after, "mono wavelength 650.0"), 1);

    // The view: one line per position, its value the block's sample QE.
    std::istringstream view(app_read_text(run.dir + "/view.txt"));
    int idx, x, y, lines = 0;
    double v;
    while (view >> idx >> x >> y >> v) {
        ASSERT_GE(idx, 1);
        ASSERT_LE(idx, 120);
        const MapBlock &blk = b.blocks[(size_t)idx - 1];
        EXPECT_EQ(x, blk.hdr.xRead);
        EXPECT_EQ(y, blk.hdr.yRead);
        EXPECT_NEAR(v, blk.rec[0].sampleQe, 1e-5 * std::fabs(blk.rec[0].sampleQe));
        lines++;
    }
    EXPECT_EQ(lines, 120);

    MapRecordDoc rec = session_record(run.dir);
    EXPECT_EQ(rec.state, "finished");
    EXPECT_TRUE(rec.positions.empty());
    UmapRaster back;
    std::vector<int> wl;
    ASSERT_TRUE(umap_from_record(rec, &back, &wl));
    EXPECT_EQ(back.xTo, r.xTo);
    EXPECT_EQ(back.yStep, r.yStep);
    EXPECT_EQ(wl, std::vector<int>{6500});
    EXPECT_TRUE(session_faults(run.dir).empty());
}

// Two wavelengths, a dark offset every minute: two records per block, the monochromator sent to
// both at every position, and the dark offset retaken as the minutes pass, not at every position.
TEST(Umap, TwoWavelengthsDarkOffsetRetaken) {
    UmapRaster r{200000, 203000, 1000, 150000, 152000, 1000, false};
    AppRun run = session_run(setup(r, "4000, 6500", 1, 5) + "set DRIFT_EVERY 0\n" +
                             "press REFERENCE_SCAN\nidle\nfile map.dat\npress UMAP_SCAN\nidle\nquit\n");
    MapBlocks b = session_blocks(run.dir + "/map.dat");
    expect_raster(b, r, {4000, 6500}, 12);
    std::vector<std::string> after = station_after(run.dir, "mono wavelength 100.0", 2);
    EXPECT_EQ(count_with(after, "mono wavelength 400.0"), 12);
    EXPECT_EQ(count_with(after, "mono wavelength 650.0"), 12);
    // The waits alone take 120 s: at least one dark offset after the first, each a minute or more
    // of program time after the one before, and not one at every position.
    int darks = 0;
    for (const auto &l : session_log_texts(run.dir)) {
        if (l.find("Uniformity map: dark offset") == std::string::npos) continue;
        darks++;
        size_t at = l.find(", ");
        if (darks > 1) {
            ASSERT_NE(at, std::string::npos) << l;
            EXPECT_GE(atof(l.c_str() + at + 2), 60.0) << l;
        }
    }
    EXPECT_GE(darks, 2);
    EXPECT_LE(darks, 6);
    int changes = 0;
    for (size_t k = 1; k < b.blocks.size(); k++) changes += b.blocks[k].hdr.offPos != b.blocks[k - 1].hdr.offPos;
    EXPECT_LE(changes, darks - 1);
}

// A wavelength the reference table does not hold is refused with a message; no file is written.
TEST(Umap, WavelengthNotInTableRefused) {
    UmapRaster r{200000, 201000, 1000, 150000, 150000, 1000, true};
    AppRun run = session_run(setup(r, "4000 6510", 10, 0) + "file map.dat\npress UMAP_SCAN\nidle\nquit\n");
    EXPECT_NE(run.out.find("popup: Uniformity map: 6510 (651.0 nm) is not a wavelength of the reference table"),
              std::string::npos)
        << run.out;
    struct stat st;
    EXPECT_NE(stat((run.dir + "/map.dat").c_str(), &st), 0);
}

// STOP ends the map with whole blocks and a stopped record; the program killed in the middle
// leaves whole blocks too; Resume map goes on from the raster in the record to the last position.
TEST(Umap, StopKillAndResume) {
    UmapRaster r{200000, 205000, 1000, 150000, 154000, 1000, true};
    const std::string fields = setup(r, "6500", 10, 0);
    AppRunOptions o = session_options();
    AppRun stopped = session_run(fields + "press REFERENCE_SCAN\nidle\nfile map.dat\npress UMAP_SCAN\nuntil MAP_VIEW 3 10000\n"
                                          "press STOP\nidle\nquit\n", o);
    MapBlocks sb = session_blocks(stopped.dir + "/map.dat");
    EXPECT_EQ(sb.stop, MAPREAD_END);
    EXPECT_GE(sb.blocks.size(), 3u);
    EXPECT_LT(sb.blocks.size(), 30u);
    EXPECT_EQ(session_record(stopped.dir).state, "stopped");
    EXPECT_NE(app_read_text(stopped.dir + "/vrim.log").find("Uniformity map stopped by the operator"), std::string::npos);

    // Killed once three blocks are on disk.
    AppChild c = app_start(fields + "press REFERENCE_SCAN\nidle\nfile map.dat\npress UMAP_SCAN\nwait 100000\n", o);
    ASSERT_GT(c.pid, 0);
    const std::string dir = c.run.dir, map = dir + "/map.dat";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st;
    while (std::chrono::steady_clock::now() < until && !(stat(map.c_str(), &st) == 0 && st.st_size >= 3 * 60))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(-c.pid, SIGKILL);
    app_wait(c);
    MapBlocks kb = session_blocks(map);
    EXPECT_EQ(kb.stop, MAPREAD_END) << kb.why;
    ASSERT_GE(kb.blocks.size(), 3u);
    ASSERT_LT(kb.blocks.size(), 30u);

    // Resumed with other fields on the panel: the record's raster is what counts.
    o.dir = dir;
    o.files.clear();
    AppRun res = session_run(setup(UmapRaster{0, 1000, 1000, 0, 1000, 1000, false}, "4000", 10, 0) +
                                 "file map.dat\npress RESUME_MAP\nidle\nquit\n", o);
    char want[120];
    snprintf(want, sizeof want, "popup: Resume map: %zu of 30 positions are in the file; the map goes on at position %zu.",
             kb.blocks.size(), kb.blocks.size() + 1);
    EXPECT_NE(res.out.find(want), std::string::npos) << res.out;
    MapBlocks b = session_blocks(map);
    expect_raster(b, r, {6500}, 30);
    for (const MapBlock &blk : b.blocks) {
        EXPECT_EQ(blk.rec[0].refCur, b.blocks[0].rec[0].refCur);
        EXPECT_EQ(blk.rec[0].refQe, b.blocks[0].rec[0].refQe);
    }
    EXPECT_EQ(session_record(dir).state, "finished");
    // The spreads file goes on with the map file: a block per position in the same order, whatever
    // the kill cut between the two writes.
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(mapspread_path(map), &sp), 0) << sp.why;
    ASSERT_EQ(sp.blocks.size(), 30u);
    for (size_t k = 0; k < sp.blocks.size(); k++) EXPECT_EQ(sp.blocks[k].index, (int)k + 1);
    EXPECT_GT(sp.blocks.back().rec[0].time, 0.0);
}

// A raster of 100,000 positions is taken, shown with its count before it starts, and runs
// block by block: stopped after its tenth position, the file holds the raster's first
// positions, and the record still describes the raster in a few hundred bytes instead of listing
// 100,000 positions (it is rewritten only when a block had faults, so a clean block costs the
// file's one write and sync).
TEST(Umap, HundredThousandPositions) {
    UmapRaster r{0, 399 * 500, 500, 0, 249 * 500, 500, true};
    ASSERT_EQ(umap_count(r), 100000);
    AppRun run = session_run(setup(r, "6500", 10, 0) +
                             "idle\ndump-controls before.txt\npress REFERENCE_SCAN\nidle\nfile map.dat\npress UMAP_SCAN\n"
                             "until MAP_VIEW 10 10000\n"
                             "dump-controls during.txt\npress STOP\nidle\nquit\n");
    auto before = app_controls(run.dir + "/before.txt");
    EXPECT_NE(before["STATUS"].find("Uniformity map: 100000 positions (400 × 250) at 1 wavelength, about "),
              std::string::npos)
        << before["STATUS"];
    auto during = app_controls(run.dir + "/during.txt");
    EXPECT_NE(during["STATUS"].find("of 100000"), std::string::npos) << during["STATUS"];
    MapBlocks b = session_blocks(run.dir + "/map.dat");
    ASSERT_GE(b.blocks.size(), 10u);
    expect_raster(b, r, {6500}, b.blocks.size(), false);  // no reference scanned: no QE
    MapRecordDoc rec = session_record(run.dir);
    EXPECT_EQ(rec.state, "stopped");
    EXPECT_TRUE(rec.positions.empty());
    // Only blocks with faults (late answers on a busy machine) have entries.
    for (const MapRecordBlock &blk : rec.blocks) EXPECT_GT(blk.faults, 0) << blk.index;
    EXPECT_LT(app_read_text(run.dir + "/map.dat.json").size(), 2000u + 1000u * rec.blocks.size());
    EXPECT_EQ(session_count(app_read_text(run.dir + "/vrim.log"), "Uniformity map estimate: 100000 positions"), 1);
}
