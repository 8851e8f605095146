// Stage controller driver over the controllers' library: discovery, presets, power, moves,
// homing and the console reports.
#include "instr/uSMC/uSMC.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/clock.h"

namespace {

// The record arrays below have this many slots, indexed by node minus one; badNode keeps every
// index in range.
constexpr int kMaxDevices = 4;  // the driver keeps records for four controllers

int ierr = 0;           // code of the last library call or driver step examined
float Speed = 15000.0f; // tacts/s, working speed of every move, shared by all nodes
// Empty until uSMC_Open fills it from the library. NOD is the number of listed controllers and
// bounds every node check.
USMC_Devices Devices = {0, nullptr, nullptr};
USMC_StartParameters DStartPar[kMaxDevices];  // start parameters of each device's last move
USMC_Parameters DPar[kMaxDevices];            // working copies of the parameters
USMC_State DState[kMaxDevices];               // state last read
USMC_Mode DMode[kMaxDevices];                 // working copies of the mode

// Homing.
constexpr float kFastApproach = 10000.0f;  // tacts/s
constexpr float kSlowApproach = 500.0f;    // tacts/s
constexpr int kApproachDest = -500000;     // microsteps
constexpr int kBackOff = 5000;             // microsteps

// Bounds of the waits that the controller ends (program seconds). Generous: the longest move the
// program makes, a homing approach over 500000 microsteps at 10000 tacts/s, takes about 50 s.
double moveLimit = -1;      // s, one move from start to stop
double powerOffLimit = -1;  // s, ResetD until the controller reports power off

int (*breakWanted)(void) = nullptr;  // asked at every poll of a move's wait

// With no check installed, nothing is ever broken off.
bool breakNow() { return breakWanted && breakWanted() != 0; }

// Reads a positive number of seconds from the environment; unset, empty, non-numeric or
// non-positive values give the fallback. "12.5s" gives 12.5 because strtod stops at the s, while
// "abc" and "0" both give the fallback.
double envSeconds(const char *name, double fallback) {
    const char *v = std::getenv(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    double d = std::strtod(v, &end);
    return (end != v && d > 0) ? d : fallback;
}

// Fills only limits not yet set to a positive value, so values given through uSMC_SetWaitLimits
// are kept and each variable is read at most once. Every function that waits calls this before its
// first wait.
void loadLimits() {
    if (moveLimit <= 0) moveLimit = envSeconds("VRIM_USMC_MOVE_LIMIT", 900.0);
    if (powerOffLimit <= 0) powerOffLimit = envSeconds("VRIM_USMC_POWEROFF_LIMIT", 10.0);
}

// A node names a record and a listed controller only from 1 to 4 and up to the list's length.
bool badNode(int node) {
    // After a failed open or uSMC_Close, NOD is 0 and every node is refused. With two listed
    // controllers, node 3 is refused as well.
    if (node < 1 || node > kMaxDevices || node > int(Devices.NOD)) {
        ierr = uSMC_ERR_NODE;
        return true;
    }
    return false;
}

// The limit-switch mode: both switches enabled, TRUE state 0 V, not swapped, encoder off.
void limitSwitchMode(USMC_Mode &m) {
    // Only these six fields change; the rest of the mode, ResetD included, keeps the values read
    // from the controller.
    m.Tr1T = FALSE;
    m.Tr2T = FALSE;
    m.Tr1En = TRUE;
    m.Tr2En = TRUE;
    m.TrSwap = FALSE;
    m.EncoderEn = FALSE;
}

// Overwrites timing, button and backlash fields of a parameter set read from the controller;
// fields not named here keep their read values. preset2 differs in PTimeout (100), MinP and the
// four button speeds (tenfold), LoftPeriod (500) and EncMult (2.5).
void preset1(USMC_Parameters &p) {
    p.AccelT = 200; p.DecelT = 200; p.PTimeout = 1;
    p.BTimeout1 = 500; p.BTimeout2 = 500; p.BTimeout3 = 500; p.BTimeout4 = 500;
    p.BTimeoutR = 500;
    p.MinP = 60; p.BTO1P = 10; p.BTO2P = 20; p.BTO3P = 30; p.BTO4P = 60;
    p.MaxLoft = 32; p.RTDelta = 200; p.RTMinError = 15;
    p.MaxTemp = 70; p.SynOUTP = 1; p.LoftPeriod = 50; p.EncMult = 1;
}

void preset2(USMC_Parameters &p) {
    p.AccelT = 200; p.DecelT = 200; p.PTimeout = 100;
    p.BTimeout1 = 500; p.BTimeout2 = 500; p.BTimeout3 = 500; p.BTimeout4 = 500;
    p.BTimeoutR = 500;
    p.MinP = 500; p.BTO1P = 100; p.BTO2P = 200; p.BTO3P = 300; p.BTO4P = 600;
    p.MaxLoft = 32; p.RTDelta = 200; p.RTMinError = 15;
    p.MaxTemp = 70; p.SynOUTP = 1; p.LoftPeriod = 500; p.EncMult = 2.5f;
}

// Console words for the mode and state reports below.
const char *level(BOOL b) { return b ? "+3/+5 V" : "0 V(GND)"; }
const char *tf(BOOL b) { return b ? "TRUE" : "FALSE"; }
const char *pushed(BOOL b) { return b ? "Pushed" : "Unpushed"; }

}  // namespace

// ---- discovery, presets, power ---------------------------------------------------------------

int uSMC_Open(void) {
    // On success, the controllers found are listed on the console.
    ierr = int(USMC_Init(&Devices));
    if (ierr != 0) {
        Devices.NOD = 0;  // a failed open lists nothing
        return ierr;
    }
    uSMC_PrintDevices();
    return 0;
}

// Compares at most 16 characters, the width uSMC_PrintDevices prints. It returns the list index
// counted from 0, not a node. It returns -1 when no list is loaded, serial is null or nothing
// matches.
int uSMC_FindSerial(const char *serial) {
    if (!serial || !Devices.Serial) return -1;
    for (DWORD i = 0; i < Devices.NOD; ++i) {
        if (Devices.Serial[i] && std::strncmp(Devices.Serial[i], serial, 16) == 0) return int(i);
    }
    return -1;
}

// Reads the controller's parameters into DPar, applies a preset chosen by stageType and writes
// them back. 1 and 2 apply preset1 or preset2; -1 and -2 do the same, then save to flash and print
// the parameters. Any other value writes back the parameters unchanged. Each failing call ends the
// function with that call's code.
int uSMC_SetParameters(int node, int stageType) {
    if (badNode(node)) return ierr;
    bool saveToFlash = false;
    int dev = node - 1;
    ierr = int(USMC_GetParameters(DWORD(dev), &DPar[dev]));
    if (ierr) return ierr;
    switch (stageType) {
    case -1: saveToFlash = true; [[fallthrough]];
    case 1: preset1(DPar[dev]); break;
    case -2: saveToFlash = true; [[fallthrough]];
    case 2: preset2(DPar[dev]); break;
    default: break;
    }
    ierr = int(USMC_SetParameters(DWORD(dev), &DPar[dev]));
    if (ierr) return ierr;
    if (saveToFlash) {
        ierr = int(USMC_SaveParametersToFlash(DWORD(dev)));
        if (ierr) return ierr;
        PrintDParameters(&DPar[dev]);
        std::printf("\nThese Parameters were Saved to Flash");
        std::fflush(stdout);
    }
    return 0;
}

// Sets parameters first. For stage type 1 or -1 it then sets the limit-switch mode, and last it
// powers on. Other types keep the controller's mode apart from ResetD.
int uSMC_Init(int node, int type) {
    if (badNode(node)) return ierr;
    int dev = node - 1;
    ierr = uSMC_SetParameters(node, type);
    if (ierr) return ierr;
    if (type == 1 || type == -1) {
        ierr = int(USMC_GetMode(DWORD(dev), &DMode[dev]));
        if (ierr) return ierr;
        limitSwitchMode(DMode[dev]);
        ierr = int(USMC_SetMode(DWORD(dev), &DMode[dev]));
        if (ierr) return ierr;
    }
    ierr = uSMC_PowerOn(node);
    if (ierr) return ierr;
    return 0;
}

// Power follows the mode's ResetD flag; FALSE switches the power stage on. The mode is read,
// changed and written, so its other fields stay.
int uSMC_PowerOn(int node) {
    if (badNode(node)) return ierr;
    int dev = node - 1;
    ierr = int(USMC_GetMode(DWORD(dev), &DMode[dev]));
    if (ierr) return ierr;
    DMode[dev].ResetD = FALSE;
    ierr = int(USMC_SetMode(DWORD(dev), &DMode[dev]));
    if (ierr) return ierr;
    return 0;
}

// Sets ResetD to switch the power stage off, then polls every 50 ms until the state reports power
// off. When power is still on after powerOffLimit seconds, the result is uSMC_ERR_TIMEOUT. With
// saveToFlash, the parameters read before switching off get the position read afterwards as
// StartPos and are saved to flash.
int uSMC_PowerOffSave(int node, int saveToFlash) {
    if (badNode(node)) return ierr;
    loadLimits();
    int dev = node - 1;
    if (saveToFlash) {
        ierr = int(USMC_GetParameters(DWORD(dev), &DPar[dev]));
        if (ierr) return ierr;
    }
    ierr = int(USMC_GetMode(DWORD(dev), &DMode[dev]));
    if (ierr) return ierr;
    DMode[dev].ResetD = TRUE;
    ierr = int(USMC_SetMode(DWORD(dev), &DMode[dev]));
    if (ierr) return ierr;
    // The power stage takes a moment to switch off; the position is read once it has.
    double start = Timer();
    do {
        SleepMs(50);
        ierr = int(USMC_GetState(DWORD(dev), &DState[dev]));
        if (ierr) return ierr;
        // The bound is checked only while power is still on, so a stage that goes off on the first
        // poll past the limit still succeeds.
        if (DState[dev].Power && Timer() - start > powerOffLimit) {
            ierr = uSMC_ERR_TIMEOUT;
            return ierr;
        }
    } while (DState[dev].Power);
    if (saveToFlash) {
        DPar[dev].StartPos = DWORD(DState[dev].CurPos);
        ierr = int(USMC_SetParameters(DWORD(dev), &DPar[dev]));
        if (ierr) return ierr;
        ierr = int(USMC_SaveParametersToFlash(DWORD(dev)));
        if (ierr) return ierr;
    }
    return 0;
}

// Same as uSMC_PowerOffSave, without the flash write.
int uSMC_PowerOff(int node) {
    ierr = uSMC_PowerOffSave(node, 0);
    if (ierr) return ierr;
    return 0;
}

// Writes 0 as StartPos and saves it to flash; the other parameters stay as read.
int uSMC_RevertStartPosition(int node) {
    if (badNode(node)) return ierr;
    int dev = node - 1;
    ierr = int(USMC_GetParameters(DWORD(dev), &DPar[dev]));
    if (ierr) return ierr;
    DPar[dev].StartPos = 0;
    ierr = int(USMC_SetParameters(DWORD(dev), &DPar[dev]));
    if (ierr) return ierr;
    ierr = int(USMC_SaveParametersToFlash(DWORD(dev)));
    if (ierr) return ierr;
    std::printf("\nStart Position is Reset to 0\n");
    std::fflush(stdout);
    return 0;
}

int uSMC_Reset(int node) { return 0; }

void uSMC_Close(void) {
    // Afterwards NOD is 0, so every node is refused until uSMC_Open lists controllers again.
    USMC_Close();
    // The list's strings belong to the library and are gone with it.
    Devices.NOD = 0;
    Devices.Serial = nullptr;
    Devices.Version = nullptr;
}

// ---- motion ------------------------------------------------------------------------------------

int uSMC_MoveTo(int node, int dest) {
    // Starts a move to dest at the shared Speed with step divisor 8, slow start, no backlash
    // operation and no wait for input sync. It then polls every 10 ms until the state stops
    // reporting running. It returns uSMC_ERR_BROKEN when a break is asked, uSMC_ERR_TIMEOUT after
    // moveLimit seconds of running, or the first failing library code.
    if (badNode(node)) return ierr;
    loadLimits();
    int dev = node - 1;
    // An end already asked for starts nothing.
    if (breakNow()) {
        ierr = uSMC_ERR_BROKEN;
        return ierr;
    }
    // Start parameters are read each time and only four fields are forced, so the others keep the
    // controller's values.
    ierr = int(USMC_GetStartParameters(DWORD(dev), &DStartPar[dev]));
    if (ierr) return ierr;
    DStartPar[dev].SDivisor = 8;
    DStartPar[dev].SlStart = TRUE;
    DStartPar[dev].LoftEn = FALSE;
    DStartPar[dev].WSyncIN = FALSE;
    ierr = int(USMC_Start(DWORD(dev), dest, &Speed, &DStartPar[dev]));
    if (ierr) return ierr;
    // The first progress line comes one to two clock seconds after the start, then one a second.
    long long lastPrinted = clock_wall_seconds() + 1;
    double start = Timer();
    do {
        Delay(0.01);
        ierr = int(USMC_GetState(DWORD(dev), &DState[dev]));
        if (ierr) return ierr;
        long long now = clock_wall_seconds();
        // Progress goes to the console at most once per wall second: node, position, both
        // trailers, rotary transducer, run and power.
        if (now > lastPrinted) {
            const USMC_State &s = DState[dev];
            std::printf("%d CurPos %d L%d R%d Rot%d %s %s\n", node, s.CurPos, int(s.Trailer1),
                        int(s.Trailer2), int(s.RotTr), s.RUN ? "Run" : "Stopped",
                        s.Power ? "On" : "Off");
            std::fflush(stdout);
            lastPrinted = now;
        }
        // Asked while the motor runs only: a move that has just ended is done, not broken off.
        if (DState[dev].RUN && breakNow()) {
            ierr = int(USMC_Stop(DWORD(dev)));
            // When the stop itself fails, its code is returned instead of uSMC_ERR_BROKEN.
            if (ierr == 0) ierr = uSMC_ERR_BROKEN;
            return ierr;
        }
        // The bound uses program seconds from Timer, while printing uses the wall clock. With the
        // default of 900, a move still running after 900 s fails.
        if (DState[dev].RUN && Timer() - start > moveLimit) {
            ierr = uSMC_ERR_TIMEOUT;
            return ierr;
        }
    } while (DState[dev].RUN);
    return 0;
}

// Starts up to three moves at once and waits for all of them in one polling loop. codes[i] gets
// each node's outcome. A bad count or null array returns uSMC_ERR_NODE; nothing starts and codes
// is not written.
int uSMC_MoveTogether(const int *nodes, const int *dests, int count, int *codes) {
    if (count < 1 || count > 3 || !nodes || !dests || !codes) return uSMC_ERR_NODE;
    loadLimits();
    // Sized for the three nodes that count allows.
    bool running[3] = {};
    long long lastPrinted[3] = {};
    for (int i = 0; i < count; i++) {
        codes[i] = 0;
        // A node that fails its check or its start is never polled, and the other nodes still
        // move.
        if (badNode(nodes[i])) {
            codes[i] = ierr;
            continue;
        }
        // A break asked during this loop skips the remaining nodes. Nodes already started are
        // stopped by the first poll that sees a break.
        if (breakNow()) {
            codes[i] = uSMC_ERR_BROKEN;
            continue;
        }
        int dev = nodes[i] - 1;
        int c = int(USMC_GetStartParameters(DWORD(dev), &DStartPar[dev]));
        if (c == 0) {
            DStartPar[dev].SDivisor = 8;
            DStartPar[dev].SlStart = TRUE;
            DStartPar[dev].LoftEn = FALSE;
            DStartPar[dev].WSyncIN = FALSE;
            c = int(USMC_Start(DWORD(dev), dests[i], &Speed, &DStartPar[dev]));
        }
        codes[i] = c;
        running[i] = c == 0;
        // Each node's first progress line follows the same one-to-two-second rule as in
        // uSMC_MoveTo.
        lastPrinted[i] = clock_wall_seconds() + 1;
    }
    double start = Timer();
    bool any = true;
    bool broken = false;
    while (any) {
        Delay(0.01);
        any = false;
        for (int i = 0; i < count; i++) {
            if (!running[i]) continue;
            int dev = nodes[i] - 1;
            int c = int(USMC_GetState(DWORD(dev), &DState[dev]));
            // A failed state read ends polling of that node with its code, and the others go on.
            if (c) {
                codes[i] = c;
                running[i] = false;
                continue;
            }
            long long now = clock_wall_seconds();
            if (now > lastPrinted[i]) {
                const USMC_State &s = DState[dev];
                std::printf("%d CurPos %d L%d R%d Rot%d %s %s\n", nodes[i], s.CurPos, int(s.Trailer1),
                            int(s.Trailer2), int(s.RotTr), s.RUN ? "Run" : "Stopped", s.Power ? "On" : "Off");
                std::fflush(stdout);
                lastPrinted[i] = now;
            }
            // A node that stops on its own keeps code 0.
            running[i] = DState[dev].RUN != 0;
            any = any || running[i];
        }
        // Asked while a motor runs only, once per poll for all of them.
        if (any && !broken && breakNow()) {
            broken = true;
            for (int i = 0; i < count; i++)
                if (running[i]) {
                    int c = int(USMC_Stop(DWORD(nodes[i] - 1)));
                    codes[i] = c ? c : uSMC_ERR_BROKEN;
                    running[i] = false;
                }
            any = false;
        }
        // One bound covers the whole group, measured from after all starts. Nodes still running
        // are marked uSMC_ERR_TIMEOUT and polling ends.
        if (any && Timer() - start > moveLimit) {
            for (int i = 0; i < count; i++)
                if (running[i]) codes[i] = uSMC_ERR_TIMEOUT;
            any = false;
        }
    }
    ierr = 0;
    // The first nonzero code in list order is returned, 0 when every node arrived. For codes {0,
    // uSMC_ERR_BROKEN, uSMC_ERR_TIMEOUT}, the result is uSMC_ERR_BROKEN.
    for (int i = 0; i < count && !ierr; i++) ierr = codes[i];
    return ierr;
}

// A relative move from the position read just now. The sum is taken in 64 bits: 2147480000 plus
// 5000 would pass INT_MAX, so uSMC_ERR_RANGE is returned and nothing moves.
int uSMC_MoveFor(int node, int dist) {
    int pos = 0;
    ierr = uSMC_GetPosition(node, &pos);
    if (ierr) return ierr;
    long long dest = (long long)pos + dist;
    if (dest < INT_MIN || dest > INT_MAX) {
        ierr = uSMC_ERR_RANGE;
        return ierr;
    }
    ierr = uSMC_MoveTo(node, int(dest));
    if (ierr) return ierr;
    return 0;
}

// Refreshes DState for the node; pos may be null when only the refresh is wanted.
int uSMC_GetPosition(int node, int *pos) {
    if (badNode(node)) return ierr;
    int dev = node - 1;
    ierr = int(USMC_GetState(DWORD(dev), &DState[dev]));
    if (ierr) return ierr;
    if (pos) *pos = DState[dev].CurPos;
    return 0;
}

// Homes through moves at changed shared Speed. The limit-switch mode is set and the count zeroed;
// then come a fast move toward -500000 microsteps, a 5000-microstep back-off and a slow move
// toward -500000 again. A last back-off runs at the saved speed, after which the position is
// zeroed again. uSMC_MoveTo reads Speed, so each phase sets it first.
int uSMC_ReferenceMove(int node) {
    if (badNode(node)) return ierr;
    int dev = node - 1;
    float saved = Speed;
    // Every failure path goes through fail, so the caller's Speed is restored whichever step
    // failed.
    auto fail = [saved](int code) {
        Speed = saved;
        ierr = code;
        return code;
    };
    ierr = int(USMC_GetMode(DWORD(dev), &DMode[dev]));
    if (ierr) return fail(ierr);
    limitSwitchMode(DMode[dev]);
    ierr = int(USMC_SetMode(DWORD(dev), &DMode[dev]));
    if (ierr) return fail(ierr);
    Speed = kFastApproach;
    // Zeroing first puts the approach target 500000 microsteps below where the stage stands.
    ierr = int(USMC_SetCurrentPosition(DWORD(dev), 0));
    if (ierr) return fail(ierr);
    ierr = uSMC_MoveTo(node, kApproachDest);
    if (ierr) return fail(ierr);
    // uSMC_MoveFor reads the position where the approach ended, so the back-off is measured from
    // there.
    ierr = uSMC_MoveFor(node, kBackOff);
    if (ierr) return fail(ierr);
    Speed = kSlowApproach;
    ierr = uSMC_MoveTo(node, kApproachDest);
    if (ierr) return fail(ierr);
    // Restored before the last back-off, so that move runs at the working speed.
    Speed = saved;
    ierr = uSMC_MoveFor(node, kBackOff);
    if (ierr) return fail(ierr);
    ierr = int(USMC_SetCurrentPosition(DWORD(dev), 0));
    if (ierr) return fail(ierr);
    return 0;
}

// ---- module state --------------------------------------------------------------------------

float uSMC_GetSpeed(void) { return Speed; }
// Read at each start by uSMC_MoveTo and uSMC_MoveTogether.
void uSMC_SetSpeed(float speed) { Speed = speed; }
int uSMC_LastCode(void) { return ierr; }
int uSMC_DeviceCount(void) { return int(Devices.NOD); }

// Passing null removes the check.
void uSMC_SetBreakCheck(int (*wanted)(void)) { breakWanted = wanted; }

// A non-positive argument leaves that limit as loaded. loadLimits runs first, so a limit not given
// still comes from the environment or its default. uSMC_SetWaitLimits(30, 0) gives a 30 s move
// bound and keeps the power-off bound from VRIM_USMC_POWEROFF_LIMIT or 10 s.
void uSMC_SetWaitLimits(double moveSeconds, double powerOffSeconds) {
    loadLimits();
    if (moveSeconds > 0) moveLimit = moveSeconds;
    if (powerOffSeconds > 0) powerOffLimit = powerOffSeconds;
}

// ---- reports -------------------------------------------------------------------------------

void uSMC_PrintDevices(void) {
    // Prints nothing when either string list is missing. Null entries print empty, and the widths
    // cut serials to 16 characters and versions to 4.
    for (DWORD i = 0; i < Devices.NOD && Devices.Serial && Devices.Version; ++i) {
        std::printf("Device - %d,\tSerial Number - %.16s,\tVersion - %.4s\n", int(i),
                    Devices.Serial[i] ? Devices.Serial[i] : "",
                    Devices.Version[i] ? Devices.Version[i] : "");
    }
    std::fflush(stdout);
}

void PrintDParameters(USMC_Parameters *Parameters) {
    const USMC_Parameters &p = *Parameters;
    std::printf("The parameters are:\n");
    std::printf("Full acceleration time - %.0f ms\n", double(p.AccelT));
    std::printf("Full deceleration time - %.0f ms\n", double(p.DecelT));
    std::printf("Power reduction timeout - %.0f ms\n", double(p.PTimeout));
    std::printf("Button speedup timeout 1 - %.0f ms\n", double(p.BTimeout1));
    std::printf("Button speed after timeout 1 - %.2f steps/s\n", double(p.BTO1P));
    std::printf("Button speedup timeout 2 - %.0f ms\n", double(p.BTimeout2));
    std::printf("Button speed after timeout 2 - %.2f steps/s\n", double(p.BTO2P));
    std::printf("Button speedup timeout 3 - %.0f ms\n", double(p.BTimeout3));
    std::printf("Button speed after timeout 3 - %.2f steps/s\n", double(p.BTO3P));
    std::printf("Button speedup timeout 4 - %.0f ms\n", double(p.BTimeout4));
    std::printf("Button speed after timeout 4 - %.2f steps/s\n", double(p.BTO4P));
    std::printf("Button reset timeout - %.0f ms\n", double(p.BTimeoutR));
    std::printf("Button reset operation speed - %.2f steps/s\n", double(p.MinP));
    std::printf("Backlash operation distance - %d steps\n", int(p.MaxLoft));
    std::printf("Revolution distance - %d steps\n", int(p.RTDelta));
    std::printf("Minimal revolution distance error - %d steps\n", int(p.RTMinError));
    // 0xF8 is the degree sign of the console's code page.
    std::printf("Power off temperature - %.2f\xF8"
                "C\n",
                double(p.MaxTemp));
    std::printf("Duration of the output synchronization pulse - ");
    // A SynOUTP of 0 prints as minimal; any other value prints as SynOUTP minus 0.5 tact periods,
    // so 1 prints 0.5.
    if (p.SynOUTP == 0) std::printf("minimal\n");
    else std::printf("%.1f * [Tact Period]\n", double(p.SynOUTP) - 0.5);
    std::printf("Speed of the last phase of the backlash operation - ");
    if (p.LoftPeriod == 0.0f) std::printf("normal\n");
    else std::printf("%.2f steps/s\n", double(p.LoftPeriod));
    std::printf("<Angular Encoder Step> Equals <Angular Step Motor Step>/<%.2f>\n",
                double(p.EncMult));
    std::fflush(stdout);
}

// Lines depend on the mode. Button levels appear only when PMode is off and trailer levels only
// for enabled trailers. The rotary transducer and input sync lines appear only with the encoder
// off.
void PrintDMode(USMC_Mode *Mode) {
    const USMC_Mode &m = *Mode;
    std::printf("Mode parameters:\n");
    std::printf("Buttons - ");
    if (m.PMode) {
        std::printf("Disabled\n");
    } else {
        std::printf("Enabled\nButton 1 TRUE state - %s\n", level(m.Butt1T));
        std::printf("Button 2 TRUE state - %s\n", level(m.Butt2T));
    }
    std::printf("Current reduction regime - %s\n", m.PReg ? "Used" : "Not Used");
    if (m.ResetD) std::printf("Power - %s\n", m.EMReset ? "Emerjency Off" : "Off");
    else std::printf("Power - On\n");
    if (m.Tr1En || m.Tr2En) std::printf("Trailers are - %s\n", m.TrSwap ? "Swapped" : "Direct");
    std::printf("Trailer 1 - ");
    if (m.Tr1En) std::printf("Enabled\nTrailer 1 TRUE state - %s\n", level(m.Tr1T));
    else std::printf("Disabled\n");
    std::printf("Trailer 2 - ");
    if (m.Tr2En) std::printf("Enabled\nTrailer 2 TRUE state - %s\n", level(m.Tr2T));
    else std::printf("Disabled\n");
    if (m.EncoderEn) {
        std::printf("Encoder - Enabled\n");
        std::printf("Encoder Position Counter is %s\n", m.EncoderInv ? "Inverted" : "Direct");
        std::printf("Rotary Transducer and Input Syncronisation are\n Disabled Because of Encoder\n");
    } else {
        std::printf("Encoder - Disabled\n");
        std::printf("Rotary Transducer - ");
        if (m.RotTeEn) {
            std::printf("Enabled\nRotary Transducer TRUE state - %s\n", level(m.RotTrT));
            std::printf("Rotary Transducer Operation - %s\n",
                        m.RotTrOp ? "Stop on error" : "Check and ignore error");
            std::printf("Reset Rotary Transducer Check Positions - %s\n",
                        m.ResetRT ? "Initiated" : "No, why?");
        } else {
            std::printf("Disabled\n");
        }
        std::printf("Synchronization input mode:\n");
        if (m.SyncINOp) std::printf("Step motor will move one time to the destination position\n");
        else std::printf("Step motor will move multiple times by [destination position]\n");
    }
    std::printf("Output Syncronization - ");
    if (m.SyncOUTEn) {
        std::printf("Enabled\nReset Output Synchronization Counter - %s\n",
                    m.SyncOUTR ? "Initiated" : "No, why?");
        std::printf("Number of steps after which synchronization output sygnal occures - %u\n",
                    unsigned(m.SyncCount));
    } else {
        std::printf("Disabled\n");
    }
    std::printf("Synchronization Output is ");
    std::printf(m.SyncInvert ? "INVERTED\n" : "NORMAL\n");
    std::fflush(stdout);
}

void PrintDState(USMC_State *State) {
    const USMC_State &s = *State;
    std::printf("The state is:\n");
    std::printf("- Current Position in microsteps - %d\n", s.CurPos);
    std::printf("- Temperature - %.2f\xF8"
                "C\n",
                double(s.Temp));
    std::printf("- Step Divisor - %d\n", int(s.SDivisor));
    std::printf("- Loft State - %s\n", s.Loft ? "Indefinite" : "Fixed");
    // With power on, FullPower chooses between Full and Half.
    std::printf("- Power - %s\n", !s.Power ? "Off" : (s.FullPower ? "Full" : "Half"));
    // Full speed is mentioned only at step divisor 1.
    if (s.RUN)
        std::printf("- Step Motor is Running in %s Direction %s\n", s.CW_CCW ? "CCW" : "CW",
                    (s.SDivisor == 1 && s.FullSpeed) ? "at Full Speed" : "");
    else
        std::printf("- Step Motor is Not Running\n");
    std::printf("- Device %s\n", s.AReset ? "is After Reset" : "Position Already Set");
    std::printf("- Input Synchronization Logical Pin State - %s\n", tf(s.SyncIN));
    std::printf("- Output Synchronization Logical Pin State - %s\n", tf(s.SyncOUT));
    std::printf("- Rotary Transducer Logical Pin State - %s\n", tf(s.RotTr));
    std::printf("- Rotary Transducer Error Flag - %s\n", s.RotTrErr ? "Error" : "Clear");
    std::printf("- Emergency Disable Button - %s\n", pushed(s.EmReset));
    std::printf("- Trailer 1 Press State - %s\n", pushed(s.Trailer1));
    std::printf("- Trailer 2 Press State - %s\n", pushed(s.Trailer2));
    // A voltage of exactly 0 is reported as Low.
    if (s.Voltage == 0.0f) std::printf("- Input Voltage - Low\n");
    else std::printf("- Input Voltage - %.1fV\n", double(s.Voltage));
    std::fflush(stdout);
}

// Backlash details are shown only when the divisor is not 1; at divisor 1 the slow start flag is
// shown instead.
void PrintDStartParameters(int DPos, float Speed, const USMC_StartParameters *SP) {
    std::printf("Destination position - %d\n", DPos);
    std::printf("Speed - %.2ftacts/s\n", double(Speed));
    std::printf("Steps Divisor - %d\n", int(SP->SDivisor));
    if (SP->SDivisor == 1) {
        std::printf("Slow start/stop mode - %s\n", SP->SlStart ? "Enabled" : "Disabled");
    } else if (SP->LoftEn) {
        std::printf("Automatic backlash operation - Enabled\n");
        std::printf("Automatic backlash operation direction - %s\n", SP->DefDir ? "CCW" : "CW");
        std::printf("Force automatic backlash operation - %s\n", tf(SP->ForceLoft));
    } else {
        std::printf("Automatic backlash operation - Disabled\n");
    }
    if (SP->WSyncIN) std::printf("Controller will wait for input synchronization signal to start\n");
    else std::printf("Input synchronization signal ignored \n");
    std::printf("Output synchronization counter will %sbe reset\n", SP->SyncOUTR ? "" : "not ");
    std::fflush(stdout);
}

// Encoder counts are in half encoder steps, and dividing by EncMult gives microsteps: with
// preset2's 2.5, a count of 1000 prints 400.00.
void PrintEncState(USMC_EncoderState *EnState, USMC_Parameters *up) {
    double mult = double(up->EncMult);
    std::printf("The encoder state is:\n");
    std::printf("- Current Position in microsteps - %.2f\n", double(EnState->ECurPos) / mult);
    std::printf("- Encoder Position in microsteps - %.2f\n\n", double(EnState->EncoderPos) / mult);
    std::printf("- Current Position in \"Half of Encoder Step\"s - %d\n", EnState->ECurPos);
    std::printf("- Encoder Position in \"Half of Encoder Step\"s - %d\n", EnState->EncoderPos);
    std::fflush(stdout);
}

// Takes at most 100 characters of the library's last error text; buf[100] is set to a terminator
// whatever the library writes.
void PrintError(void) {
    char buf[101] = {0};
    USMC_GetLastErr(buf, 100);
    buf[100] = 0;
    std::printf("\n%s", buf);
    std::fflush(stdout);
}
