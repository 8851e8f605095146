// Open instrument faults (see health.h).
#include "vrim/observe/health.h"

#include <cstring>
#include <ctime>

// Slot i of gState follows entry i here, so health_open reports faults in this order.
const char *const kHealthInstruments[5] = {"monochromator", "electrometer", "stage X", "stage Y", "stage Z"};

namespace {
struct State {
    bool open = false;
    long long since = 0;  // calendar seconds
    std::string text;
};
State gState[5];

// Exact, case-sensitive match; null or any other name gives -1, which the callers ignore.
int slot(const char *instrument) {
    if (!instrument) return -1;
    for (int i = 0; i < 5; i++)
        if (strcmp(instrument, kHealthInstruments[i]) == 0) return i;
    return -1;
}
}  // namespace

void health_fault(const char *instrument, const std::string &text) {
    int i = slot(instrument);
    if (i < 0) return;
    // Only the first fault since the last success sets since: faults at 10:00:00 and 10:00:05 keep
    // 10:00:00, while text takes the latest.
    if (!gState[i].open) gState[i].since = (long long)time(nullptr);
    gState[i].open = true;
    gState[i].text = text;
}

void health_ok(const char *instrument) {
    int i = slot(instrument);
    if (i < 0) return;
    // Resetting the whole slot closes it and drops its since and text.
    gState[i] = State();
}

std::vector<HealthOpen> health_open(void) {
    std::vector<HealthOpen> v;
    for (int i = 0; i < 5; i++)
        if (gState[i].open) v.push_back({kHealthInstruments[i], gState[i].since, gState[i].text});
    return v;
}

void health_reset(void) {
    for (State &s : gState) s = State();
}
