// Serial ports that failed are opened again. A USB-serial adapter pulled out and plugged back
// comes back under its name (or under a link that names it); its port must be opened anew, since
// the old handle stays dead. Each call below is made before a command to the instrument: when its
// port failed (input/output error) or is not open, and the device by that name is there again,
// the driver opens it again exactly as at start (the GPIB-USB adapter gets its set-up lines again,
// which it has forgotten when it lost power). Opening again is logged; a port that is still
// missing is left as it is (the command then fails and is reported as before).
#pragma once

// The electrometer's link as the application opened it (K617_open's arguments); only link 1,
// the GPIB-USB adapter on a serial port, is ever opened again.
void reconnect_setup_k617(int link, int port, int primary, int secondary, int timeout);
// Before a monochromator command. True when the port was opened again just now.
bool reconnect_mono(void);
// Before an electrometer command. True when the adapter's port was opened again just now.
bool reconnect_k617(void);
// For the check before a map: opens failed ports again and, for each opened again, asks the
// instrument once (the wavelength, the status word) so that its answer, not the old fault, says
// whether it is there.
void reconnect_probe(void);
