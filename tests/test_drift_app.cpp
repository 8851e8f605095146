// The lamp's flicker and drift on the simulated station as the whole program meets them: the QE's
// reported statistical uncertainty against the scatter it describes, drift checks during a map and
// the drift-corrected QE, a step in the lamp's output warned about.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "formats/mapquality.h"
#include "support/app_run.h"
#include "support/session.h"

namespace {

// Six sample positions on the sample's face, then the row that ends the list.
const char kSixTable[] =
    "idle\n"
    "cell 1 1 30000\ncell 2 1 124000\n"
    "cell 1 2 190000\ncell 2 2 160000\ncell 1 3 200000\ncell 2 3 160000\ncell 1 4 210000\ncell 2 4 160000\n"
    "cell 1 5 190000\ncell 2 5 170000\ncell 1 6 200000\ncell 2 6 170000\ncell 1 7 210000\ncell 2 7 170000\n"
    "cell 1 8 0\ncell 2 8 0\n";

std::vector<std::vector<MapQualityRow>> quality_of(const std::string &dir, const MapBlocks &b) {
    MapRecordDoc rec = session_record(dir);
    std::vector<std::vector<MapQualityRow>> q;
    std::string note;
    EXPECT_TRUE(mapquality_load(dir + "/map.dat", b.blocks, &rec, &q, &note)) << note;
    return q;
}

double mean_qe(const MapBlock &b) {
    double s = 0;
    for (const MapRecord &r : b.rec) s += r.sampleQe;
    return s / (double)b.rec.size();
}

}  // namespace

// 200 points at one wavelength at one position: the reported statistical uncertainty of the QE
// (its root mean square over the points) is within 20 % of the QE's observed scatter.
TEST(DriftApp, UncertaintyMatchesScatter) {
    std::string table;
    for (int i = 0; i < 200; i++) table += "5000 0.40\n";
    AppRunOptions o = session_options(table.c_str(), 120);
    AppRun r = session_run(kSessionTable + "set DRIFT_EVERY 0\ncell 1 3 0\ncell 2 3 0\n"
                                           "press REFERENCE_SCAN\nidle\nfile map.dat\npress MAP_SCAN\nidle\nquit\n",
                           o);
    MapBlocks b = session_blocks(r.dir + "/map.dat");
    ASSERT_EQ(b.blocks.size(), 1u);
    auto q = quality_of(r.dir, b);
    ASSERT_EQ(q.size(), 1u);
    ASSERT_EQ(q[0].size(), 200u);
    // The 200 points share one dark offset per scan: its part of the uncertainty moves them all
    // together and is not in their scatter, so it is taken out of the reported value here.
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(r.dir + "/map.dat.sd", &sp), 0);
    ASSERT_EQ(sp.blocks.size(), 1u);
    double darkS = (double)sp.blocks[0].offPosSd, darkR = (double)sp.blocks[0].offRefSd;
    double s = 0, ss = 0, uu = 0;
    for (size_t i = 0; i < 200; i++) {
        const MapRecord &rc = b.blocks[0].rec[i];
        double v = rc.sampleQe;
        s += v;
        ss += v * v;
        ASSERT_TRUE(std::isfinite(q[0][i].uStat)) << i;
        double relS = darkS / rc.sampleCur, relR = darkR / rc.refCur;
        double dark2 = v * v * (relS * relS + relR * relR) / 10.0;
        uu += q[0][i].uStat * q[0][i].uStat - dark2;
    }
    double m = s / 200, scatter = std::sqrt((ss - 200 * m * m) / 199), reported = std::sqrt(uu / 200);
    EXPECT_GT(scatter, 0.0);
    EXPECT_NEAR(reported / scatter, 1.0, 0.2) << "reported " << reported << ", observed " << scatter;
}

// The lamp dims by 20 % per hour during a map of six positions with a check after every second:
// the last position's QE falls by more than 3 % against the same map without drift, the corrected
// QE stays within 1 %; the record lists the checks and the log says each.
TEST(DriftApp, DriftMeasuredAndCorrected) {
    const std::string setup = std::string(kSixTable) + "set DARK_WAIT 0\nset POINT_WAIT 15\nset DRIFT_EVERY 2\n"
                                                       "press REFERENCE_SCAN\nidle\n";
    const std::string map = "file map.dat\npress MAP_SCAN\nidle\ndump-controls c.txt\nquit\n";
    AppRun steady = session_run(setup + map, session_options(kSessionRefqe8, 120));
    AppRun drift = session_run(setup + "fault lamp drift -20\n" + map, session_options(kSessionRefqe8, 120));
    MapBlocks b0 = session_blocks(steady.dir + "/map.dat"), b1 = session_blocks(drift.dir + "/map.dat");
    ASSERT_EQ(b0.blocks.size(), 6u);
    ASSERT_EQ(b1.blocks.size(), 6u);
    auto q1 = quality_of(drift.dir, b1);
    ASSERT_EQ(q1.size(), 6u);
    double last0 = mean_qe(b0.blocks[5]), last1 = mean_qe(b1.blocks[5]);
    EXPECT_LT(last1, 0.97 * last0) << last1 << " vs " << last0;
    double corr = 0;
    for (const MapQualityRow &row : q1[5]) corr += row.corrected;
    corr /= (double)q1[5].size();
    EXPECT_NEAR(corr / last0, 1.0, 0.01) << corr << " vs " << last0;

    MapRecordDoc rec = session_record(drift.dir);
    ASSERT_EQ(rec.drift.size(), 3u);
    EXPECT_EQ(rec.drift[0].afterPosition, 2);
    EXPECT_EQ(rec.drift[2].afterPosition, 6);
    EXPECT_LT(rec.drift[2].ratio, rec.drift[0].ratio);
    EXPECT_LT(rec.drift[2].ratio, 0.98);
    EXPECT_TRUE(session_any_with(session_log_texts(drift.dir), "drift check 3 after position 6: 0.9", "of the start (\xe2\x88\x92"));
    // Without drift the checks stay near 1 and nothing warns.
    MapRecordDoc rec0 = session_record(steady.dir);
    ASSERT_EQ(rec0.drift.size(), 3u);
    for (const DriftCheck &c : rec0.drift) EXPECT_NEAR(c.ratio, 1.0, 0.01);
    auto c0 = app_controls(steady.dir + "/c.txt");
    EXPECT_EQ(session_alert(c0).find("Lamp drift"), std::string::npos);
}

// A 5 % step of the lamp in the middle of a map: the next check reports about 1.05, the status
// line warns in red and the log says the check is beyond the limit; the map goes on to its end.
TEST(DriftApp, StepWarns) {
    AppRun r = session_run(std::string(kSixTable) +
                           "set DARK_WAIT 0\nset POINT_WAIT 0.2\nset DRIFT_EVERY 2\nset DRIFT_LIMIT 2\n"
                           "press REFERENCE_SCAN\nidle\nfile map.dat\npress MAP_SCAN\n"
                           "until POSITION_INDEX 3 600\nfault lamp step 5\nidle\ndump-controls c.txt\nquit\n");
    MapRecordDoc rec = session_record(r.dir);
    ASSERT_EQ(rec.drift.size(), 3u);
    EXPECT_NEAR(rec.drift[0].ratio, 1.0, 0.01);
    EXPECT_NEAR(rec.drift[1].ratio, 1.05, 0.01);
    EXPECT_EQ(session_blocks(r.dir + "/map.dat").blocks.size(), 6u);
    EXPECT_TRUE(session_any_with(session_log_texts(r.dir), "drift check 2 after position 4: 1.0", "beyond the drift limit"));
    auto c = app_controls(r.dir + "/c.txt");
    EXPECT_NE(session_alert(c).find("Lamp drift 1.0"), std::string::npos) << c["STATUS"];
}

// A map killed right after its second drift check and resumed: the spreads file holds every
// position's spreads, whole and known, the record's drift list goes on with the check after the
// third position, still compared with the first position's start value.
TEST(DriftApp, KillAndResumeKeepSpreadsAndDrift) {
    AppRunOptions o = session_options(kSessionRefqe8, 120);
    // Long point waits: the kill lands well inside the third position however busy the machine is.
    const std::string setup = kSessionTable + "set DRIFT_EVERY 1\nset POINT_WAIT 10\n";
    AppChild c = app_start(setup + "press REFERENCE_SCAN\nidle\nfile map.dat\npress MAP_SCAN\nwait 100000\n", o);
    ASSERT_GT(c.pid, 0);
    const std::string dir = c.run.dir;
    bool seen = false;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
         !seen && std::chrono::steady_clock::now() < until;) {
        seen = app_read_text(dir + "/map.dat.json").find("\"after_position\": 2") != std::string::npos;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(seen);
    kill(-c.pid, SIGKILL);
    app_wait(c);
    o.dir = dir;
    o.files.clear();
    AppRun r = session_run(setup + "file map.dat\npress RESUME_MAP\nidle\nquit\n", o);
    MapBlocks b = session_blocks(dir + "/map.dat");
    ASSERT_EQ(b.blocks.size(), 3u);
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(dir + "/map.dat.sd", &sp), 0);
    ASSERT_EQ(sp.blocks.size(), 3u);
    EXPECT_EQ(sp.wholeBytes, sp.fileBytes);
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ(sp.blocks[k].index, (int)k + 1);
        // The resumed block measures against the first block's reference: its spreads come along.
        EXPECT_TRUE(std::isfinite(sp.blocks[k].offRefSd)) << k;
        for (const MapSpreadRecord &rr : sp.blocks[k].rec) {
            EXPECT_TRUE(std::isfinite(rr.sampleSd)) << k;
            EXPECT_TRUE(std::isfinite(rr.refSd)) << k;
            EXPECT_EQ(rr.refSd, sp.blocks[0].rec[&rr - sp.blocks[k].rec.data()].refSd) << k;
            EXPECT_GT(rr.time, 0.0) << k;
        }
    }
    std::vector<std::vector<MapQualityRow>> q = mapquality_compute(b.blocks, &sp, {}, nullptr);
    for (size_t k = 0; k < q.size(); k++)
        for (const MapQualityRow &row : q[k]) EXPECT_TRUE(std::isfinite(row.uStat)) << "block " << k;
    MapRecordDoc rec = session_record(dir);
    ASSERT_EQ(rec.drift.size(), 2u);
    EXPECT_EQ(rec.drift[0].afterPosition, 2);
    EXPECT_EQ(rec.drift[1].afterPosition, 3);
    EXPECT_NEAR(rec.drift[1].ratio, 1.0, 0.01);
    EXPECT_TRUE(session_any_with(session_log_texts(dir), "drift check 2 after position 3"));
}

namespace {
// The duration ("0:12:34") that follows `after` in text; "" when there is none.
std::string duration_after(const std::string &text, const std::string &after) {
    size_t at = text.find(after);
    if (at == std::string::npos) return "";
    at += after.size();
    size_t end = text.find_first_not_of("0123456789:", at);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

double seconds_of(const std::string &hms) {
    int h = 0, m = 0, s = 0;
    return sscanf(hms.c_str(), "%d:%d:%d", &h, &m, &s) == 3 ? h * 3600.0 + m * 60 + s : NAN;
}
}  // namespace

// The drift checks take time: the idle status line's estimate and the check's count them as the
// running map's own estimate does, so the three say the same.
TEST(DriftApp, EstimatesCountTheDriftChecks) {
    AppRun r = session_run(std::string(kSixTable) +
                               "set DARK_WAIT 0\nset POINT_WAIT 20\nset DRIFT_EVERY 0\npress REFERENCE_SCAN\nidle\n"
                               "dump-controls off.txt\nset DRIFT_EVERY 2\nidle\ndump-controls on.txt\n"
                               "file map.dat\npress MAP_SCAN\nwait 1\npress STOP\nidle\nquit\n",
                           session_options(kSessionRefqe8, 120));
    auto off = app_controls(r.dir + "/off.txt"), on = app_controls(r.dir + "/on.txt");
    const std::string offT = duration_after(off["STATUS"], "would take about ");
    const std::string onT = duration_after(on["STATUS"], "would take about ");
    ASSERT_FALSE(offT.empty()) << off["STATUS"];
    ASSERT_FALSE(onT.empty()) << on["STATUS"];
    // Three checks (after positions 2, 4 and 6), each at least a point wait.
    EXPECT_GE(seconds_of(onT) - seconds_of(offT), 3 * 20.0) << offT << " " << onT;
    std::string log = app_read_text(r.dir + "/vrim.log");
    EXPECT_EQ(duration_after(log, "Map scan check: everything holds; 6 positions, estimated "), onT) << log;
    EXPECT_EQ(duration_after(log, "Map scan estimate: 6 positions of 8 points, about "), onT) << log;
}

// The reference's age on a time-scaled program clock: the idle status line says how long ago the
// current was measured, a map's start log line says it too and adds a note past two hours; a
// current loaded from a map file is said to be loaded. A busy machine's pauses count for more
// program seconds at this scale: the minutes said may run a few over the waits.
TEST(DriftApp, ReferenceAgeSaidAndNotedPastTwoHours) {
    AppRunOptions o = session_options(kSessionRefqe8, 120);
    o.timeScale = 0.001;
    // The minutes in "reference current HOW N min ago" within text, or -1.
    auto minutes = [](const std::string &text, const std::string &how) {
        size_t at = text.find("reference current " + how + " ");
        int m = -1;
        if (at == std::string::npos || sscanf(text.c_str() + at + 19 + how.size(), "%d min ago", &m) != 1) return -1;
        return m;
    };
    AppRun r = session_run(kSessionTable +
                               "press REFERENCE_SCAN\nidle\nwait 600\nset DRIFT_LIMIT 3\nidle\ndump-controls ten.txt\n"
                               "file short.dat\npress MAP_SCAN\nidle\n"
                               "wait 7300\nfile map.dat\npress MAP_SCAN\nidle\n"
                               "file map.dat\npress LOAD_DATA\nidle\nwait 180\nset DRIFT_LIMIT 2\nidle\n"
                               "dump-controls loaded.txt\nquit\n",
                           o);
    auto ten = app_controls(r.dir + "/ten.txt");
    EXPECT_GE(minutes(ten["STATUS"], "measured"), 10) << ten["STATUS"];
    EXPECT_LE(minutes(ten["STATUS"], "measured"), 15) << ten["STATUS"];
    std::string log = app_read_text(r.dir + "/vrim.log");
    size_t first = log.find("Map scan started: ");
    ASSERT_NE(first, std::string::npos) << log;
    size_t firstEnd = log.find('\n', first);
    EXPECT_GE(minutes(log.substr(first, firstEnd - first), "measured"), 10) << log.substr(first, firstEnd - first);
    size_t second = log.find("Map scan started: ", firstEnd);
    ASSERT_NE(second, std::string::npos) << log;
    std::string line = log.substr(second, log.find('\n', second) - second);
    EXPECT_NE(line.find("reference current measured 2 h "), std::string::npos) << line;
    // Only the map on the old reference gets the note.
    EXPECT_EQ(session_count(log, "Note: the map starts on a reference current measured more than two hours ago"), 1)
        << log;
    EXPECT_GT(log.find("Note: the map starts on a reference current"), second);
    auto loaded = app_controls(r.dir + "/loaded.txt");
    EXPECT_GE(minutes(loaded["STATUS"], "loaded"), 3) << loaded["STATUS"];
    EXPECT_LE(minutes(loaded["STATUS"], "loaded"), 8) << loaded["STATUS"];
}

// A map stopped before its first block goes on after a restart with the reference its record
// kept: the currents and their spreads, so every block has a statistical uncertainty.
TEST(DriftApp, ResumeBeforeFirstBlockTakesTheRecordsSpreads) {
    AppRunOptions o = session_options(kSessionRefqe8, 120);
    AppRun first = session_run(kSessionTable + "press REFERENCE_SCAN\nidle\nset POINT_WAIT 5\nfile map.dat\n"
                                               "press MAP_SCAN\nuntil WL_CURRENT 4500 600\npress STOP\nidle\nquit\n",
                               o);
    MapRecordDoc rec0 = session_record(first.dir);
    ASSERT_TRUE(rec0.blocks.empty());
    ASSERT_EQ(rec0.refCurrentSd.size(), 8u);
    for (float v : rec0.refCurrentSd) EXPECT_TRUE(std::isfinite(v));
    o.dir = first.dir;
    o.files.clear();
    session_run(kSessionTable + "file map.dat\npress RESUME_MAP\nidle\nquit\n", o);
    MapBlocks b = session_blocks(first.dir + "/map.dat");
    ASSERT_EQ(b.blocks.size(), 3u) << b.why;
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(first.dir + "/map.dat.sd", &sp), 0);
    ASSERT_EQ(sp.blocks.size(), 3u);
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ(sp.blocks[k].offRefSd, rec0.refDarkOffsetSd) << k;
        for (size_t i = 0; i < 8; i++) {
            EXPECT_EQ(b.blocks[k].rec[i].refCur, rec0.refCurrent[i]) << k << " " << i;
            EXPECT_EQ(sp.blocks[k].rec[i].refSd, rec0.refCurrentSd[i]) << k << " " << i;
        }
    }
    for (const auto &rows : mapquality_compute(b.blocks, &sp, {}, nullptr))
        for (const MapQualityRow &row : rows) EXPECT_TRUE(std::isfinite(row.uStat));
}
