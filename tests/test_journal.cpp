// The session journal without a panel: log line format, fault texts with where they happened,
// repeats, the faults a block takes, and the status line's composition.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vrim/observe/faultlog.h"
#include "vrim/observe/journal.h"

namespace {

// Reads the log file fresh on every call, so a test sees only what the journal has written so far;
// a file that cannot be opened yields an empty vector.
std::vector<std::string> read_lines(const std::string &path) {
    std::ifstream f(path);
    std::vector<std::string> v;
    std::string l;
    while (std::getline(f, l)) v.push_back(l);
    return v;
}

// Gives each test its own empty log file and points the journal at it; TearDown points the journal
// away from the file and resets it before the file is deleted, so faults, notes and repeats from
// one test do not reach the next.
class Journal : public ::testing::Test {
protected:
    std::string path;
    void SetUp() override {
        // mkstemp rewrites the XXXXXX in place, so the template must be a writable array; the
        // descriptor is closed at once because the journal opens the file by path.
        char tmpl[] = "/tmp/vrim-journal-XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
        journal_set_log_path(path.c_str());
        journal_reset();
    }
    void TearDown() override {
        journal_set_log_path(nullptr);
        journal_reset();
        unlink(path.c_str());
    }
    // journal_status fills the status text and the alert together; each helper keeps one and drops
    // the other.
    std::string status() {
        std::string t, a;
        journal_status(&t, &a);
        return t;
    }
    std::string alert() {
        std::string t, a;
        journal_status(&t, &a);
        return a;
    }
};

TEST_F(Journal, LogLinesCarryLocalTimeAndStayOneLineEach) {
    log_line("start-up: version %s", journal_version());
    log_line("two\nlines\r");
    auto v = read_lines(path);
    ASSERT_EQ(v.size(), 2u);
    // Every line opens with "YYYY-MM-DD HH:MM:SS " (19 characters and a space), which is why the
    // checks below compare from substr(20).
    std::regex stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d .*");
    EXPECT_TRUE(std::regex_match(v[0], stamp)) << v[0];
    EXPECT_EQ(v[0].substr(20), "start-up: version 1.1.0");
    // Each line break and carriage return becomes a space: "two\nlines\r" gives "two lines ",
    // keeping the log one line per entry.
    EXPECT_EQ(v[1].substr(20), "two lines ");
}

TEST_F(Journal, UnwritableLogLosesTheLineButNotTheProgram) {
    // A log that cannot be written still counts the fault: the call returns the running count, 1.
    journal_set_log_path("/nonexistent-dir/vrim.log");
    log_line("lost");
    EXPECT_EQ(journal_fault("monochromator", "go to 500.0 nm", "no answer"), 1);
}

TEST_F(Journal, FaultTextSaysInstrumentOperationWhatAndWhere) {
    journal_scan_begin("Map scan");
    journal_where_position(37, 121, 190000, 160000);
    // The wavelength is given in tenths of a nanometre: 6320 is shown as 632.0 nm.
    journal_where_point(12, 61, 6320);
    journal_fault("monochromator", "go to 632.0 nm", "answered \"%s\" instead of ok", "E1");
    std::vector<std::string> texts;
    // Taking the faults returns how many there were and empties the list, as a finished block
    // would.
    EXPECT_EQ(journal_take_faults(&texts), 1);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0],
              "monochromator: go to 632.0 nm: answered \"E1\" instead of ok (map scan, position 37 of 121 "
              "(X 190000, Y 160000), point 12 of 61 at 632.0 nm)");
    auto v = read_lines(path);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].substr(20), "FAULT " + texts[0]);
    // Taken once: the next block starts from none.
    EXPECT_EQ(journal_take_faults(&texts), 0);
}

// Four rounds of two faults: 8 counted, yet only the first of each reaches the log (2 lines) until
// a different line arrives.
TEST_F(Journal, RepeatedFaultIsCountedEveryTimeAndLoggedOnceWithItsRepeats) {
    // A silent electrometer at every poll: the reading and the status word, over and over.
    for (int i = 0; i < 4; i++) {
        journal_fault("electrometer", "poll reading", "not a number");
        journal_fault("electrometer", "read the status word", "no status word");
    }
    EXPECT_EQ(journal_fault_count(), 8);
    EXPECT_EQ(read_lines(path).size(), 2u);
    // The new line first flushes one summary per repeated fault (3 more times each), so the file
    // holds 2 + 2 + 1 = 5 lines.
    log_line("shutdown");
    auto v = read_lines(path);
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[2].substr(20), "FAULT repeated 3 more times: electrometer: poll reading: not a number");
    EXPECT_EQ(v[3].substr(20), "FAULT repeated 3 more times: electrometer: read the status word: no status word");
    EXPECT_EQ(v[4].substr(20), "shutdown");
    // After another line the same fault is news again.
    journal_fault("electrometer", "poll reading", "not a number");
    EXPECT_EQ(read_lines(path).size(), 6u);
}

TEST_F(Journal, StatusLineFollowsTheScanAndKeepsHowItEnded) {
    EXPECT_EQ(status(), "Ready.");
    journal_scan_begin("Map scan");
    EXPECT_EQ(status(), "Map scan: starting, 0 faults.");
    journal_where_position(37, 121, 190000, 160000);
    journal_where_point(12, 61, 6320);
    EXPECT_EQ(status(), "Map scan: position 37 of 121 (X 190000, Y 160000), point 12 of 61 at 632.0 nm, 0 faults.");
    journal_set_progress("elapsed 0:01:00, left 2:00:00");
    EXPECT_NE(status().find("632.0 nm, elapsed 0:01:00, left 2:00:00, 0 faults."), std::string::npos) << status();
    // Point 0 is the dark offset; 1000 tenths shows as 100.0 nm.
    journal_where_point(0, 61, 1000);
    EXPECT_NE(status().find("dark offset at 100.0 nm"), std::string::npos) << status();
    // A stopped scan keeps its last position and point in brackets after the stop time.
    journal_scan_end(JOURNAL_STOPPED);
    EXPECT_TRUE(std::regex_match(status(), std::regex("Map scan stopped by the operator at \\d\\d:\\d\\d:\\d\\d "
                                                      "\\(position 37 of 121 .*dark offset at 100.0 nm\\), 0 faults\\.")))
        << status();
    journal_scan_begin("Reference scan");
    // Position 0 of 0 is shown as the reference detector rather than as a numbered position.
    journal_where_position(0, 0, 30000, 124000);
    EXPECT_EQ(status(), "Reference scan: reference detector (X 30000, Y 124000), 0 faults.");
    journal_scan_end(JOURNAL_FINISHED);
    EXPECT_TRUE(std::regex_match(status(), std::regex("Reference scan finished at \\d\\d:\\d\\d:\\d\\d, 0 faults\\.")))
        << status();
}

TEST_F(Journal, LatestFaultWithCountInTheAlertAndNotesAfterTheText) {
    EXPECT_EQ(alert(), "");
    // Raised before the scan begins, this fault counts toward the alert's total (2 since start)
    // but not toward the scan's own count (1 fault).
    journal_fault("stage X", "move to 190000", "no such controller");
    journal_scan_begin("Sample scan");
    journal_fault("electrometer", "average of 3 readings", "3 of 3 not a number");
    EXPECT_EQ(status(), "Sample scan: starting, 1 fault.");
    EXPECT_TRUE(std::regex_match(alert(), std::regex("electrometer answered garbage: check .*GPIB.*\\. "
                                                     "2 faults since start; latest at \\d\\d:\\d\\d:\\d\\d: "
                                                     "electrometer: average of 3 readings: 3 of 3 not a number "
                                                     "\\(sample scan\\)")))
        << alert();
    // Notes are appended after the scan text; passing nullptr for a note's key removes that note
    // again.
    journal_note(NOTE_NOT_HOMED, "The stages have not been homed since start.");
    journal_note(NOTE_QUIT, "The program will quit when the %s ends; press STOP to end it now.", "sample scan");
    EXPECT_EQ(status(), "Sample scan: starting, 1 fault. The stages have not been homed since start. The program "
                        "will quit when the sample scan ends; press STOP to end it now.");
    journal_note(NOTE_QUIT, nullptr);
    journal_note(NOTE_NOT_HOMED, nullptr);
    EXPECT_EQ(status(), "Sample scan: starting, 1 fault.");
}

// An instrument that stops answering after a scan: the storm heads the idle line and the scan's
// end follows; the alert leads with the fault's kind and what to check, while the log keeps the
// fault's own text as it came.
TEST_F(Journal, StormAfterAScanHeadsTheLineAndTheAlertSaysItInPlainWords) {
    // A finished scan followed by four identical faults: the fault storm leads the status line and
    // the scan's ending follows it.
    journal_scan_begin("Reference scan");
    journal_scan_end(JOURNAL_FINISHED);
    const char *silent = "the reading is not a number (no answer, or an answer without one)";
    for (int i = 0; i < 4; i++) journal_fault("electrometer", "poll reading", "%s", silent);
    EXPECT_TRUE(std::regex_match(status(), std::regex("Electrometer not answering since \\d\\d:\\d\\d:\\d\\d "
                                                      "\\(4 faults\\); Reference scan finished at .*")))
        << status();
    // rfind with position 0 checks that the alert starts with this text.
    EXPECT_EQ(alert().rfind("electrometer not answering: check that it is on", 0), 0u) << alert();
    EXPECT_NE(alert().find(std::string("electrometer: poll reading: ") + silent + " (4 times since "),
              std::string::npos)
        << alert();
    auto v = read_lines(path);
    ASSERT_EQ(v.size(), 1u);  // the repeats are summed up later, on one line
    EXPECT_EQ(v[0].substr(20), std::string("FAULT electrometer: poll reading: ") + silent);

    // The kinds of the texts the instruments' checks write.
    struct Case {
        const char *what, *kind;
    } cases[] = {
        {"answered \" ?\\r\" instead of ok", "answered an error"},
        {"no whole answer within 2 s", "not answering"},
        {"the answer holds no number", "answered garbage"},
        {"the serial port 3 (/dev/ttyUSB0) failed (input/output error): unplugged?", "port failed"},
        {"the port could not be opened (code -3); every command to it will fail", "port failed"},
        {"answers came late: over 2.0 s for one reading (normally about 0.2 s)", "answering slowly"},
        {"stopped at 1200, 40 microsteps from the target", "did not move as asked"},
    };
    // faultlog_kind classifies a fault by the wording of its text, for example a missing whole
    // answer within a time gives "not answering" and a port error gives "port failed".
    for (const Case &c : cases) EXPECT_STREQ(faultlog_kind(c.what), c.kind) << c.what;
}

}  // namespace
