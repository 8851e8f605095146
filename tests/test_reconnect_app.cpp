// A serial port pulled out and plugged back heals the station without a restart: the port is
// opened again by its name before the next command, and the next map is clean.
#include <string>

#include <gtest/gtest.h>

#include "support/session.h"

// The monochromator's port goes away during a sample scan and comes back: the map that follows
// needs no question, measures every position without a fault, and the log says the port was
// opened again (once).
TEST(ReconnectApp, MonochromatorPluggedBackGivesACleanMap) {
    AppRun r = session_run(kSessionTable +
                           "press REFERENCE_SCAN\nidle\n"
                           "fault mono unplugged\nset POSITION_INDEX 1\npress SAMPLE_SCAN\nidle\n"
                           "fault mono none\nidle\n"
                           "file map.dat\npress MAP_SCAN\nidle\ndump-controls c.txt\nquit\n");
    std::string log = app_read_text(r.dir + "/vrim.log");
    EXPECT_GT(session_count(log, "failed (input/output error): unplugged?"), 0) << "the port did fail";
    EXPECT_EQ(session_count(log, ") is missing"), 1) << "said once, not per command\n" << log;
    EXPECT_EQ(session_count(log, ") opened again after it failed"), 1) << log;
    EXPECT_EQ(r.out.find("popup: Map scan: "), std::string::npos) << "no question before the map\n" << r.out << log;
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "finished");
    ASSERT_EQ(rec.blocks.size(), 3u);
    for (const MapRecordBlock &b : rec.blocks) EXPECT_EQ(b.faults, 0) << b.index;
}
