// A map left to run overnight, on the simulated station through the scripted operator: refused
// without a reference current, the check's question before a map on a station with faults, and the
// fault policy's stop and pause.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/app_run.h"
#include "support/session.h"
#include "formats/mapfile.h"

namespace {

// Reference detector in row 1 and five sample positions: a map long enough for a policy to act.
const std::string kFiveTable =
    "idle\n"
    "cell 1 1 30000\ncell 2 1 124000\n"
    "cell 1 2 190000\ncell 2 2 160000\ncell 1 3 200000\ncell 2 3 170000\n"
    "cell 1 4 210000\ncell 2 4 180000\ncell 1 5 220000\ncell 2 5 190000\n"
    "cell 1 6 230000\ncell 2 6 190000\n"
    "set DARK_WAIT 0\nset POINT_WAIT 0.2\n";

}  // namespace

// No reference current: the map is refused with one message before its reminder, nothing is
// written. (A refused or cancelled map takes no file answer: the script queues none for them.) A missing stage is named with its advice in the question; Cancel (the default) starts
// nothing, OK starts the map all the same.
TEST(OvernightApp, CheckRefusesWithoutReferenceAndAsksOnFaults) {
    AppRunOptions o = session_options();
    o.env["VRIM_STATION_FAULTS"] = "stage-y:missing";
    AppRun r = session_run(kSessionTable +
                               "press MAP_SCAN\nidle\n"
                               "press REFERENCE_SCAN\nidle\n"
                               "press MAP_SCAN\nidle\n"
                               "answer ok\nfile b.dat\npress MAP_SCAN\nidle\nquit\n",
                           o);
    size_t refused = r.out.find("popup: Map scan: Run a reference scan first\n");
    ASSERT_NE(refused, std::string::npos) << r.out;
    // Nothing came before the refusal: no reminder, no file.
    EXPECT_EQ(r.out.find("popup: Reminder: Switch the cable to measure the sample"), r.out.find("popup: Reminder: Switch the cable to measure the sample", refused));
    const std::string advice = "Stage Y was not found at start: check its cable and power, then start the program again.";
    size_t q1 = r.out.find("popup: Map scan: Map scan: not everything is ready.\n", refused);
    ASSERT_NE(q1, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(advice, q1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start the map anyway?\nanswer: cancel (none queued)", q1), std::string::npos) << r.out;
    size_t q2 = r.out.find("popup: Map scan: Map scan: not everything is ready.\n", q1 + 1);
    ASSERT_NE(q2, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start the map anyway?\nanswer: ok", q2), std::string::npos) << r.out;
    MapBlocks b = session_blocks(r.dir + "/b.dat");
    EXPECT_EQ(b.blocks.size(), 3u) << b.why;
    auto log = session_log_texts(r.dir);
    EXPECT_TRUE(session_any_with(log, "Map scan refused: no reference current"));
    EXPECT_TRUE(session_any_with(log, "Map scan check: 2 things do not hold; not started"));
    EXPECT_TRUE(session_any_with(log, "Map scan check: 2 things do not hold; started anyway"));
    // A stage that never answered is no read-back: null in the record, never the requested Y.
    MapRecordDoc rec = session_record(r.dir, "b.dat");
    ASSERT_EQ(rec.blocks.size(), 3u);
    for (const MapRecordBlock &rb : rec.blocks) {
        EXPECT_TRUE(rb.readBackKnown[0]);
        EXPECT_FALSE(rb.readBackKnown[1]);
    }
    std::string json = app_read_text(r.dir + "/b.dat.json");
    EXPECT_NE(json.find("null"), std::string::npos);
}

// The monochromator refuses every command from the map's start: with "stop after 3" the map ends
// after its third faulty position and the record says the fault policy stopped it.
TEST(OvernightApp, FaultPolicyStopsAfterThreeFaultyPositions) {
    AppRun r = session_run(kFiveTable +
                           "press REFERENCE_SCAN\nidle\nset FAULT_POLICY 1\nset FAULT_LIMIT 3\n"
                           "fault mono error\nfile map.dat\npress MAP_SCAN\nidle\ndump-controls c.txt\nquit\n");
    MapBlocks b = session_blocks(r.dir + "/map.dat");
    EXPECT_EQ(b.blocks.size(), 3u);
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "stopped");
    EXPECT_EQ(rec.stoppedBy, "fault policy");
    ASSERT_EQ(rec.blocks.size(), 3u);
    for (const MapRecordBlock &rb : rec.blocks) EXPECT_GT(rb.faults, 0);
    auto c = app_controls(r.dir + "/c.txt");
    EXPECT_NE(c["STATUS"].find("stopped by the fault policy: 3 faulty positions in a row"), std::string::npos)
        << c["STATUS"];
    EXPECT_TRUE(session_any_with(session_log_texts(r.dir), "Map scan stopped by the fault policy"));
}

// "Pause": after the first faulty position the map waits with everything as it is; the fault is
// cleared and the operator's OK lets it go on to the end with clean positions.
TEST(OvernightApp, FaultPolicyPausesUntilTheOperatorAnswers) {
    AppRun r = session_run(kFiveTable +
                           "press REFERENCE_SCAN\nidle\nset FAULT_POLICY 2\nidle\n"
                           "fault mono error\nfile map.dat\npress MAP_SCAN\nwait 400\n"
                           "dump-controls paused.txt\nfault mono none\nanswer ok\nidle\nquit\n");
    auto paused = app_controls(r.dir + "/paused.txt");
    EXPECT_NE(paused["STATUS"].find("Map paused after position 1"), std::string::npos) << paused["STATUS"];
    EXPECT_NE(r.out.find("popup: Map paused: Map paused after position 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("answer: Map paused: ok"), std::string::npos) << r.out;
    MapBlocks b = session_blocks(r.dir + "/map.dat");
    EXPECT_EQ(b.blocks.size(), 5u);
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.blocks.size(), 5u);
    EXPECT_GT(rec.blocks[0].faults, 0);
    for (size_t k = 1; k < rec.blocks.size(); k++) EXPECT_EQ(rec.blocks[k].faults, 0) << k;
}

// A positions file number beyond 32 bits stops the reading at its line (never wrapped); a row
// beyond the travel is marked, Go to refuses it before anything moves, and the map refuses to
// start on it.
TEST(OvernightApp, PositionsBeyondTravelOrRangeAreRefused) {
    AppRun r = session_run_with(kSessionTable +
                                    "press REFERENCE_SCAN\nidle\n"
                                    "file big.txt\npress LOAD_POSITIONS\nidle\ndump-controls loaded.txt\n"
                                    "cell 1 3 -99999999\nset POSITION_INDEX 2\nidle\n"
                                    "dump-controls before.txt\npress GOTO_POSITION\nidle\ndump-controls after.txt\n"
                                    "file map.dat\npress MAP_SCAN\nidle\nquit\n",
                                {{"big.txt", "30000 124000\n190000 160000\n200000 99999999999\n210000 180000\n"}});
    EXPECT_NE(r.out.find("line 3 holds a number that does not fit a position: 200000 99999999999"),
              std::string::npos) << r.out;
    auto loaded = app_controls(r.dir + "/loaded.txt");
    auto before = app_controls(r.dir + "/before.txt"), after = app_controls(r.dir + "/after.txt");
    // The rows loaded and those left as they were are named as the row header names them ("ref",
    // 1, 2, …), as is the typed cell (table row 3, position 2) before Go to is tried.
    EXPECT_NE(r.out.find("The reading stopped there; 2 pairs were loaded."), std::string::npos) << r.out;
    EXPECT_NE(loaded["STATUS"].find("2 positions loaded (ref and 1); positions 2\u2013"), std::string::npos)
        << loaded["STATUS"];
    EXPECT_NE(before["STATUS"].find("Position 2 in the table: X -99999999 lies beyond stage X's travel"),
              std::string::npos) << before["STATUS"];
    EXPECT_NE(r.out.find("popup: Go to: Position 2 in the table: X -99999999 lies beyond stage X's travel"),
              std::string::npos) << r.out;
    EXPECT_EQ(after["POS_X"], before["POS_X"]);
    EXPECT_EQ(after["POS_Y"], before["POS_Y"]);
    EXPECT_NE(r.out.find("popup: Map scan: The map was not started: positions lie beyond the stages' travel.\n"
                         "Position 2 in the table"),
              std::string::npos) << r.out;
    EXPECT_EQ(app_read_text(r.dir + "/map.dat"), "");
    // The wrapped value never reached the table: row 3 kept the session table's Y.
    EXPECT_EQ(r.out.find("1215752191"), std::string::npos);
}

// The monochromator refuses its commands for a few points of the reference scan: the check names
// the faulty points before the map, and every block measured against that reference counts them,
// also after a restart and a clean reference scan, when the map is resumed on its own reference.
TEST(OvernightApp, ReferenceScanFaultsMarkEveryBlockOfTheMap) {
    AppRunOptions o = session_options(kSessionRefqe8, 120);
    AppRun r = session_run(kSessionTable +
                           "set POINT_WAIT 5\npress REFERENCE_SCAN\nuntil WL_CURRENT 5000 600\nfault mono error\n"
                           "until WL_CURRENT 6000 600\nfault mono none\nidle\n"
                           "answer ok\nfile map.dat\npress MAP_SCAN\nuntil MAP_VIEW 1 600\npress STOP\nidle\nquit\n",
                           o);
    MapRecordDoc rec = session_record(r.dir);
    int points = (int)rec.refFaultPoints.size();
    ASSERT_GE(points, 1);
    EXPECT_LT(points, 8);  // a few points, not the whole scan
    EXPECT_GE(rec.refFaults, points);
    const std::string said = "The reference scan had " + std::to_string(points) + " faulty point" +
                             (points == 1 ? "" : "s") + ": run it again.";
    EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Start the map anyway?\nanswer: ok"), std::string::npos) << r.out;
    ASSERT_GE(rec.blocks.size(), 1u);
    ASSERT_LT(rec.blocks.size(), 3u);
    // The texts are kept with the reference, so that a resume after a restart counts them too.
    EXPECT_EQ((int)rec.refFaultText.size(), rec.refFaults);

    o.dir = r.dir;
    o.files.clear();
    AppRun r2 = session_run(kSessionTable + "press REFERENCE_SCAN\nidle\n"
                            "file map.dat\nanswer ok\npress RESUME_MAP\nidle\nquit\n",
                            o);
    EXPECT_NE(r2.out.find(said), std::string::npos) << r2.out << r2.err;
    rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.blocks.size(), 3u);
    for (const MapRecordBlock &b : rec.blocks) {
        int fromReference = 0;
        for (const std::string &t : b.faultText) fromReference += t.rfind("reference scan: ", 0) == 0;
        EXPECT_EQ(fromReference, rec.refFaults) << b.index;
        EXPECT_GE(b.faults, rec.refFaults) << b.index;
    }
}

// The reference scan (row 1) and a sample scan refuse a row beyond the stages' travel before
// anything moves or any reminder is asked, as Go to and the maps do.
TEST(OvernightApp, ScansRefuseRowsBeyondTravel) {
    AppRun r = session_run(kSessionTable +
                           "press REFERENCE_SCAN\nidle\n"
                           "cell 1 3 -99999999\nset POSITION_INDEX 2\nidle\ndump-controls before.txt\n"
                           "press SAMPLE_SCAN\nidle\ndump-controls sample.txt\n"
                           "cell 2 1 99999999\nidle\npress REFERENCE_SCAN\nidle\ndump-controls reference.txt\nquit\n");
    size_t sample = r.out.find("popup: Sample scan: Position 2 in the table: X -99999999 lies beyond stage X's travel");
    ASSERT_NE(sample, std::string::npos) << r.out;
    size_t ref = r.out.find("popup: Reference scan: The reference detector's position (ref) in the table: Y 99999999 lies beyond stage Y's travel");
    ASSERT_NE(ref, std::string::npos) << r.out;
    // No reminder after the first reference scan's: neither scan got as far as asking for the cable.
    size_t firstReminder = r.out.find("popup: Reminder:");
    ASSERT_NE(firstReminder, std::string::npos);
    EXPECT_EQ(r.out.find("popup: Reminder:", firstReminder + 1), std::string::npos) << r.out;
    auto before = app_controls(r.dir + "/before.txt"), s = app_controls(r.dir + "/sample.txt"),
         rf = app_controls(r.dir + "/reference.txt");
    for (const char *axis : {"POS_X", "POS_Y"}) {
        EXPECT_EQ(s[axis], before[axis]) << axis;
        EXPECT_EQ(rf[axis], before[axis]) << axis;
    }
    auto log = session_log_texts(r.dir);
    EXPECT_TRUE(session_any_with(log, "Sample scan refused: Position 2 in the table"));
    EXPECT_TRUE(session_any_with(log, "Reference scan refused: The reference detector's position (ref)"));
}
