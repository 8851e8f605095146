// Measuring a map's faulty positions again into a new file: the plan of which old blocks are
// copied and which positions are measured, and a whole session on the simulated station.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/mapspread.h"
#include "formats/remeasureplan.h"
#include "support/app_run.h"
#include "support/session.h"

namespace {

MapBlock block(int index, int x, int y, int points = 2, int version = 3) {
    MapBlock b{};
    b.hdr.version = version;
    b.hdr.index = index;
    if (version == 3) {
        b.hdr.xReq = x;
        b.hdr.yReq = y;
    }
    b.rec.resize((size_t)points);
    return b;
}

MapRecordBlock entry(int index, int faults) {
    MapRecordBlock e;
    e.index = index;
    e.faults = faults;
    return e;
}

// A map of four positions whose file holds blocks 1 … 3; position 2 had faults.
struct Fixture {
    MapBlocks file;
    MapRecordDoc rec;
    Fixture() {
        rec.positions = {{{10, 20}}, {{30, 40}}, {{50, 60}}, {{70, 80}}};
        rec.refSha256 = "aa";
        for (int i = 1; i <= 3; i++) file.blocks.push_back(block(i, 10 + 20 * (i - 1), 20 + 20 * (i - 1)));
        rec.blocks = {entry(1, 0), entry(2, 5), entry(3, 0)};
    }
};

std::vector<int> measured(const RemeasurePlan &p) {
    std::vector<int> v;
    for (const RemeasureStep &s : p.steps)
        if (s.block < 0) v.push_back(s.index);
    return v;
}

}  // namespace

// Faulty, missing and marked positions are measured again; clean blocks are copied from the block
// that holds them; every position of the record gets exactly one step, in order.
TEST(RemeasurePlan, MeasuresFaultyMissingAndMarkedPositions) {
    Fixture f;
    RemeasurePlan p;
    std::string why;
    ASSERT_TRUE(remeasure_plan(f.file, f.rec, {}, "aa", 2, &p, &why)) << why;
    ASSERT_EQ(p.steps.size(), 4u);
    for (int i = 0; i < 4; i++) EXPECT_EQ(p.steps[(size_t)i].index, i + 1);
    EXPECT_EQ(measured(p), (std::vector<int>{2, 4}));
    EXPECT_EQ(p.steps[0].block, 0);
    EXPECT_EQ(p.steps[2].block, 2);
    EXPECT_EQ(p.steps[2].entry, 2);
    EXPECT_EQ(p.steps[3].xy, (std::array<int, 2>{{70, 80}}));
    EXPECT_EQ(p.measure, 2);
    EXPECT_EQ(p.copy, 2);
    EXPECT_EQ(p.message, "2 of 4 positions are measured again (2, 4); 2 blocks are copied");

    ASSERT_TRUE(remeasure_plan(f.file, f.rec, {3}, "aa", 2, &p, &why)) << why;
    EXPECT_EQ(measured(p), (std::vector<int>{2, 3, 4}));

    // A last block the record does not list yet (the program stopped between the two) has
    // unknown faults: measured again.
    f.rec.blocks.pop_back();
    ASSERT_TRUE(remeasure_plan(f.file, f.rec, {}, "aa", 2, &p, &why)) << why;
    EXPECT_EQ(measured(p), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(p.steps[2].entry, -1);

    // Old blocks of versions 1 and 2 carry no requested position: the index ties them.
    Fixture old;
    old.file.blocks[0] = block(1, 0, 0, 2, 2);
    ASSERT_TRUE(remeasure_plan(old.file, old.rec, {}, "aa", 2, &p, &why)) << why;
    EXPECT_EQ(p.steps[0].block, 0);
}

// What does not belong together is refused with a sentence, and the plan is left alone.
TEST(RemeasurePlan, RefusesWhatDoesNotBelongTogether) {
    RemeasurePlan p;
    p.message = "untouched";
    std::string why;
    {
        Fixture f;
        f.file.blocks[1].hdr.index = 9;
        EXPECT_FALSE(remeasure_plan(f.file, f.rec, {}, "aa", 2, &p, &why));
        EXPECT_EQ(why, "Block 2 of the file is position 9, which its record does not list.");
    }
    {
        Fixture f;
        f.file.blocks[2].hdr.xReq = 1;
        EXPECT_FALSE(remeasure_plan(f.file, f.rec, {}, "aa", 2, &p, &why));
        EXPECT_NE(why.find("requested at X 1 Y 60, but its record puts position 3 at X 50 Y 60"), std::string::npos);
    }
    {
        Fixture f;
        EXPECT_FALSE(remeasure_plan(f.file, f.rec, {}, "bb", 2, &p, &why));
        EXPECT_NE(why.find("another reference QE table"), std::string::npos);
        EXPECT_FALSE(remeasure_plan(f.file, f.rec, {}, "aa", 3, &p, &why));
        EXPECT_EQ(why, "Position 1 has 2 points in the file; a new measurement has 3.");
        EXPECT_FALSE(remeasure_plan(f.file, f.rec, {5}, "aa", 2, &p, &why));
        EXPECT_EQ(why, "Position 5 is not a position of this map (1 to 4).");
    }
    {
        Fixture f;
        f.rec.blocks[1].faults = 0;
        f.file.blocks.push_back(block(4, 70, 80));
        f.rec.blocks.push_back(entry(4, 0));
        EXPECT_FALSE(remeasure_plan(f.file, f.rec, {}, "aa", 2, &p, &why));
        EXPECT_NE(why.find("nothing to measure again"), std::string::npos);
        MapRecordDoc none;
        EXPECT_FALSE(remeasure_plan(f.file, none, {}, "aa", 2, &p, &why));
    }
    EXPECT_EQ(p.message, "untouched");
    EXPECT_EQ(remeasure_new_name("/a/map.dat"), "/a/map-2.dat");
    EXPECT_EQ(remeasure_new_name("map"), "map-2");
}

// A map whose monochromator answers errors for a while (the policy goes on) has faulty positions;
// after the fault is cleared, re-measuring gives a new file where every position has one block,
// in order, none with faults, the clean ones copied byte for byte with their spreads, the old
// record's drift check kept; the old file, its record and its spreads stay as they were.
TEST(RemeasureApp, FaultyPositionsMeasuredAgainIntoANewFile) {
    const std::string table =
        "idle\n"
        "cell 1 1 30000\ncell 2 1 124000\n"
        "cell 1 2 190000\ncell 2 2 160000\ncell 1 3 200000\ncell 2 3 170000\n"
        "cell 1 4 210000\ncell 2 4 180000\ncell 1 5 220000\ncell 2 5 190000\n"
        "set DARK_WAIT 0\nset POINT_WAIT 0.2\n";
    AppRun first = session_run(table + "press REFERENCE_SCAN\nidle\nset FAULT_POLICY 0\nset DRIFT_EVERY 4\n"
                                       "file map.dat\npress MAP_SCAN\nuntil MAP_VIEW 1 600\n"
                                       "fault mono error\nuntil MAP_VIEW 3 600\nfault mono none\nidle\nquit\n");
    MapBlocks old = session_blocks(first.dir + "/map.dat");
    ASSERT_EQ(old.blocks.size(), 4u) << old.why;
    MapRecordDoc oldRec = session_record(first.dir);
    ASSERT_EQ(oldRec.blocks.size(), 4u);
    int faulty = 0, chosen = 0;  // chosen: a clean position the operator picks on the map view
    for (const MapRecordBlock &b : oldRec.blocks) {
        faulty += b.faults > 0;
        if (b.faults == 0 && chosen == 0) chosen = b.index;
    }
    ASSERT_GT(faulty, 0);
    ASSERT_LT(faulty, 4);
    const std::string oldBytes = app_read_text(first.dir + "/map.dat");
    const std::string oldJson = app_read_text(first.dir + "/map.dat.json");
    const std::string oldSd = app_read_text(first.dir + "/map.dat.sd");

    // The simulated carriages keep their physical places between runs while the counters start
    // at 0; without the flash file they start where the counters say, as after homing.
    unlink((first.dir + "/stage-flash.dat").c_str());
    AppRunOptions o = session_options();
    o.dir = first.dir;
    AppRun r = session_run(table + "press REFERENCE_SCAN\nidle\nfile map.dat\npress OPEN_MAP\nidle\nmap-click " +
                               std::to_string(chosen) +
                               "\nidle\nfile map.dat\nanswer ok\nfile map-2.dat\npress REMEASURE_MAP\nidle\nquit\n",
                           o);
    EXPECT_EQ(app_read_text(r.dir + "/map.dat"), oldBytes);
    EXPECT_EQ(app_read_text(r.dir + "/map.dat.json"), oldJson);
    EXPECT_EQ(app_read_text(r.dir + "/map.dat.sd"), oldSd);

    MapBlocks now = session_blocks(r.dir + "/map-2.dat");
    EXPECT_EQ(now.stop, MAPREAD_END) << now.why;
    ASSERT_EQ(now.blocks.size(), 4u) << r.out;
    MapRecordDoc rec = session_record(r.dir, "map-2.dat");
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.blocks.size(), 4u);
    ASSERT_EQ(oldRec.drift.size(), 1u);
    ASSERT_EQ(rec.drift.size(), 1u);
    EXPECT_EQ(rec.drift[0].time, oldRec.drift[0].time);
    EXPECT_EQ(rec.drift[0].afterPosition, oldRec.drift[0].afterPosition);
    MapSpreads oldSp, newSp;
    ASSERT_EQ(mapspread_load(first.dir + "/map.dat.sd", &oldSp), 0);
    ASSERT_EQ(mapspread_load(r.dir + "/map-2.dat.sd", &newSp), 0);
    ASSERT_EQ(oldSp.blocks.size(), 4u);
    ASSERT_EQ(newSp.blocks.size(), 4u);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(now.blocks[(size_t)k].hdr.index, k + 1);
        const MapSpreadBlock &sa = oldSp.blocks[(size_t)k], &sb = newSp.blocks[(size_t)k];
        EXPECT_EQ(sb.index, k + 1);
        ASSERT_EQ(sb.rec.size(), sa.rec.size());
        bool again = oldRec.blocks[(size_t)k].faults > 0 || k + 1 == chosen;
        for (size_t i = 0; i < sb.rec.size(); i++) {
            // Copied: the old spreads and times as they were; measured again: spreads of their own.
            EXPECT_TRUE(std::isfinite(sb.rec[i].sampleSd)) << k << " " << i;
            EXPECT_TRUE(std::isfinite(sb.rec[i].refSd)) << k << " " << i;
            if (!again) {
                EXPECT_EQ(sb.rec[i].sampleSd, sa.rec[i].sampleSd) << k << " " << i;
                EXPECT_EQ(sb.rec[i].time, sa.rec[i].time) << k << " " << i;
            }
        }
        EXPECT_EQ(rec.blocks[(size_t)k].index, k + 1);
        EXPECT_EQ(rec.blocks[(size_t)k].faults, 0) << k;
        bool wasFaulty = oldRec.blocks[(size_t)k].faults > 0 || k + 1 == chosen;
        EXPECT_EQ(rec.blocks[(size_t)k].run, wasFaulty ? "re-measured" : "original") << k;
        const MapBlock &a = old.blocks[(size_t)k], &b = now.blocks[(size_t)k];
        size_t len = a.rec.size() * MAPFILE_RECORD_BYTES + MAPFILE_HEADER3_BYTES;
        if (!wasFaulty) {
            EXPECT_EQ(oldBytes.substr(a.offset, len), app_read_text(r.dir + "/map-2.dat").substr(b.offset, len)) << k;
        } else {
            for (const MapRecord &m : b.rec) EXPECT_GT(m.sampleQe, 0) << k;
        }
    }
    auto log = session_log_texts(r.dir);
    EXPECT_TRUE(session_any_with(log, "Re-measure: map.dat: " + std::to_string(faulty + 1) + " of 4 positions")) << r.out;
    EXPECT_TRUE(session_any_with(log, "Re-measure: position " + std::to_string(chosen) + " chosen on the map view measured again"))
        << r.out;
    EXPECT_TRUE(session_any_with(log, "Re-measure: position", "measured again")) << r.out;
}
