// Serial ports opened again after a failure (see reconnect.h).
#include "vrim/observe/reconnect.h"

#include <cstring>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "instr/K617/K617.h"
#include "instr/SP2155/SP2155.h"
#include "platform/core/rs232.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/watch.h"

namespace {

struct K617Link {
    int link = 0;  // 1: GPIB-USB adapter on a serial port; 0: not opened yet
    int port = 0, primary = 0, secondary = 0, timeout = 0;
};
K617Link gK617;
bool gMonoMissingLogged = false;  // "still missing" said once per failure, not per command
bool gK617MissingLogged = false;

bool port_down(LinkStatus s) { return s == LINK_PORT_FAILED || s == LINK_NOT_OPEN; }

// Whether the device a port number stands for is there to be opened. A path is looked for, so a
// port still unplugged costs no open per command; other names (COMn, in-process lines) are tried.
bool device_present(int port) {
    const char *name = rs232_device_name(port);
    if (!name || !name[0]) return false;
#if !defined(_WIN32)
    if (name[0] == '/') return access(name, F_OK) == 0;
#endif
    return true;
}

}  // namespace

void reconnect_setup_k617(int link, int port, int primary, int secondary, int timeout) {
    gK617 = {link, port, primary, secondary, timeout};
}

bool reconnect_mono(void) {
    const int port = SP2155_Port;
    if (port <= 0 || !port_down(SP2155_LinkStatus())) return false;
    if (!device_present(port)) {
        if (!gMonoMissingLogged) log_line("monochromator: serial port %d (%s) is missing", port, rs232_device_name(port));
        gMonoMissingLogged = true;
        return false;
    }
    SP2155_Open(port);
    if (SP2155_LinkStatus() == LINK_NOT_OPEN) {
        if (!gMonoMissingLogged)
            log_line("monochromator: serial port %d (%s) cannot be opened again", port, rs232_device_name(port));
        gMonoMissingLogged = true;
        return false;
    }
    gMonoMissingLogged = false;
    log_line("monochromator: serial port %d (%s) opened again after it failed", port, rs232_device_name(port));
    return true;
}

bool reconnect_k617(void) {
    if (gK617.link != 1 || !port_down(K617_LinkStatus())) return false;
    if (!device_present(gK617.port)) {
        if (!gK617MissingLogged)
            log_line("electrometer: the GPIB-USB adapter's serial port %d (%s) is missing", gK617.port,
                     rs232_device_name(gK617.port));
        gK617MissingLogged = true;
        return false;
    }
    K617_open(gK617.link, gK617.port, gK617.primary, gK617.secondary, gK617.timeout);
    if (K617_LinkStatus() == LINK_NOT_OPEN || K617_LinkStatus() == LINK_PORT_FAILED) {
        if (!gK617MissingLogged)
            log_line("electrometer: the GPIB-USB adapter's serial port %d (%s) cannot be opened again", gK617.port,
                     rs232_device_name(gK617.port));
        gK617MissingLogged = true;
        return false;
    }
    gK617MissingLogged = false;
    log_line("electrometer: the GPIB-USB adapter's serial port %d (%s) opened again after it failed", gK617.port,
             rs232_device_name(gK617.port));
    return true;
}

void reconnect_probe(void) {
    if (reconnect_mono()) watch_mono_get_wavelength();
    if (reconnect_k617()) watch_k617_status();
}
