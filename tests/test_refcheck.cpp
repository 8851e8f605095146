// Reference QE tables that look wrong: what the check finds and says, and a table the operator
// declines leaving the table in use untouched.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/mapquality.h"
#include "formats/refcheck.h"
#include "formats/sha256.h"
#include "support/session.h"

static int lines_of(const std::string &s) {
    if (s.empty()) return 0;
    int n = 1;
    for (char c : s) n += c == '\n';
    return n;
}

TEST(RefCheck, FindsEachFaultWithItsPlace) {
    const int wl[] = {4000, 4500, 4500, 4200, 5000, 5500};
    const float qe[] = {0.30f, -0.5f, 0.35f, 7.0f, 0.40f, 0.41f};
    std::string p = refqe_problems(wl, qe, 6, 0, nullptr);
    EXPECT_NE(p.find("pair 2 (450.0 nm): QE -0.5 is negative"), std::string::npos) << p;
    EXPECT_NE(p.find("pair 3 (450.0 nm): the wavelength repeats pair 2"), std::string::npos) << p;
    EXPECT_NE(p.find("pair 4 (420.0 nm): QE 7 is above 1.5"), std::string::npos) << p;
    EXPECT_NE(p.find("pair 4 (420.0 nm): the wavelength is below the 450.0 nm before it"), std::string::npos) << p;
    EXPECT_EQ(lines_of(p), 4) << p;

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float odd[] = {nan, inf, 0.3f};
    const int wl3[] = {4000, 4100, 4200};
    p = refqe_problems(wl3, odd, 3, 0, nullptr);
    EXPECT_EQ(lines_of(p), 2) << p;
    EXPECT_NE(p.find("pair 1 (400.0 nm): QE nan is not a number"), std::string::npos) << p;
    EXPECT_NE(p.find("pair 2 (410.0 nm): QE inf is not a number"), std::string::npos) << p;
}

TEST(RefCheck, EmptyCutAndSoundTables) {
    EXPECT_NE(refqe_problems(nullptr, nullptr, 0, 0, nullptr).find("no pair"), std::string::npos);
    const int wl[] = {3000, 3100};
    const float qe[] = {0.25f, 0.27f};
    EXPECT_EQ(refqe_problems(wl, qe, 2, 0, nullptr), "");
    std::string p = refqe_problems(wl, qe, 2, 3, "junk");
    EXPECT_NE(p.find("line 3 is not a pair (\"junk\")"), std::string::npos) << p;
    // A table in per cent is not one of fractions: 20 and 45 are no faults there.
    const float pc[] = {20.0f, 45.0f};
    EXPECT_EQ(refqe_problems(wl, pc, 2, 0, nullptr), "");
    // Many faults: the first few and how many more.
    int w[20];
    float q[20];
    for (int i = 0; i < 20; i++) w[i] = 4000 + 10 * i, q[i] = -1.0f;
    p = refqe_problems(w, q, 20, 0, nullptr, 6);
    EXPECT_EQ(lines_of(p), 7) << p;
    EXPECT_NE(p.find("... and 14 more"), std::string::npos) << p;
}

// A junk table cancelled leaves row 0 (wavelengths and QE), the count and the status line as they
// were; the same kind of table accepted is taken as it is; a faulty refqe.txt at start is read as
// before and its faults are on the status line.
TEST(RefCheck, LoadAsksAndCancelKeepsTheTable) {
    AppRunOptions o = session_options();
    o.files["junk.txt"] = "3000 0.25\n3100 0.27\njunk\n";
    o.files["bad.txt"] = "4000 -0.5\n4500 7\n4500 0.3\n4200 0.3\n";
    AppRun r = session_run("idle\ndump-row 0 before.txt\n"
                           "file junk.txt\nanswer cancel\npress LOAD_REFQE\nidle\n"
                           "dump-row 0 cancelled.txt\ndump-controls c.txt\n"
                           "file bad.txt\nanswer ok\npress LOAD_REFQE\nidle\n"
                           "dump-controls b.txt\nquit\n",
                           o);
    EXPECT_NE(r.out.find("popup: Load ref. QE: The reference table\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("line 3 is not a pair (\"junk\")"), std::string::npos) << r.out;
    EXPECT_EQ(app_read_text(r.dir + "/before.txt"), app_read_text(r.dir + "/cancelled.txt"));
    EXPECT_EQ(app_row(r.dir + "/cancelled.txt").size(), 8u);
    auto c = app_controls(r.dir + "/c.txt");
    EXPECT_EQ(c["NREF"], "8");
    EXPECT_EQ(c["STATUS"].find("junk"), std::string::npos) << c["STATUS"];

    auto b = app_controls(r.dir + "/b.txt");
    EXPECT_EQ(b["NREF"], "4");
    EXPECT_NE(b["STATUS"].find("QE -0.5 is negative"), std::string::npos) << b["STATUS"];
    std::string log = app_read_text(r.dir + "/vrim.log");
    EXPECT_EQ(session_count(log, "not taken; the table in use stays"), 1) << log;

    AppRun s = session_run("idle\ndump-controls s.txt\nquit\n", session_options("3000 0.25\n3000 0.27\n"));
    auto st = app_controls(s.dir + "/s.txt");
    EXPECT_EQ(st["NREF"], "2");
    EXPECT_NE(st["STATUS"].find("pair 2 (300.0 nm): the wavelength repeats pair 1"), std::string::npos) << st["STATUS"];
    EXPECT_EQ(s.out.find("popup: Load ref. QE"), std::string::npos) << "no question at start";
}

// The reference table's uncertainty file is checked as the table is; its faults are worded with
// their place, and reading stops where a line is not a pair.
TEST(RefCheck, UncertaintyFileFaultsAndCut) {
    const int wl[] = {4000, 4500, 4500, 4200};
    const float u[] = {0.01f, -0.02f, 0.01f, 3.0f};
    std::string p = refu_problems(wl, u, 4, 0, nullptr);
    EXPECT_NE(p.find("pair 2 (450.0 nm): uncertainty -0.02 is negative"), std::string::npos) << p;
    EXPECT_NE(p.find("pair 3 (450.0 nm): the wavelength repeats pair 2"), std::string::npos) << p;
    EXPECT_NE(p.find("pair 4 (420.0 nm): the wavelength is below"), std::string::npos) << p;
    EXPECT_EQ(p.find("above"), std::string::npos) << "an uncertainty has no fraction bound: " << p;
    EXPECT_NE(refu_problems(nullptr, nullptr, 0, 0, nullptr).find("no pair of wavelength and uncertainty"),
              std::string::npos);

    const std::string dir = ::testing::TempDir();
    app_write_text(dir + "/cut.u", "4000 0.01\n4500 0.02\njunk\n5000 0.03\n");
    RefUncertainty ru;
    std::string problems;
    EXPECT_EQ(refu_read(dir + "/cut.u", &ru, &problems), 2);
    EXPECT_NE(problems.find("line 3 is not a pair (\"junk\")"), std::string::npos) << problems;
    app_write_text(dir + "/nan.u", "4000 nan\n4500 0.02\n");
    refu_read(dir + "/nan.u", &ru, &problems);
    EXPECT_NE(problems.find("pair 1 (400.0 nm): uncertainty nan is not a number"), std::string::npos) << problems;
    app_write_text(dir + "/good.u", "4000 0.01\n4500 0.02\n");
    EXPECT_EQ(refu_read(dir + "/good.u", &ru, &problems), 2);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(refu_read(dir + "/none.u", &ru, &problems), -1);
}

// The running program reads the uncertainty file with the table, at start and on Load ref. QE…:
// a sound one is named by its SHA-256 in the record of a map; a faulty one is said on the status
// line and in the log, and left out of the record.
TEST(RefCheck, UncertaintyFileReadWithTheTable) {
    AppRunOptions o = session_options(kSessionRefqe8, 120);
    const std::string goodU = "4000 0.003\n4500 0.003\n5000 0.004\n5500 0.004\n6000 0.004\n6500 0.004\n"
                              "7000 0.005\n7500 0.005\n";
    o.files["refqe.txt.u"] = goodU;
    o.files["other.txt"] = kSessionRefqe8;
    o.files["other.txt.u"] = "4000 0.003\n4500 -0.1\n4500 0.003\n";
    AppRun r = session_run(kSessionTable + "dump-controls start.txt\npress REFERENCE_SCAN\nidle\n"
                           "file map.dat\npress MAP_SCAN\nidle\n"
                           "file other.txt\npress LOAD_REFQE\nidle\ndump-controls other.txt\n"
                           "press REFERENCE_SCAN\nidle\nfile map2.dat\npress MAP_SCAN\nidle\nquit\n",
                           o);
    auto start = app_controls(r.dir + "/start.txt");
    EXPECT_EQ(start["STATUS"].find("uncertainty"), std::string::npos) << start["STATUS"];
    std::string sha;
    ASSERT_EQ(sha256_file((r.dir + "/refqe.txt.u").c_str(), &sha), 0);
    EXPECT_EQ(session_record(r.dir, "map.dat").refUSha256, sha);

    auto other = app_controls(r.dir + "/other.txt");
    EXPECT_NE(other["STATUS"].find("uncertainty -0.1 is negative"), std::string::npos) << other["STATUS"];
    EXPECT_NE(other["STATUS"].find("other.txt.u"), std::string::npos) << other["STATUS"];
    EXPECT_TRUE(session_any_with(session_log_texts(r.dir), "reference uncertainty file other.txt.u: pair 2"));
    EXPECT_EQ(session_record(r.dir, "map2.dat").refUSha256, "");
}
