// Reference QE tables that look wrong: what the check finds and says, and a table the operator
// declines leaving the table in use untouched.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "formats/refcheck.h"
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
