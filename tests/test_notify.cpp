// Notifications: events reach the command in the order they came, one JSON line each, and a
// command that fails or hangs is logged and costs the caller nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/app_run.h"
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
