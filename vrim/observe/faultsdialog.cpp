// The faults list the operator opens from the status area: every fault of the session (a fault
// repeating in a row as one line with its count), clearable.
#include <ctime>
#include <string>
#include <vector>

#include "platform/panel/userint.h"
#include "platform/core/clock.h"
#include "vrim/observe/faultlog.h"
#include "vrim/observe/journal.h"

namespace {
std::string hms(long long t) { return clock_local_text(t, "%H:%M:%S"); }
}  // namespace

std::vector<std::vector<std::string>> faults_list_rows(void) {
    std::vector<std::vector<std::string>> rows;
    for (const FaultEntry &e : faultlog_entries()) {
        std::string when = hms(e.first);
        if (e.count > 1) when += "\u2013" + hms(e.last) + " (" + std::to_string(e.count) + "\u00d7)";
        std::string text = e.operation + ": " + e.what;
        std::string hint = faultlog_hint(e.instrument);
        if (!hint.empty()) text += " \u2014 " + hint;
        rows.push_back({when, e.instrument, e.where, text});
    }
    return rows;
}

void faults_list_popup(int panel, int control) {
    if (TablePopup("Faults", {"time", "instrument", "where", "fault"}, faults_list_rows(), "Clear the list") == 1) {
        faultlog_clear();
        log_line("faults list cleared by the operator");
    }
}
