// What a map shows, exports and keeps when points were not measured, the settings file, the
// check's advice and the fault policy's count: the parts that need no running station.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/mapdata.h"
#include "formats/maprecord.h"
#include "formats/settingsfile.h"
#include "support/app_run.h"
#include "vrim/procedures/faultpolicy.h"
#include "vrim/procedures/mapcheck.h"

float qe_point(float qeRef, float tokSample, float tokRef);

namespace {

MapBlock block(int index, int x, int y, float refCur, float sampleCur, float sampleQe) {
    MapBlock b{};
    b.hdr.version = 3;
    b.hdr.index = index;
    b.hdr.xReq = b.hdr.xRead = x;
    b.hdr.yReq = b.hdr.yRead = y;
    b.rec.push_back({5000.0f, refCur, sampleCur, 0.4f, sampleQe});
    b.hdr.length = mapfile_block_length(1);
    return b;
}

std::string temp_name(const char *suffix) {
    char t[] = "/tmp/vrim-overnight-XXXXXX";
    int fd = mkstemp(t);
    if (fd >= 0) close(fd);
    std::string p = std::string(t) + suffix;
    rename(t, p.c_str());
    return p;
}

}  // namespace

// A failed sample reading is no QE (never 0); no reference light keeps the file's 0, and both are
// "no data" to the view, the figures and the exports, never a dead spot of the sample.
TEST(OvernightData, PointsWithoutAMeasuredQeAreNoData) {
    EXPECT_TRUE(std::isnan(qe_point(0.5f, NAN, 1e-9f)));
    EXPECT_TRUE(std::isnan(qe_point(0.5f, NAN, 0.0f)));
    EXPECT_TRUE(std::isnan(qe_point(0.5f, INFINITY, 1e-9f)));
    EXPECT_EQ(qe_point(0.5f, 2e-12f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(qe_point(0.5f, 1e-9f, 1e-9f), 0.5f);

    MapData d;
    d.setBlocks({block(1, 0, 0, 1e-9f, 1e-9f, 0.40f), block(2, 1000, 0, 1e-9f, NAN, NAN),
                 block(3, 0, 1000, 0.0f, 1e-9f, 0.0f), block(4, 1000, 1000, 1e-9f, 1.1e-9f, 0.44f)});
    std::vector<MapPoint> pts = d.points(5000.0f, MAPQ_QE);
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_TRUE(std::isnan(pts[1].value));
    EXPECT_TRUE(std::isnan(pts[2].value));  // the file's 0 where there was no reference light
    EXPECT_TRUE(std::isnan(d.points(5000.0f, MAPQ_RESPONSIVITY)[2].value));
    EXPECT_FLOAT_EQ((float)d.points(5000.0f, MAPQ_CURRENT)[2].value, 1e-9f);  // the current was measured
    MapStats s = mapstats_of(pts);
    EXPECT_EQ(s.total, 2);
    EXPECT_EQ(s.noData, 2);
    EXPECT_EQ(s.n, 2);
    EXPECT_NEAR(s.mean, 0.42, 1e-6);
    EXPECT_NEAR(s.min, 0.40, 1e-6);  // the zero is not the minimum

    // The CSV flags both, and a read-back the record says was not read.
    MapRecordDoc rec;
    for (int i = 1; i <= 4; i++) {
        MapRecordBlock b;
        b.index = i;
        if (i == 4) b.readBackKnown = {true, false};
        rec.blocks.push_back(b);
    }
    std::string path = temp_name(".csv");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_EQ(mapcsv_write(f, d.blocks(), &rec), 0);
    fclose(f);
    std::vector<std::string> lines = app_lines(app_read_text(path));
    ASSERT_EQ(lines.size(), 5u);
    auto ends = [](const std::string &l, const std::string &e) {
        return l.size() >= e.size() && l.compare(l.size() - e.size(), e.size(), e) == 0;
    };
    EXPECT_TRUE(ends(lines[1], ",")) << lines[1];
    EXPECT_TRUE(ends(lines[2], ",no_qe")) << lines[2];
    EXPECT_TRUE(ends(lines[3], ",no_qe")) << lines[3];
    EXPECT_TRUE(ends(lines[4], ",read_back_unknown")) << lines[4];
    remove(path.c_str());
}

// An axis not read back is null in the record, and the reference a map began on, its faults, why
// it stopped and who measured what come back as written.
TEST(OvernightData, RecordKeepsNullReadBackReferenceAndWho) {
    MapRecordDoc d;
    d.state = "stopped";
    d.stoppedBy = "fault policy";
    d.sampleId = "MCP-17";
    d.operatorName = "Ana";
    d.notes = "after cleaning";
    d.refFaults = 3;
    d.refFaultPoints = {2, 5};
    d.refHeld = true;
    d.refWavelength = {4000.0f, 4500.0f};
    d.refCurrent = {1.5e-9f, NAN};
    d.refDarkOffset = -2.5e-13f;
    d.refCurrentSd = {3e-12f, NAN};
    d.refDarkOffsetSd = 4e-14f;
    d.refFaultText = {"monochromator: error at point 2 of 2", "monochromator: error at point 5 of 8", "x"};
    MapRecordBlock b;
    b.index = 1;
    b.readBack = {190000, 0};
    b.readBackKnown = {true, false};
    b.run = "re-measure";
    d.blocks.push_back(b);
    std::string text = maprecord_encode(d);
    EXPECT_NE(text.find("\"read_back\": [\n        190000,\n        null\n      ]"), std::string::npos) << text;
    MapRecordDoc e;
    std::string err;
    ASSERT_TRUE(maprecord_decode(text, &e, &err)) << err;
    EXPECT_EQ(e.stoppedBy, "fault policy");
    EXPECT_EQ(e.sampleId, "MCP-17");
    EXPECT_EQ(e.operatorName, "Ana");
    EXPECT_EQ(e.notes, "after cleaning");
    EXPECT_EQ(e.refFaults, 3);
    EXPECT_EQ(e.refFaultPoints, (std::vector<int>{2, 5}));
    ASSERT_TRUE(e.refHeld);
    ASSERT_EQ(e.refCurrent.size(), 2u);
    EXPECT_EQ(e.refCurrent[0], 1.5e-9f);
    EXPECT_TRUE(std::isnan(e.refCurrent[1]));
    EXPECT_EQ(e.refDarkOffset, -2.5e-13f);
    ASSERT_EQ(e.refCurrentSd.size(), 2u);
    EXPECT_EQ(e.refCurrentSd[0], 3e-12f);
    EXPECT_TRUE(std::isnan(e.refCurrentSd[1]));
    EXPECT_EQ(e.refDarkOffsetSd, 4e-14f);
    EXPECT_EQ(e.refFaultText, d.refFaultText);
    // Spreads that do not go with the currents are no record.
    std::string badText = text;
    badText.replace(badText.find("\"current_sd_A\": ["), 17, "\"current_sd_A\": [1e-12, ");
    MapRecordDoc f;
    EXPECT_FALSE(maprecord_decode(badText, &f, &err));
    ASSERT_EQ(e.blocks.size(), 1u);
    EXPECT_TRUE(e.blocks[0].readBackKnown[0]);
    EXPECT_FALSE(e.blocks[0].readBackKnown[1]);
    EXPECT_EQ(e.blocks[0].readBack[0], 190000);
    EXPECT_EQ(e.blocks[0].run, "re-measure");
}

// The settings file keeps who and what, the travel and the folders; a missing file is the
// defaults, a broken one is refused whole.
TEST(OvernightData, SettingsFileRoundTripAndRefusals) {
    std::string path = temp_name(".json");
    remove(path.c_str());
    StationSettings s;
    std::string err;
    ASSERT_EQ(settingsfile_read(path, &s, &err), 0) << err;
    EXPECT_EQ(s.travel[0][0], -5000);
    EXPECT_EQ(s.travel[1][1], 450000);
    s.sampleId = "MCP-17 \xc4\x8d";
    s.operatorName = "Ana";
    s.notes = "line one\nline two";
    s.travel[1] = {0, 300000};
    s.lastMapFolder = "/data/maps";
    ASSERT_EQ(settingsfile_write(path, s, &err), 0) << err;
    StationSettings t;
    ASSERT_EQ(settingsfile_read(path, &t, &err), 0) << err;
    EXPECT_EQ(t.sampleId, s.sampleId);
    EXPECT_EQ(t.notes, s.notes);
    EXPECT_EQ(t.travel[1][0], 0);
    EXPECT_EQ(t.travel[1][1], 300000);
    EXPECT_EQ(t.lastMapFolder, "/data/maps");
    for (const char *bad : {"{\"travel_microsteps\": {\"x\": [5, 5]}}", "not json", "{\"sample_id\": 7}"}) {
        app_write_text(path, bad);
        StationSettings u;
        u.sampleId = "kept?";
        EXPECT_EQ(settingsfile_read(path, &u, &err), -1) << bad;
        EXPECT_EQ(u.sampleId, "") << bad;  // the defaults, nothing half-read
    }
    remove(path.c_str());
}

// The check's advice: what does not hold is worded as what to do; not being homed is no problem.
TEST(OvernightData, CheckAdviceAndQuestion) {
    MapCheckFacts f;
    f.haveReference = true;
    f.now = 1765000000;
    f.referenceTime = f.now - 3600;
    f.positions = 121;
    f.estimate = 9 * 3600 + 40 * 60;
    EXPECT_TRUE(mapcheck_problems(f).empty());
    f.refFaults = 4;
    f.refFaultPoints = 3;
    f.open.push_back({"electrometer", f.now - 60, "electrometer: read: no answer"});
    f.missingStages.push_back(1);
    f.open.push_back({"stage Y", f.now - 60, "stage Y: move: no controller"});
    f.outside.push_back("Position 4 in the table: X 500000 lies beyond stage X's travel (-5000 … 450000).");
    f.diskNeed = 2000000;
    f.diskFree = 1000000;
    std::vector<std::string> p = mapcheck_problems(f);
    ASSERT_EQ(p.size(), 5u);
    EXPECT_EQ(p[0], "The reference scan had 3 faulty points: run it again.");
    EXPECT_EQ(p[1], "Stage Y was not found at start: check its cable and power, then start the program again.");
    EXPECT_EQ(p[2].rfind("The electrometer has not answered since ", 0), 0u) << p[2];
    EXPECT_NE(p[2].find(": check its cable and power"), std::string::npos) << p[2];
    EXPECT_NE(p[4].find("free some space"), std::string::npos) << p[4];
    std::string q = mapcheck_question("Map scan", f);
    EXPECT_NE(q.find("121 positions, estimated 9:40:00, ending about "), std::string::npos) << q;
    EXPECT_NE(q.find("not been homed since start (a note only)"), std::string::npos) << q;
    EXPECT_EQ(q.substr(q.size() - 21), "Start the map anyway?") << q;
}

// "Stop after N": N faulty positions in a row stop the map, a clean one starts the count again;
// "go on" never stops.
TEST(OvernightData, FaultPolicyCountsFaultyPositionsInARow) {
    FaultPolicy p;
    p.kind = FAULT_POLICY_STOP;
    p.limit = 3;
    std::string why;
    EXPECT_EQ(fault_policy_after(&p, 1, 2, &why), FAULT_POLICY_CONTINUE);
    EXPECT_EQ(fault_policy_after(&p, 2, 1, &why), FAULT_POLICY_CONTINUE);
    EXPECT_EQ(fault_policy_after(&p, 3, 0, &why), FAULT_POLICY_CONTINUE);
    EXPECT_EQ(fault_policy_after(&p, 4, 1, &why), FAULT_POLICY_CONTINUE);
    EXPECT_EQ(fault_policy_after(&p, 5, 1, &why), FAULT_POLICY_CONTINUE);
    EXPECT_EQ(fault_policy_after(&p, 6, 7, &why), FAULT_POLICY_STOPS);
    EXPECT_EQ(why, "stopped by the fault policy: 3 faulty positions in a row (the last, position 6, with 7 faults)");
    FaultPolicy on;
    on.kind = FAULT_POLICY_GO_ON;
    for (int i = 1; i < 20; i++) EXPECT_EQ(fault_policy_after(&on, i, 5, &why), FAULT_POLICY_CONTINUE);
    EXPECT_FALSE(fault_policy_valid(3, 3));
    EXPECT_FALSE(fault_policy_valid(1, 0));
}
