// The simulated station's lamp: drift on the program clock, steps, flicker, and the fault words
// that set them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "sim/station/lamp.h"

TEST(StationLamp, DriftStepAndNone) {
    Lamp l;
    EXPECT_DOUBLE_EQ(l.output(1e6), 1.0);
    std::string why;
    ASSERT_TRUE(l.apply("drift -20", 100.0, &why)) << why;
    EXPECT_DOUBLE_EQ(l.output(100.0), 1.0);
    EXPECT_NEAR(l.output(100.0 + 3600.0), 0.80, 1e-12);
    EXPECT_NEAR(l.output(100.0 + 1800.0), 0.90, 1e-12);
    // A step multiplies what the lamp gives then; the drift goes on at the same rate.
    ASSERT_TRUE(l.apply("step:5", 1900.0, &why)) << why;
    EXPECT_NEAR(l.output(1900.0), 0.90 * 1.05, 1e-12);
    EXPECT_LT(l.output(5000.0), l.output(1900.0));
    // Dimmed out, never negative.
    EXPECT_EQ(l.output(1e9), 0.0);
    ASSERT_TRUE(l.apply("none", 2000.0, &why));
    EXPECT_DOUBLE_EQ(l.output(9000.0), 1.0);
}

TEST(StationLamp, BadWordsChangeNothing) {
    Lamp l;
    std::string why;
    for (const char *k : {"drift", "drift x", "drift 1e400", "glow 3", "step 5 6", "flicker 0.9", "none 3"}) {
        EXPECT_FALSE(l.apply(k, 0.0, &why)) << k;
        EXPECT_FALSE(why.empty()) << k;
    }
    EXPECT_DOUBLE_EQ(l.output(3600.0), 1.0);
    EXPECT_DOUBLE_EQ(l.flicker(), 0.002);
}

// Flicker: the relative spread of the light asked for, seeded (two lamps agree), and off at 0.
TEST(StationLamp, Flicker) {
    Lamp a, b;
    double s = 0, ss = 0;
    const int n = 20000;
    for (int i = 0; i < n; i++) {
        double f = a.reading_factor(0.0);
        EXPECT_EQ(f, b.reading_factor(0.0));
        s += f;
        ss += f * f;
    }
    double m = s / n, sd = std::sqrt(ss / n - m * m);
    EXPECT_NEAR(m, 1.0, 1e-4);
    EXPECT_NEAR(sd, 0.002, 0.0001);
    std::string why;
    ASSERT_TRUE(a.apply("flicker:0", 0.0, &why));
    EXPECT_EQ(a.reading_factor(0.0), 1.0);
}
