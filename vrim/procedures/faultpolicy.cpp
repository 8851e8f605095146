// Fault policy of a running map (see faultpolicy.h).
#include "vrim/procedures/faultpolicy.h"

#include <cstdio>

#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/webstatus.h"
#include "vrim/procedures/procedures.h"

namespace {
// The pause looks at STOP and at the question's answer twice a second: an answer needs no
// quicker reaction, and the event queue stays alive meanwhile.
const double kPauseSlice = 0.5;  // seconds
}  // namespace

// A kind counts only within GO_ON…PAUSE (0…2) and a limit only from 1 up, so kind 3 or limit 0 is
// refused whatever the other value is.
bool fault_policy_valid(int kind, int limit) {
    return kind >= FAULT_POLICY_GO_ON && kind <= FAULT_POLICY_PAUSE && limit >= 1;
}

// Starts from the struct's defaults (STOP, 3, inRow 0) and takes the panel's kind and limit only
// as a pair: a valid kind with limit 0 leaves both at the defaults.
FaultPolicy fault_policy_read(void) {
    FaultPolicy p;
    int kind = p.kind, limit = p.limit;
    GetCtrlVal(p1h, FAULT_POLICY, &kind);
    GetCtrlVal(p1h, FAULT_LIMIT, &limit);
    if (fault_policy_valid(kind, limit)) {
        p.kind = kind;
        p.limit = limit;
    }
    return p;
}

std::string fault_policy_text(const FaultPolicy &p) {
    char b[120];
    switch (p.kind) {
    case FAULT_POLICY_GO_ON: return "go on whatever the faults";
    case FAULT_POLICY_PAUSE: return "pause after a faulty position until the operator answers";
    default:
        // Reached for STOP and for any kind outside the enum, so such a kind reads like a STOP
        // policy in the log.
        snprintf(b, sizeof b, "stop after %d faulty position%s in a row", p.limit, p.limit == 1 ? "" : "s");
        return b;
    }
}

int fault_policy_after(FaultPolicy *p, int index, int faults, std::string *why) {
    if (why) why->clear();
    // A faulty position adds one to the run and a clean one ends it, for every kind; with limit 3,
    // faults 2, 1, 0 give inRow 1, 2, 0.
    p->inRow = faults > 0 ? p->inRow + 1 : 0;
    if (faults <= 0 || p->kind == FAULT_POLICY_GO_ON) return FAULT_POLICY_CONTINUE;
    char b[400];
    if (p->kind == FAULT_POLICY_STOP) {
        // With limit 3 the third faulty position in a row stops; inRow is not reset here, so any
        // further faulty position would stop again.
        if (p->inRow < p->limit) return FAULT_POLICY_CONTINUE;
        snprintf(b, sizeof b, "stopped by the fault policy: %d faulty position%s in a row (the last, position %d, "
                 "with %d fault%s)", p->inRow, p->inRow == 1 ? "" : "s", index, faults, faults == 1 ? "" : "s");
        if (why) *why = b;
        return FAULT_POLICY_STOPS;
    }
    // Pause: nothing is moved or switched; the next position starts only on the operator's word.
    snprintf(b, sizeof b, "Map paused after position %d (%d fault%s): the stages and instruments stay as they are. "
             "OK goes on with the next position; Cancel or STOP ends the map.", index, faults, faults == 1 ? "" : "s");
    log_line("map paused after position %d with %d fault%s; waiting for the operator", index, faults,
             faults == 1 ? "" : "s");
    journal_set_urgent(b);
    web_map_event("map paused", b);
    QuestionOpen("Map paused", b);
    int verdict = FAULT_POLICY_CONTINUE;
    // STOP (MDelay nonzero) or answer 0 ends the map, answer 1 goes on, and any other poll value
    // keeps waiting another half second.
    for (;;) {
        if (MDelay(kPauseSlice) != 0) {
            verdict = FAULT_POLICY_OPERATOR;
            break;
        }
        int a = QuestionPoll();
        if (a == 1) break;
        if (a == 0) {
            verdict = FAULT_POLICY_OPERATOR;
            break;
        }
    }
    // Reached on both exits, so the question and the red status line never outlive the pause.
    QuestionClose();
    journal_set_urgent(nullptr);
    if (verdict == FAULT_POLICY_CONTINUE) {
        log_line("map goes on after the pause at the operator's word");
    } else {
        snprintf(b, sizeof b, "stopped by the operator while paused after position %d", index);
        if (why) *why = b;
        log_line("map %s", b);
    }
    return verdict;
}
