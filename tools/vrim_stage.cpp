// vrim-stage: stage controller diagnostics for the technician. Opens the controllers' library,
// lists the controllers, and runs commands on them in the order given.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "instr/uSMC/uSMC.h"
#include "platform/core/clock.h"
#include "platform/core/guard.h"
#include "sim/uSMC/usmc_sim.h"
#include "tools/toolargs.h"

namespace {

const char kUsage[] =
    "usage: vrim-stage [--help | --version] COMMAND...\n"
    "\n"
    "Opens the stage controllers' library (simulated controllers when VRIM_STATION=sim, else the\n"
    "library named by VRIM_USMC_LIBRARY), prints the controllers found, then runs the commands in\n"
    "order. A controller is named by its node: device number + 1.\n"
    "\n"
    "  list               count the controllers found\n"
    "  N | node N         commands after it act on node N\n"
    "  serial S           commands after it act on the controller with serial number S\n"
    "  init TYPE          load the preset of stage type TYPE (1 or 2; -1 or -2 also save it to\n"
    "                     flash; other values keep the parameters) and power the motor\n"
    "  params             print the controller's parameters\n"
    "  mode               print its mode\n"
    "  state              print its state\n"
    "  startpar           print its start parameters with the position and the working speed\n"
    "  encoder            print its encoder state\n"
    "  error              print the library's last error text\n"
    "  move POS           move to POS microsteps and wait until the motor stops (also: moveto)\n"
    "  moveby DIST        move by DIST microsteps\n"
    "  home               home the axis on its negative limit switch; that point + 5000 becomes 0\n"
    "  pos                print the position in microsteps\n"
    "  speed V            set the working speed of later moves, tacts/s (default 15000)\n"
    "  on | off           motor power on / off\n"
    "  off-save           power off and save the position reached as start position in flash\n"
    "  revert             save start position 0 in flash\n"
    "  sleep S            wait S seconds\n"
    "\n"
    "Example: VRIM_STATION=sim vrim-stage 1 init 1 home move 15000 pos state\n"
    "Exit status: 0 when every command succeeded, 1 when an operation failed, 2 on a usage error.\n";

// Shared by run, nodeOk and failed. It is set by a number, a node or a serial command and used by
// every later controller command; failed names it in its messages.
int node = 0;  // selected node, 0 = none

// The whole string must be a base-10 integer that fits an int: "12" and "-5" pass, while "12a",
// "", null or 3000000000 fail. run relies on null failing when a command is the last argument.
bool parseInt(const char *s, int *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(s, &end, 10);
    if (*end || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
    *out = int(v);
    return true;
}

// The whole string must parse as a double, such as "1.5" or "1e3". Callers check the sign
// themselves.
bool parseDouble(const char *s, double *out) {
    if (!s || !*s) return false;
    char *end = nullptr;
    double v = std::strtod(s, &end);
    if (*end) return false;
    *out = v;
    return true;
}

// fmt holds one %s that takes arg. The result is 2, the usage-error status.
int usage(const char *fmt, const char *arg) {
    std::fprintf(stderr, "vrim-stage: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\nTry 'vrim-stage --help'.\n");
    return 2;
}

// Reports a failed operation on stderr with the reason, and gives the exit status.
int failed(const char *what, int code) {
    // stdout is flushed first, so what a command already printed appears before the error when
    // both streams go to one terminal.
    std::fflush(stdout);
    char text[256] = {0};
    switch (code) {
    // The wrapper's own codes get texts here; any other code is the library's, and its last error
    // text is fetched.
    case uSMC_ERR_NODE: std::snprintf(text, sizeof text, "node names no listed controller"); break;
    case uSMC_ERR_TIMEOUT: std::snprintf(text, sizeof text, "the controller did not finish in time"); break;
    case uSMC_ERR_RANGE: std::snprintf(text, sizeof text, "destination out of range"); break;
    default: USMC_GetLastErr(text, sizeof text - 1); break;  // a text filling them all keeps its end
    }
    // The node is named once one has been selected; it is still 0 when opening the library fails.
    if (node > 0)
        std::fprintf(stderr, "vrim-stage: node %d: %s failed, code %d (0x%X): %s\n", node, what, code,
                     unsigned(code), text);
    else
        std::fprintf(stderr, "vrim-stage: %s failed, code %d (0x%X): %s\n", what, code,
                     unsigned(code), text);
    // Always 1, the status for a failed operation.
    return 1;
}

// True when the selected node names a listed controller; reports otherwise.
bool nodeOk(const char *cmd) {
    // Node 0 means that no number, node or serial command has run yet.
    if (node == 0) {
        std::fprintf(stderr, "vrim-stage: %s: no node selected\n", cmd);
        return false;
    }
    // The count is asked for anew at each check.
    int n = uSMC_DeviceCount();
    // Nodes run from 1 to the number of controllers, and never above 4. Example: with 2
    // controllers listed, node 3 is refused.
    if (node < 1 || node > n || node > 4) {
        std::fprintf(stderr, "vrim-stage: unknown node %d (%d controller%s listed)\n", node, n,
                     n == 1 ? "" : "s");
        return false;
    }
    return true;
}

// Runs the commands; returns the exit status.
int run(int argc, char **argv) {
    // Commands run left to right, each before the next is read. The first failure returns at once,
    // so the commands after it never run.
    for (int i = 1; i < argc; ++i) {
        const char *cmd = argv[i];
        // Null for the last argument, which parseInt and parseDouble reject.
        const char *arg = i + 1 < argc ? argv[i + 1] : nullptr;
        int n = 0, code = 0;
        double d = 0;
        // Moves i past the argument only when it parses, so the command does not consume a bad
        // value.
        auto needInt = [&](int *v) {
            if (!parseInt(arg, v)) return false;
            ++i;
            return true;
        };
        // A bare number selects a node. "0" leaves no node selected, and nodeOk reports that, so
        // the run stops with 1.
        if (parseInt(cmd, &n)) {
            node = n;
            if (!nodeOk("node")) return 1;
            continue;
        }
        if (!std::strcmp(cmd, "list")) {
            int count = uSMC_DeviceCount();
            if (count == 0) std::printf("No controllers found\n");
            else std::printf("%d controller%s found (nodes 1 to %d)\n", count, count == 1 ? "" : "s", count);
            continue;
        }
        if (!std::strcmp(cmd, "node")) {
            // needInt writes straight into node; a value that does not parse leaves node as it
            // was.
            if (!needInt(&node)) return usage("node needs a number, not '%s'", arg ? arg : "");
            if (!nodeOk("node")) return 1;
            continue;
        }
        if (!std::strcmp(cmd, "serial")) {
            if (!arg) return usage("%s needs a serial number", cmd);
            ++i;
            // A negative result means no listed controller has that serial number; otherwise the
            // node is the device number plus one.
            int dev = uSMC_FindSerial(arg);
            if (dev < 0) {
                std::fprintf(stderr, "vrim-stage: no controller with serial number %s\n", arg);
                return 1;
            }
            node = dev + 1;
            if (!nodeOk("serial")) return 1;
            continue;
        }
        if (!std::strcmp(cmd, "sleep")) {
            // Zero seconds is allowed; a negative or unparsable value is a usage error.
            if (!parseDouble(arg, &d) || d < 0) return usage("sleep needs seconds, not '%s'", arg ? arg : "");
            ++i;
            Delay(d);
            continue;
        }
        if (!std::strcmp(cmd, "speed")) {
            // !(d > 0) refuses zero, negative values and NaN alike. The speed applies to the moves
            // that follow.
            if (!parseDouble(arg, &d) || !(d > 0)) return usage("speed needs a positive value, not '%s'", arg ? arg : "");
            ++i;
            uSMC_SetSpeed(float(d));
            continue;
        }
        // error needs no node; it prints the library's last error text.
        if (!std::strcmp(cmd, "error")) {
            PrintError();
            std::printf("\n");
            continue;
        }
        // Every listed command acts on the selected node. Checking the word first lets an unknown
        // word give usage status 2 before the node check, which would give 1.
        bool known = !std::strcmp(cmd, "init") || !std::strcmp(cmd, "params") ||
                     !std::strcmp(cmd, "mode") || !std::strcmp(cmd, "state") ||
                     !std::strcmp(cmd, "startpar") || !std::strcmp(cmd, "encoder") ||
                     !std::strcmp(cmd, "move") || !std::strcmp(cmd, "moveto") ||
                     !std::strcmp(cmd, "moveby") || !std::strcmp(cmd, "home") ||
                     !std::strcmp(cmd, "pos") || !std::strcmp(cmd, "on") ||
                     !std::strcmp(cmd, "off") || !std::strcmp(cmd, "off-save") ||
                     !std::strcmp(cmd, "revert");
        if (!known) return usage("unknown command '%s'", cmd);
        if (!nodeOk(cmd)) return 1;
        // The library's USMC_ calls take the device number, node minus one, while the uSMC_
        // wrappers take the node itself.
        DWORD dev = DWORD(node - 1);
        if (!std::strcmp(cmd, "init")) {
            int type;
            if (!needInt(&type)) return usage("init needs a stage type, not '%s'", arg ? arg : "");
            if ((code = uSMC_Init(node, type))) return failed(cmd, code);
            if (type == -1 || type == -2) std::printf("\n");
        } else if (!std::strcmp(cmd, "params")) {
            USMC_Parameters p;
            if ((code = int(USMC_GetParameters(dev, &p)))) return failed(cmd, code);
            PrintDParameters(&p);
        } else if (!std::strcmp(cmd, "mode")) {
            USMC_Mode m;
            if ((code = int(USMC_GetMode(dev, &m)))) return failed(cmd, code);
            PrintDMode(&m);
        } else if (!std::strcmp(cmd, "state")) {
            USMC_State s;
            if ((code = int(USMC_GetState(dev, &s)))) return failed(cmd, code);
            PrintDState(&s);
        } else if (!std::strcmp(cmd, "startpar")) {
            USMC_StartParameters sp;
            int pos = 0;
            // The position is read before the start parameters; both are printed with the working
            // speed currently set.
            if ((code = uSMC_GetPosition(node, &pos))) return failed(cmd, code);
            if ((code = int(USMC_GetStartParameters(dev, &sp)))) return failed(cmd, code);
            PrintDStartParameters(pos, uSMC_GetSpeed(), &sp);
        } else if (!std::strcmp(cmd, "encoder")) {
            USMC_EncoderState e;
            USMC_Parameters p;
            // Printing the encoder state needs the parameters too, so they are fetched first and
            // either failure stops the run.
            if ((code = int(USMC_GetParameters(dev, &p)))) return failed(cmd, code);
            if ((code = int(USMC_GetEncoderState(dev, &e)))) return failed(cmd, code);
            PrintEncState(&e, &p);
        } else if (!std::strcmp(cmd, "move") || !std::strcmp(cmd, "moveto")) {
            int dest;
            if (!needInt(&dest)) return usage("move needs a position, not '%s'", arg ? arg : "");
            // Per the usage text, the wrapper waits until the motor stops; errors such as
            // uSMC_ERR_RANGE or uSMC_ERR_TIMEOUT end the run through failed.
            if ((code = uSMC_MoveTo(node, dest))) return failed(cmd, code);
        } else if (!std::strcmp(cmd, "moveby")) {
            int dist;
            if (!needInt(&dist)) return usage("moveby needs a distance, not '%s'", arg ? arg : "");
            if ((code = uSMC_MoveFor(node, dist))) return failed(cmd, code);
        } else if (!std::strcmp(cmd, "home")) {
            if ((code = uSMC_ReferenceMove(node))) return failed(cmd, code);
        } else if (!std::strcmp(cmd, "pos")) {
            int pos = 0;
            if ((code = uSMC_GetPosition(node, &pos))) return failed(cmd, code);
            std::printf("%d Position %d\n", node, pos);
        } else if (!std::strcmp(cmd, "on")) {
            if ((code = uSMC_PowerOn(node))) return failed(cmd, code);
        } else if (!std::strcmp(cmd, "off")) {
            if ((code = uSMC_PowerOff(node))) return failed(cmd, code);
        } else if (!std::strcmp(cmd, "off-save")) {
            // The 1 asks the wrapper to save the position reached as the start position in flash.
            if ((code = uSMC_PowerOffSave(node, 1))) return failed(cmd, code);
        } else if (!std::strcmp(cmd, "revert")) {
            if ((code = uSMC_RevertStartPosition(node))) return failed(cmd, code);
        }
    }
    // Reached only when every command succeeded.
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Help and version are found anywhere on the line and handled before the library is opened, so
    // they work without controllers.
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (tool_version(argv[i], "vrim-stage")) return 0;
    }
    // This runs before uSMC_Open, the call whose choice of library it affects.
    usmc_sim_install();  // VRIM_STATION=sim then opens the simulated controllers
    int code = uSMC_Open();
    // A library that cannot be opened ends the program with 1 before any command runs.
    if (code) return failed("opening the stage controller library", code);
    int status = run(argc, argv);
    std::fflush(stdout);
    // run returns rather than exits, so the library is closed after every run, whether the
    // commands succeeded or failed.
    uSMC_Close();
    // The overrun count is read after closing, so it covers every operation of the run.
    if (int n = guard_overruns()) {
        // Each operation was reported once as it happened; the count says how often it recurred.
        std::fprintf(stderr,
                     "vrim-stage: the library wrote past the end of its records %d time%s (see above); "
                     "its record layout differs from the one this program knows\n",
                     n, n == 1 ? "" : "s");
    }
    // The exit status is run's result, and overruns do not change it.
    return status;
}
