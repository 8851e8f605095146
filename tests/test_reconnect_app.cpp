// A serial port pulled out and plugged back heals the station without a restart: the port is
// opened again by its name before the next command, and the next map is clean.
#include <string>

#include <gtest/gtest.h>

#include "support/session.h"

namespace {
// A port pulled out and plugged back is a device path that vanishes and returns: these sessions
// run their instruments over pseudo-terminals.
AppRunOptions over_pty() {
    AppRunOptions o = session_options();
    o.env["VRIM_SIM_LINE"] = "pty";
    return o;
}
}  // namespace

// The monochromator's port goes away during a sample scan and comes back: the map that follows
// needs no question, measures every position without a fault, and the log says the port was
// opened again (once).
TEST(ReconnectApp, MonochromatorPluggedBackGivesACleanMap) {
    AppRun r = session_run(kSessionTable +
                           "press REFERENCE_SCAN\nidle\n"
                           "fault mono unplugged\nset POSITION_INDEX 1\npress SAMPLE_SCAN\nidle\n"
                           "fault mono none\nidle\n"
                           "file map.dat\npress MAP_SCAN\nidle\ndump-controls c.txt\nquit\n",
                           over_pty());
    std::string log = app_read_text(r.dir + "/vrim.log");
    EXPECT_GT(session_count(log, "failed (input/output error): unplugged?"), 0) << "the port did fail";
    EXPECT_EQ(session_count(log, ") is missing"), 1) << "said once, not per command\n" << log;
    EXPECT_EQ(session_count(log, ") opened again after it failed"), 1) << log;
    EXPECT_EQ(r.out.find("popup: Map scan: "), std::string::npos) << "no question before the map\n" << r.out << log;
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.blocks.size(), 3u);
    // A busy machine may make an answer late; anything else is a fault the plugged-back port left.
    for (const MapRecordBlock &b : rec.blocks)
        for (const std::string &t : b.faultText) EXPECT_TRUE(session_late_answer(t)) << b.index << ": " << t;
}

// The GPIB-USB adapter's port goes away and comes back while the program idles: the adapter is
// opened and set up again before the next reading, and the sample scan after it measures cleanly.
TEST(ReconnectApp, AdapterPluggedBackGivesACleanScan) {
    AppRun r = session_run(kSessionTable +
                           "press REFERENCE_SCAN\nidle\n"
                           "fault electrometer unplugged\nwait 5\nfault electrometer none\nwait 5\n"
                           "set POSITION_INDEX 1\npress SAMPLE_SCAN\nidle\ndump-row 1 r1.txt\nquit\n",
                           over_pty());
    std::string log = app_read_text(r.dir + "/vrim.log");
    size_t again = log.find(") opened again after it failed");
    ASSERT_NE(again, std::string::npos) << log;
    EXPECT_NE(log.rfind("electrometer: the GPIB-USB adapter's serial port 5 (", again), std::string::npos) << log;
    for (const std::string &l : app_lines(log.substr(again)))
        if (l.find(" FAULT ") != std::string::npos) {
            EXPECT_TRUE(session_late_answer(l)) << "failed after the port came back: " << l;
        }
    auto row = app_row(r.dir + "/r1.txt");
    ASSERT_EQ(row.size(), 8u);
    for (const auto &p : row) EXPECT_GT(p.qe, 0.0) << p.wl;
}
