// The faults of the session as the operator reads them (see faultlog.h).
#include "vrim/observe/faultlog.h"

#include "platform/core/clock.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace {

std::vector<FaultEntry> g_entries;

std::string clock_hms(long long t) { return clock_local_text(t, "%H:%M:%S"); }

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

}  // namespace

void faultlog_add(long long now, const char *instrument, const char *operation, const char *what, const char *where) {
    std::string in = instrument ? instrument : "", op = operation ? operation : "", w = what ? what : "";
    // A silent instrument fails two or three ways in turn at every poll (the reading, the status
    // word): a fault among the latest few entries adds to that entry, which moves to the end.
    size_t from = g_entries.size() > kFaultLogMerge ? g_entries.size() - kFaultLogMerge : 0;
    for (size_t k = g_entries.size(); k-- > from;) {
        FaultEntry &e = g_entries[k];
        if (e.instrument == in && e.operation == op && e.what == w) {
            FaultEntry moved = e;
            moved.count++;
            moved.last = now;
            moved.where = where ? where : "";
            g_entries.erase(g_entries.begin() + (long)k);
            g_entries.push_back(std::move(moved));
            return;
        }
    }
    if (g_entries.size() >= kFaultLogMax) g_entries.erase(g_entries.begin());
    FaultEntry e;
    e.first = e.last = now;
    e.count = 1;
    e.instrument = in;
    e.operation = op;
    e.what = w;
    e.where = where ? where : "";
    g_entries.push_back(std::move(e));
}

const std::vector<FaultEntry> &faultlog_entries(void) { return g_entries; }

void faultlog_clear(void) { g_entries.clear(); }

std::string faultlog_hint(const std::string &instrument) {
    if (instrument == "monochromator") return "check its cable, power and grating";
    if (instrument == "electrometer")
        return "check that it is on, its GPIB cable and the GPIB-USB adapter (its USB cable and lamps)";
    if (instrument.rfind("stage", 0) == 0)
        return "check the stage controllers' USB cables and power, and that nothing blocks the stage";
    if (instrument == "file") return "check the disk's free space and the folder's permissions";
    return std::string();
}

bool faultlog_storm(long long now, std::string *head) {
    if (g_entries.empty()) return false;
    const FaultEntry &e = g_entries.back();
    // The storm is the run of the latest entries of the same instrument (its ways of failing).
    int count = 0;
    long long first = e.first;
    for (size_t k = g_entries.size(); k-- > 0;) {
        const FaultEntry &f = g_entries[k];
        if (f.instrument != e.instrument || now - f.last > kStormSeconds) break;
        count += f.count;
        first = std::min(first, f.first);
    }
    if (count < kStormCount || now - e.last > kStormSeconds) return false;
    if (head) {
        std::string who = e.instrument;
        if (!who.empty() && who[0] >= 'a' && who[0] <= 'z') who[0] = (char)(who[0] - 'a' + 'A');
        // A missing answer is the common storm (an instrument off or unplugged): say it so.
        bool silent = has(e.what, "no answer") || has(e.what, "not a number") || has(e.what, "no whole answer") || has(e.what, "not open") ||
                      has(e.what, "no status word") || has(e.what, "failed (input/output error)");
        char n[32];
        snprintf(n, sizeof n, " (%d faults)", count);
        *head = who + (silent ? " not answering since " : " failing since ") + clock_hms(first) + n;
    }
    return true;
}

std::string faultlog_latest_text(void) {
    if (g_entries.empty()) return std::string();
    const FaultEntry &e = g_entries.back();
    std::string s = e.instrument + ": " + e.operation + ": " + e.what;
    if (!e.where.empty()) s += " (" + e.where + ")";
    if (e.count > 1) s += " (" + std::to_string(e.count) + " times since " + clock_hms(e.first) + ")";
    std::string hint = faultlog_hint(e.instrument);
    if (!hint.empty()) s += " \u2014 " + hint;
    return s;
}

std::string faultlog_latest_suffix(void) {
    if (g_entries.empty()) return std::string();
    const FaultEntry &e = g_entries.back();
    std::string s;
    if (e.count > 1) s += " (" + std::to_string(e.count) + " times since " + clock_hms(e.first) + ")";
    return s;
}

const char *faultlog_kind(const std::string &what) {
    // Read from the texts the drivers' checks write (watch.cpp, the electrometer's and the
    // stages' checks); the port's own failure comes first, since its text also says "no answer".
    if (has(what, "input/output error") || has(what, "could not be opened") || has(what, "is not open") ||
        has(what, "could not be loaded"))
        return "port failed";
    if (has(what, "answered \"") && has(what, "instead of")) return "answered an error";
    if (has(what, "came late")) return "answering slowly";
    if (has(what, "no answer") || has(what, "no whole answer") || has(what, "no status word") ||
        has(what, "reading the answer failed"))
        return "not answering";
    if (has(what, "holds no") || has(what, "cut short") || has(what, "not a number")) return "answered garbage";
    if (has(what, "stopped at") || has(what, "outside the position range") || has(what, "did not end") ||
        has(what, "motor power is off") || has(what, "no controller"))
        return "did not move as asked";
    if (has(what, "not sent")) return "refused a command";
    return "failed";
}

std::string faultlog_latest_summary(void) {
    if (g_entries.empty()) return std::string();
    const FaultEntry &e = g_entries.back();
    std::string s = e.instrument + " " + faultlog_kind(e.what);
    std::string hint = faultlog_hint(e.instrument);
    if (!hint.empty()) s += ": " + hint;
    return s;
}
