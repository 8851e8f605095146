// Watched instrument calls (see watch.h).
#include "vrim/observe/watch.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "instr/K617/K617.h"
#include "instr/SP2155/SP2155.h"
#include "instr/uSMC/uSMC.h"
#include "platform/core/clock.h"
#include "platform/core/rs232.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/health.h"
#include "vrim/observe/reconnect.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/store.h"

// Zero means a read-back that differs from the target by even one microstep is journalled by
// watch_stage_read.
const int kPositionTolerance = 0;  // microsteps
// This bound is named in the late-answer fault text, so the text stays the same however late a
// reading was.
const double kReadingLate = 1.5;   // program seconds

namespace {

// These bounds are used here only as the figure in the "no whole answer within" text of
// mono_problem.
const double kMoveReplySeconds = 10.0;     // monochromator reply bound of a wavelength move
const double kGratingReplySeconds = 30.0;  // and of a grating change
const double kStandingReplySeconds = 1.0;  // and of a query

// The reply bytes as printable text, control characters as \r, \n or \xNN.
void printable(const char *in, char *out, int size) {
    // Each pass writes at most four characters (\xNN), so stopping while k < size - 5 always
    // leaves room for them and the closing zero. Longer replies are cut off there, and the copy
    // also stops at the first zero byte.
    int k = 0;
    for (const unsigned char *p = (const unsigned char *)in; *p && k < size - 5; p++) {
        if (*p == '\r') {
            out[k++] = '\\';
            out[k++] = 'r';
        } else if (*p == '\n') {
            out[k++] = '\\';
            out[k++] = 'n';
        } else if (*p < 32 || *p >= 127) {
            // A byte such as 0x1B becomes the four characters \x1B, and snprintf's return value
            // advances k by those four.
            k += snprintf(out + k, (size_t)(size - k), "\\x%02X", *p);
        } else {
            out[k++] = (char)*p;
        }
    }
    out[k] = 0;
}

// What the monochromator's last exchange gave back, when it was not a good reply.
void mono_problem(double replySeconds, char *out, int size) {
    // This switch reads the driver's status of the last exchange. An answer that is only an empty
    // line, a time-out and an idle link all end at the no-whole-answer text at the bottom.
    switch (SP2155_LinkStatus()) {
    case LINK_NOT_OPEN:
        snprintf(out, (size_t)size, "serial port %d (%s) is not open", SP2155_Port,
                 rs232_device_name(SP2155_Port));
        return;
    case LINK_ANSWERED:
        if (SP2155_Receive[0]) {
            // Four output characters per reply byte covers the case where every byte becomes \xNN.
            char raw[SP2155_BUFSIZE * 4 + 8];
            printable(SP2155_Receive, raw, sizeof raw);
            snprintf(out, (size_t)size, "answered \"%s\" instead of ok", raw);
            return;
        }
        break;  // an empty line carries no answer
    case LINK_PORT_FAILED:
        snprintf(out, (size_t)size, "the serial port %d (%s) failed (input/output error): unplugged?", SP2155_Port,
                 rs232_device_name(SP2155_Port));
        return;
    case LINK_NO_REPLY:
        // SP2155_nin() supplies the serial layer's code of the failed read.
        snprintf(out, (size_t)size, "reading the answer failed (serial code %d)", SP2155_nin());
        return;
    case LINK_TIMED_OUT:
    case LINK_IDLE:
        break;
    }
    snprintf(out, (size_t)size, "no whole answer within %g s", replySeconds);
}

void mono_check(const char *operation, double replySeconds) {
    // A non-negative last result counts as success and is reported to health_ok. Only a negative
    // one is described and journalled.
    if (SP2155_LastResult() >= 0) {
        health_ok("monochromator");
        return;
    }
    char what[500];
    // mono_problem writes every branch through snprintf with this size, so a long quoted reply is
    // truncated, not overrun.
    mono_problem(replySeconds, what, sizeof what);
    journal_fault("monochromator", operation, "%s", what);
}

// After an open: a fault when the driver found the port not open. The code is the serial layer's
// for the port as it stands.
void port_check(const char *instrument, const char *what, int port, LinkStatus status) {
    // Only a port the driver left not open is a fault here. A port that failed later is judged by
    // the command checks.
    if (status != LINK_NOT_OPEN) return;
    int q = GetInQLen(port);
    char op[200];
    snprintf(op, sizeof op, "open %s on serial port %d (%s)", what, port, rs232_device_name(port));
    journal_fault(instrument, op, "the port could not be opened (code %d); every command to it will fail", q);
}

}  // namespace

const char *stage_name(int axis) {
    static const char *names[3] = {"stage X", "stage Y", "stage Z"};
    // An axis outside 0..2 gets the plain name "stage", so a bad index still yields a readable
    // fault.
    return (axis >= 0 && axis < 3) ? names[axis] : "stage";
}

// The function fills and returns buf, so its result can go straight into a format argument.
// Library codes are compared after a cast to int and printed as unsigned hex; for example, -1
// shows as 0xFFFFFFFF.
const char *stage_code_text(int code, char *buf, int size) {
    switch (code) {
    case 0:
        snprintf(buf, (size_t)size, "done");
        break;
    case uSMC_ERR_NODE:
        snprintf(buf, (size_t)size, "no controller for this axis (not found at start-up)");
        break;
    case uSMC_ERR_TIMEOUT:
        snprintf(buf, (size_t)size, "did not end within its time bound");
        break;
    case uSMC_ERR_RANGE:
        snprintf(buf, (size_t)size, "destination outside the position range");
        break;
    case uSMC_ERR_BROKEN:
        snprintf(buf, (size_t)size, "broken off on request (the motor was stopped)");
        break;
    case (int)USMC_ERR_NOT_OPEN:
        snprintf(buf, (size_t)size, "the stage library is not open (code 0x%08X)", (unsigned)code);
        break;
    case (int)USMC_ERR_DEVICE:
        snprintf(buf, (size_t)size, "the library knows no such device (code 0x%08X)", (unsigned)code);
        break;
    case (int)USMC_ERR_POWER:
        snprintf(buf, (size_t)size, "the motor power is off (code 0x%08X)", (unsigned)code);
        break;
    case (int)USMC_ERR_LIBRARY:
        snprintf(buf, (size_t)size, "the stage library could not be loaded (code 0x%08X)", (unsigned)code);
        break;
    default:
        snprintf(buf, (size_t)size, "the stage library failed (code 0x%08X)", (unsigned)code);
        break;
    }
    return buf;
}

void watch_mono_wavelength(int wl) {
    // Reopening first lets a replugged adapter carry this very command. When the port is still
    // missing, the command fails and mono_check reports it.
    reconnect_mono();
    SP2155_SetWavelength(wl);
    char op[64];
    // The wavelength is in tenths of a nanometre: 5325 is written as "go to 532.5 nm".
    snprintf(op, sizeof op, "go to %d.%d nm", wl / 10, (wl < 0 ? -wl : wl) % 10);
    mono_check(op, kMoveReplySeconds);
}

void watch_mono_grating(int g) {
    reconnect_mono();
    SP2155_SetGrating(g);
    char op[64];
    snprintf(op, sizeof op, "change to grating %d", g);
    // For any g other than 1 or 2, this fault takes the place of the exchange check, and
    // mono_check is not reached.
    if (g != 1 && g != 2) {
        journal_fault("monochromator", op, "not sent: the monochromator has gratings 1 and 2");
        return;
    }
    mono_check(op, kGratingReplySeconds);
}

int watch_mono_get_wavelength(void) {
    reconnect_mono();
    // The driver's value is returned as it is. The reply is parsed again only to judge whether it
    // held a number, so a failed exchange and an answer without a number get different faults.
    int v = SP2155_GetWavelength();
    if (SP2155_LastResult() < 0)
        mono_check("read the wavelength", kStandingReplySeconds);
    else if (float nm = 0; !sp2155_parse_nm(SP2155_Receive, &nm))
        journal_fault("monochromator", "read the wavelength", "the answer holds no number");
    else
        health_ok("monochromator");
    return v;
}

int watch_mono_get_grating(void) {
    reconnect_mono();
    int v = SP2155_GetGrating();
    if (SP2155_LastResult() < 0)
        mono_check("read the grating", kStandingReplySeconds);
    else if (int g = 0; !sp2155_parse_int(SP2155_Receive, &g))
        journal_fault("monochromator", "read the grating", "the answer holds no grating number");
    else
        health_ok("monochromator");
    return v;
}

void watch_mono_open(int port) { port_check("monochromator", "the monochromator", port, SP2155_LinkStatus()); }

void watch_k617_open(int port) { port_check("electrometer", "the GPIB-USB adapter", port, K617_LinkStatus()); }

double watch_k617_get(const char *operation) {
    reconnect_k617();
    // The timing covers the driver call alone on the program clock, so the journal and health
    // calls do not count toward the late bound.
    double t0 = Timer();
    double v = K617_get(nullptr, nullptr);
    double took = Timer() - t0;  // program seconds
    // A NaN is the driver's sign of no answer or an answer without a number. Only a real reading
    // is timed against the late bound.
    if (std::isnan(v)) {
        journal_fault("electrometer", operation, "the reading is not a number (no answer, or an answer without one)");
    } else {
        health_ok("electrometer");
        watch_k617_duration(operation, took);
    }
    return v;
}

void watch_k617_duration(const char *operation, double slowestSeconds) {
    // Judged as the time-outs are: a busy machine's stalls in a run scaled far below real time are
    // no late answer of the instrument.
    if (slowestSeconds > clock_timeout_span(kReadingLate)) {
        journal_fault("electrometer", operation, "answers came late: over %.1f s for one reading (normally about 0.2 s)",
                      kReadingLate);
        health_ok("electrometer");  // late, but it answered: its last call did not fail
    }
}

// This matches the words watch_k617_duration journals, together with the separator before them, so
// other electrometer faults are not taken for slowness.
bool watch_late_answer(const std::string &faultText) { return faultText.find(": answers came late: ") != std::string::npos; }

void watch_k617_average(const char *operation, int bad, int n) {
    // With no bad readings, the instrument is reported healthy only when readings were actually
    // taken. An n of 0 reports nothing either way.
    if (bad <= 0) {
        if (n > 0) health_ok("electrometer");
        return;
    }
    journal_fault("electrometer", operation, "%d of %d readings not a number (no answer, or an answer without one)",
                  bad, n);
}

void watch_k617_status(void) {
    reconnect_k617();
    const int kFields = 14;  // thirteen numbers and the terminator pair
    int set = K617_status();
    // K617_status returns how many fields the reply set: 0 means no word at all, and 1 to 13 a
    // word cut short. For example, 9 gives "9 of 14 fields".
    if (set == 0)
        journal_fault("electrometer", "read the status word", "no status word (no answer, or one not starting with 617)");
    else if (set < kFields)
        journal_fault("electrometer", "read the status word", "the status word was cut short (%d of %d fields)", set,
                      kFields);
    else
        health_ok("electrometer");
}

int watch_stage_code(int axis, const char *operation, int code) {
    // A move broken off is the operator's wish (STOP, QUIT, an end request), not a fault.
    if (code == 0) health_ok(stage_name(axis));
    // uSMC_ERR_BROKEN returns without a fault and without a health report, so a stopped move
    // neither clears nor adds a fault.
    if (code == 0 || code == uSMC_ERR_BROKEN) return code;
    char words[160];
    stage_code_text(code, words, sizeof words);
    journal_fault(stage_name(axis), operation, "%s", words);
    return code;
}

int watch_stage_move(int axis, int target) {
    int code = uSMC_MoveTo(node[axis], target);
    char op[64];
    // The operation text names the target, for example "move to 12000", the same words
    // watch_stage_read uses for a missed target.
    snprintf(op, sizeof op, "move to %d", target);
    return watch_stage_code(axis, op, code);
}

int watch_stage_read(int axis, int *pos, bool checkTarget, int target) {
    int code = uSMC_GetPosition(node[axis], pos);
    // On a failed read, *pos is left as the driver left it, the fault says so, and the target
    // check is skipped.
    if (code != 0) {
        char words[160];
        stage_code_text(code, words, sizeof words);
        journal_fault(stage_name(axis), "read the position", "%s; the position shown is not a read-back", words);
        return code;
    }
    health_ok(stage_name(axis));
    if (checkTarget) {
        // The difference is taken in long long so that positions at opposite ends of the int range
        // cannot overflow. For example, reading 11998 for target 12000 gives d = 2, journalled as
        // "stopped at 11998, 2 microsteps from the target".
        long long d = (long long)*pos - (long long)target;
        if (d < 0) d = -d;
        if (d > kPositionTolerance) {
            char op[64];
            snprintf(op, sizeof op, "move to %d", target);
            journal_fault(stage_name(axis), op, "stopped at %d, %lld microsteps from the target", *pos, d);
        }
    }
    return code;
}
