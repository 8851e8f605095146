// Notifications: events reach the command in the order they came, one JSON line each, and a
// command that fails or hangs is logged and costs the caller nothing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/session.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/notify.h"

namespace {
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/vrim-notify-XXXXXX";
        path = mkdtemp(tmpl);
        journal_set_log_path((path + "/vrim.log").c_str());
    }
    ~TempDir() {
        journal_set_log_path(nullptr);
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str()) != 0) {}
    }
};
// Polls the notifier's outcomes into the log until text is in it (or a minute passed); the log.
std::string wait_log(const TempDir &d, const std::string &text) {
    std::string log;
    for (int i = 0; i < 3000; i++) {
        notify_poll();
        log = app_read_text(d.path + "/vrim.log");
        if (log.find(text) != std::string::npos) break;
        usleep(20000);
    }
    return log;
}

// Waits until the file holds n lines (or a minute passed).
std::vector<std::string> wait_lines(const std::string &path, size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; i++) {
        lines = app_lines(app_read_text(path));
        if (lines.size() >= n) break;
        usleep(20000);
    }
    return lines;
}
}  // namespace

TEST(Notify, EventsReachTheCommandInOrder) {
    TempDir d;
    const std::string out = d.path + "/events.txt";
    notify_start("cat >> '" + out + "'");
    ASSERT_TRUE(notify_enabled());
    for (int i = 1; i <= 20; i++) notify_event("{\"event\":\"heartbeat\",\"n\":" + std::to_string(i) + "}");
    std::vector<std::string> lines = wait_lines(out, 20);
    notify_stop();
    EXPECT_FALSE(notify_enabled());
    ASSERT_EQ(lines.size(), 20u);
    for (int i = 1; i <= 20; i++) EXPECT_EQ(lines[(size_t)i - 1], "{\"event\":\"heartbeat\",\"n\":" + std::to_string(i) + "}");
    notify_poll();
    EXPECT_EQ(app_read_text(d.path + "/vrim.log").find("failed"), std::string::npos);
    // Without a command nothing is queued and nothing runs.
    notify_event("{\"event\":\"map started\"}");
    notify_poll();
}

TEST(Notify, FailingAndHangingCommandsAreLoggedNotWaitedFor) {
    TempDir d;
    notify_start("read line; exit 3");
    notify_event("{\"event\":\"map started\"}");
    std::string log = wait_log(d, "failed: the command ended with status 3");
    notify_stop();
    EXPECT_NE(log.find("notification \"map started\" failed: the command ended with status 3"), std::string::npos) << log;

    // A command that never ends is killed at its time-out; the next event still goes out.
    const std::string out = d.path + "/after.txt";
    notify_start("read line; case \"$line\" in *first*) sleep 100;; *) echo \"$line\" >> '" + out + "';; esac", 300);
    notify_event("{\"event\":\"first fault\"}");
    notify_event("{\"event\":\"map finished\"}");
    wait_lines(out, 1);
    notify_stop();
    log = wait_log(d, "killed after");
    EXPECT_NE(log.find("notification \"first fault\" failed: the command killed after 0.3 s without ending"),
              std::string::npos) << log;
    EXPECT_EQ(app_read_text(out), "{\"event\":\"map finished\"}\n");

    // A command that cannot start at all.
    notify_start("/no/such/program");
    notify_event("{\"event\":\"map stopped\"}");
    log = wait_log(d, "\"map stopped\" failed");
    notify_stop();
    EXPECT_NE(log.find("notification \"map stopped\" failed: the command ended with status 127"), std::string::npos) << log;
}

// The command gets standard input, output and error only, starts with no signal blocked, and a
// command that leaves its event unread neither ends the program nor changes its SIGPIPE.
TEST(Notify, CommandsGetOnlyTheirStandardFilesAndNoSignalState) {
    TempDir d;
    // A file the program holds open without close-on-exec, as fopen leaves it.
    FILE *held = fopen((d.path + "/held.txt").c_str(), "w");
    ASSERT_NE(held, nullptr);
    const int fd = fileno(held);
    ASSERT_GT(fd, 2);
    const std::string out = d.path + "/child.txt";
    notify_start("read line; if [ -e /proc/$$/fd/" + std::to_string(fd) + " ]; then echo leaked; else echo closed; fi >> '" +
                 out + "'; while read -r k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; done < /proc/$$/status >> '" +
                 out + "'");
    notify_event("{\"event\":\"map started\"}");
    std::vector<std::string> lines = wait_lines(out, 3);
    notify_stop();
    fclose(held);
    ASSERT_EQ(lines.size(), 3u) << app_read_text(out);
    EXPECT_EQ(lines[0], "closed");
    for (const std::string &l : lines) {
        // Read by the shell's builtins alone: the shell waits for no child while it reads them.
        unsigned long long bits = strtoull(l.c_str() + 7, nullptr, 16);
        if (l.rfind("SigBlk:", 0) == 0) {
            EXPECT_EQ(bits, 0u) << l;
        } else if (l.rfind("SigIgn:", 0) == 0) {
            EXPECT_EQ(bits & (1ull << (SIGPIPE - 1)), 0u) << l;
        }
    }

    // An event far beyond a pipe's buffer to a command that closes its input at once: the write
    // meets a broken pipe.
    notify_start("exec 0<&-; exit 0");
    const std::string big = "{\"event\":\"heartbeat\",\"fill\":\"" + std::string(300000, 'x') + "\"}";
    for (int i = 0; i < 3; i++) notify_event(big);
    const std::string mark = d.path + "/after.txt";
    notify_stop();
    notify_start("cat > '" + mark + "'");
    notify_event("{\"event\":\"map finished\"}");
    wait_lines(mark, 1);
    notify_stop();
    EXPECT_EQ(app_read_text(mark), "{\"event\":\"map finished\"}\n");
    struct sigaction now;
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    sigset_t blocked;
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_FALSE(sigismember(&blocked, SIGPIPE));
}

namespace {
// The events' names in the order the command got them.
std::vector<std::string> event_names(const std::string &path) {
    std::vector<std::string> names;
    for (const std::string &l : app_lines(app_read_text(path))) {
        size_t p = l.find("\"event\":\"");
        names.push_back(p == std::string::npos ? l : l.substr(p + 9, l.find('"', p + 9) - p - 9));
    }
    return names;
}
}  // namespace

// A map paused by the fault policy and then ended by a signal: the command hears the start, the
// first fault, the pause and the stop by the signal, in that order.
TEST(NotifyApp, PauseAndSignalReachTheCommandInOrder) {
    AppRunOptions o = session_options(kSessionRefqe8, 180);
    o.env["VRIM_HTTP"] = "off";
    o.env["VRIM_NOTIFY"] = "cat >> notify.txt";
    AppRun r = app_run(kSessionTable + "press REFERENCE_SCAN\nidle\nset FAULT_POLICY 2\nidle\n"
                                       "fault mono error\nfile map.dat\npress MAP_SCAN\nwait 400\n"
                                       "fault mono none\nanswer ok\nuntil POSITION_INDEX 3 6000\nsignal TERM\nidle\n",
                       o);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, (signed char)(128 + SIGTERM)) << r.err;
    std::vector<std::string> ev = event_names(r.dir + "/notify.txt");
    EXPECT_EQ(ev, (std::vector<std::string>{"map started", "first fault", "map paused", "map stopped"}))
        << app_read_text(r.dir + "/notify.txt");
    std::vector<std::string> lines = app_lines(app_read_text(r.dir + "/notify.txt"));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[2].find("Map paused after position 1"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find("\"by\":\"signal SIGTERM\""), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("\"position\":3"), std::string::npos) << lines[3];
    EXPECT_EQ(session_record(r.dir).stoppedBy, "signal SIGTERM");
}

// A notify command that fails on every event, during a map of more than an hour with a lamp step:
// the map ends with the same blocks as the same map without notifications, every failure is
// logged, and the command got the start, the hourly heartbeat, the drift beyond its limit and the
// end, in order.
TEST(NotifyApp, FailingCommandCostsTheMapNothingAndHearsDriftAndHeartbeat) {
    // 3 positions × 8 points × 200 s: over an hour of program time, a few seconds of real time.
    const std::string script = kSessionTable + "fault lamp flicker 0\npress REFERENCE_SCAN\nidle\n"
                                               "set POINT_WAIT 200\nset DRIFT_EVERY 2\nset DRIFT_LIMIT 2\n"
                                               "file map.dat\npress MAP_SCAN\nuntil POSITION_INDEX 2 20000\n"
                                               "fault lamp step 5\nidle 100000\nquit\n";
    AppRunOptions o = session_options(kSessionRefqe8, 300);
    o.timeScale = 0.002;
    o.env["VRIM_HTTP"] = "off";
    AppChild quiet = app_start(script, o);
    o.env["VRIM_NOTIFY"] = "cat >> notify.txt; exit 3";
    AppChild told = app_start(script, o);
    AppRun q = app_wait(quiet), t = app_wait(told);
    ASSERT_EQ(q.status, 0) << q.err;
    ASSERT_EQ(t.status, 0) << t.err;

    std::vector<std::string> ev = event_names(t.dir + "/notify.txt");
    ASSERT_GE(ev.size(), 4u) << app_read_text(t.dir + "/notify.txt");
    EXPECT_EQ(ev.front(), "map started");
    EXPECT_EQ(ev.back(), "map finished");
    auto at = [&](const std::string &name) { return std::find(ev.begin(), ev.end(), name) - ev.begin(); };
    EXPECT_LT(at("heartbeat"), (long)ev.size() - 1);
    EXPECT_LT(at("drift beyond its limit"), (long)ev.size() - 1);
    for (const std::string &l : app_lines(app_read_text(t.dir + "/notify.txt")))
        if (l.find("\"event\":\"heartbeat\"") != std::string::npos) {
            EXPECT_NE(l.find("\"of\":3"), std::string::npos) << l;
            EXPECT_NE(l.find("\"left\":"), std::string::npos) << l;
        }
    std::string log = app_read_text(t.dir + "/vrim.log");
    EXPECT_EQ(session_count(log, "failed: the command ended with status 3"), (int)ev.size()) << log;

    MapBlocks a = session_blocks(t.dir + "/map.dat"), b = session_blocks(q.dir + "/map.dat");
    ASSERT_EQ(a.blocks.size(), 3u);
    ASSERT_EQ(b.blocks.size(), 3u);
    for (size_t k = 0; k < 3; k++) {
        EXPECT_EQ(a.blocks[k].hdr.index, b.blocks[k].hdr.index);
        EXPECT_EQ(a.blocks[k].hdr.xRead, b.blocks[k].hdr.xRead);
        EXPECT_EQ(a.blocks[k].hdr.yRead, b.blocks[k].hdr.yRead);
        ASSERT_EQ(a.blocks[k].rec.size(), b.blocks[k].rec.size());
    }
    // Before the lamp's step both runs read the same light, within the electrometer's five
    // digits and input noise, whose draws follow the moment each reading is taken.
    for (size_t i = 0; i < a.blocks[0].rec.size(); i++)
        EXPECT_NEAR(a.blocks[0].rec[i].sampleQe, b.blocks[0].rec[i].sampleQe,
                    1e-3 * std::fabs(b.blocks[0].rec[i].sampleQe)) << i;
    EXPECT_EQ(session_record(t.dir).drift.size(), session_record(q.dir).drift.size());
}
