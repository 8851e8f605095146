// What a map does when its positions are measured with faults: the panel's FAULT_POLICY and
// FAULT_LIMIT, read once when the map starts.
#pragma once
#include <string>

enum FaultPolicyKind {
    FAULT_POLICY_GO_ON = 0,  // measure every position whatever happens
    FAULT_POLICY_STOP = 1,   // stop after FAULT_LIMIT faulty positions in a row
    FAULT_POLICY_PAUSE = 2,  // after a faulty position, wait for the operator's answer
};

struct FaultPolicy {
    int kind = FAULT_POLICY_STOP;
    int limit = 3;    // faulty positions in a row that stop the map (kind STOP)
    int inRow = 0;    // faulty positions in a row so far
};

// The panel's choice, read now (a kind or limit out of range is taken as the default).
FaultPolicy fault_policy_read(void);
// "stop after 3 faulty positions in a row" and so on, for the log.
std::string fault_policy_text(const FaultPolicy &p);

enum FaultPolicyVerdict {
    FAULT_POLICY_CONTINUE = 0,
    FAULT_POLICY_STOPS = 1,     // the policy stops the map (*why says so)
    FAULT_POLICY_OPERATOR = 2,  // the operator ended a pause with STOP or Cancel
};
// Position `index` (store row) was measured with `faults` faults of its own. Counts the faulty
// positions in a row; for kind STOP, says whether the map stops now; for kind PAUSE after a faulty
// position, waits with the stages and instruments as they are, saying so in red on the status line,
// until the operator answers the question (OK goes on; Cancel or STOP ends the map). *why gets a
// sentence when the verdict is not CONTINUE.
int fault_policy_after(FaultPolicy *p, int index, int faults, std::string *why);
// Whether kind and limit would be taken as they are (tests).
bool fault_policy_valid(int kind, int limit);
