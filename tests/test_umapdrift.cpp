// The lamp's drift checks in a uniformity map, in whole-program sessions on the simulated station:
// a dimming lamp seen by checks at the wavelength with the largest reference current, back at the
// first position, listed in the record and warned about on the status line; and a stopped map
// resumed goes on comparing with the first position's value.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "support/app_run.h"
#include "support/session.h"
#include "formats/mapfile.h"
#include "formats/maprecord.h"

namespace {

// A reference scan and a 4 × 3 raster at 400 and 650 nm, a check every third position.
std::string setup(const char *extra) {
    return std::string("idle\ncell 1 1 30000\ncell 2 1 124000\nset DARK_WAIT 0\nset POINT_WAIT 30\n"
                       "set UMAP_X_FROM 200000\nset UMAP_X_TO 203000\nset UMAP_X_STEP 1000\n"
                       "set UMAP_Y_FROM 150000\nset UMAP_Y_TO 152000\nset UMAP_Y_STEP 1000\nset UMAP_SERPENTINE 1\n"
                       "set UMAP_DARK_EVERY 1440\nset UMAP_WAVELENGTHS 4000 6500\n"
                       "set DRIFT_EVERY 3\nset DRIFT_LIMIT 1\npress REFERENCE_SCAN\nidle\n") +
           extra;
}

// The chosen wavelength with the larger reference current, in tenths of a nanometre.
int control_wavelength(const MapBlock &b) {
    const MapRecord &a = b.rec.at(0), &c = b.rec.at(1);
    return (int)(a.refCur >= c.refCur ? a.wl : c.wl);
}

}  // namespace

// The lamp dims by 20 % an hour: four checks after positions 3, 6, 9 and 12, each lower than the
// one before, the later ones beyond the 1 % limit in red on the status line; the map still ends
// whole.
TEST(UmapDrift, DimmingLampSeenByTheChecks) {
    AppRun r = session_run(setup("fault lamp drift -20\nfile map.dat\npress UMAP_SCAN\nidle\ndump-controls c.txt\nquit\n"),
                           session_options(kSessionRefqe8, 180));
    MapBlocks b = session_blocks(r.dir + "/map.dat");
    ASSERT_EQ(b.blocks.size(), 12u) << b.why;
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.drift.size(), 4u);
    for (size_t i = 0; i < rec.drift.size(); i++) {
        EXPECT_EQ(rec.drift[i].afterPosition, 3 * (int)(i + 1));
        EXPECT_LT(rec.drift[i].ratio, i == 0 ? 1.0 : rec.drift[i - 1].ratio) << i;
    }
    EXPECT_GT(rec.drift[0].ratio, 0.97);
    EXPECT_LT(rec.drift[3].ratio, 0.98);

    char start[120];
    snprintf(start, sizeof start, "drift checks every 3 positions at position 1, %.1f nm: start value",
             control_wavelength(b.blocks[0]) / 10.0);
    std::vector<std::string> log = session_log_texts(r.dir);
    EXPECT_TRUE(session_any_with(log, start, " A")) << start;
    EXPECT_TRUE(session_any_with(log, "drift check 4 after position 12: 0.9", "beyond the drift limit"));
    auto c = app_controls(r.dir + "/c.txt");
    EXPECT_NE(session_alert(c).find("Lamp drift 0.9"), std::string::npos) << c["STATUS"];
}

// Stopped after its fourth block and resumed: the record keeps the first check and the resumed
// map's checks follow it, still compared with the first position's value in the file (no jump back
// to 1 after the pause), every check reading the lamp.
TEST(UmapDrift, ResumedMapGoesOnWithItsChecks) {
    AppRunOptions o = session_options(kSessionRefqe8, 180);
    AppRun stopped = session_run(setup("fault lamp drift -20\nfile map.dat\npress UMAP_SCAN\nuntil MAP_VIEW 4 100000\n"
                                       "press STOP\nidle\nquit\n"),
                                 o);
    MapRecordDoc first = session_record(stopped.dir);
    EXPECT_EQ(first.state, "stopped");
    ASSERT_EQ(first.drift.size(), 1u);
    size_t kept = session_blocks(stopped.dir + "/map.dat").blocks.size();
    ASSERT_GE(kept, 4u);
    ASSERT_LT(kept, 6u);

    // The simulated carriages keep their physical places between runs while the counters start
    // at 0; without the flash file they start where the counters say, as after homing. Otherwise
    // the resumed positions lie off the sample and every check reads darkness.
    unlink((stopped.dir + "/stage-flash.dat").c_str());
    o.dir = stopped.dir;
    o.files.clear();
    // The restarted station's lamp goes on a little below where the first run left it and keeps
    // dimming, with the first run's waits: each check lower than the one before only if the
    // resumed map still compares with the first position's value.
    AppRun res = session_run("idle\nset DARK_WAIT 0\nset POINT_WAIT 30\nset DRIFT_EVERY 3\nfault lamp step -3\n"
                             "fault lamp drift -20\nfile map.dat\npress RESUME_MAP\nidle\nquit\n",
                             o);
    MapBlocks b = session_blocks(stopped.dir + "/map.dat");
    EXPECT_EQ(b.blocks.size(), 12u) << b.why;
    MapRecordDoc rec = session_record(stopped.dir);
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.drift.size(), 4u);
    EXPECT_EQ(rec.drift[0].time, first.drift[0].time);
    for (size_t i = 1; i < rec.drift.size(); i++) {
        EXPECT_EQ(rec.drift[i].afterPosition, 3 * (int)(i + 1));
        EXPECT_LT(rec.drift[i].ratio, rec.drift[i - 1].ratio) << i;
        // The lamp dims by a fifth an hour over a map of minutes: a check far from 1 read no lamp.
        EXPECT_GT(rec.drift[i].ratio, 0.9) << i;
    }
}
