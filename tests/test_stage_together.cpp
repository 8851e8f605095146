// Two stages moved together on the simulated controllers: both started before either is polled,
// both waited for, a break stopping both, and one failed start leaving the other to finish.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "instr/uSMC/uSMC.h"
#include "platform/core/clock.h"
#include "sim/uSMC/usmc_sim.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

const char kX[] = "0000000000004925";
const char kY[] = "0000000000006030";
int asked = 0;
int breakAt = 0;  // the question at which the break check turns true (0: never)
int breakWhenAsked() { return ++asked >= breakAt && breakAt > 0; }

std::vector<std::string> calls() {
    std::string s(1u << 20, '\0');
    s.resize(usmc_sim_calls(&s[0], s.size()));
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

int first(const std::vector<std::string> &v, const std::string &line) {
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == line) return (int)i;
    return -1;
}

struct Together : testing::Test {
    void SetUp() override {
        clock_set_scale(0.002);
        usmc_sim_select(true);
        usmc_sim_reset();
        uSMC_SetSpeed(15000);
        CaptureStdout();
        ASSERT_EQ(uSMC_Open(), 0);
        ASSERT_EQ(uSMC_Init(1, 1), 0);
        ASSERT_EQ(uSMC_Init(2, 1), 0);
        GetCapturedStdout();
        usmc_sim_clear_logs();
        asked = breakAt = 0;
        uSMC_SetBreakCheck(breakWhenAsked);
    }
    void TearDown() override {
        uSMC_SetBreakCheck(nullptr);
        uSMC_Close();
    }
    int physical(const char *serial) {
        int pos = 0;
        EXPECT_TRUE(usmc_sim_position(serial, &pos));
        return pos;
    }
};

}  // namespace

TEST_F(Together, BothStartBeforeEitherIsWaitedFor) {
    const int nodes[2] = {1, 2}, dests[2] = {30000, 12000};
    int codes[2] = {-1, -1};
    CaptureStdout();
    EXPECT_EQ(uSMC_MoveTogether(nodes, dests, 2, codes), 0);
    GetCapturedStdout();
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(physical(kX), 30000);
    EXPECT_EQ(physical(kY), 12000);
    auto v = calls();
    int s0 = first(v, "USMC_Start 0"), s1 = first(v, "USMC_Start 1");
    int poll = std::min(first(v, "USMC_GetState 0"), first(v, "USMC_GetState 1"));
    ASSERT_GE(s0, 0);
    ASSERT_GE(s1, 0);
    EXPECT_LT(s0, poll);
    EXPECT_LT(s1, poll);
    // Bad arguments start nothing.
    EXPECT_EQ(uSMC_MoveTogether(nodes, dests, 0, codes), uSMC_ERR_NODE);
    EXPECT_EQ(uSMC_MoveTogether(nodes, dests, 4, codes), uSMC_ERR_NODE);
}

// A break during the moves stops both motors at that poll; each axis reports the break.
TEST_F(Together, BreakStopsBoth) {
    ASSERT_TRUE(usmc_sim_set_stuck_motor(kX, true));
    ASSERT_TRUE(usmc_sim_set_stuck_motor(kY, true));
    breakAt = 10;
    const int nodes[2] = {1, 2}, dests[2] = {100, 200};
    int codes[2] = {0, 0};
    CaptureStdout();
    EXPECT_EQ(uSMC_MoveTogether(nodes, dests, 2, codes), uSMC_ERR_BROKEN);
    GetCapturedStdout();
    EXPECT_EQ(codes[0], uSMC_ERR_BROKEN);
    EXPECT_EQ(codes[1], uSMC_ERR_BROKEN);
    auto v = calls();
    EXPECT_GE(first(v, "USMC_Stop 0"), 0);
    EXPECT_GE(first(v, "USMC_Stop 1"), 0);
    // Asked for an end before the start: nothing starts.
    usmc_sim_clear_logs();
    asked = 0;
    breakAt = 1;
    EXPECT_EQ(uSMC_MoveTogether(nodes, dests, 2, codes), uSMC_ERR_BROKEN);
    EXPECT_EQ(first(calls(), "USMC_Start 0"), -1);
}

// X cannot start: Y still runs to its destination, and X's code says what failed.
TEST_F(Together, OneFailedStartLeavesTheOtherToFinish) {
    ASSERT_TRUE(usmc_sim_set_start_fails(kX, true));
    const int nodes[2] = {1, 2}, dests[2] = {5000, 7000};
    int codes[2] = {0, 0};
    CaptureStdout();
    int r = uSMC_MoveTogether(nodes, dests, 2, codes);
    GetCapturedStdout();
    EXPECT_NE(codes[0], 0);
    EXPECT_EQ(r, codes[0]);
    EXPECT_EQ(codes[1], 0);
    EXPECT_EQ(physical(kX), 0);
    EXPECT_EQ(physical(kY), 7000);
}
