// The status page: what a browser elsewhere sees of the running program, and the map events the
// notifier sends. The program's own thread publishes a snapshot at its natural points (each
// status line update, each map position and block); the page's server (platform/web) answers from
// that snapshot on a thread of its own, so a client never waits for the measurement and the
// measurement never waits for a client.
//
// VRIM_HTTP: unset, the page listens on 127.0.0.1:8765; "ADDRESS:PORT" chooses another (port 0:
// any free port); "off" turns it off. An address other than the loopback is refused (the page
// stays off, the log says why) unless VRIM_HTTP_TOKEN is set; then every request from outside
// the loopback must carry "Authorization: Bearer TOKEN". POST /stop needs the token always, also
// on the loopback (without a token set it is refused).
#pragma once
#include <string>
#include <vector>

#include "formats/qeuncertainty.h"

// Starts the page as VRIM_HTTP and VRIM_HTTP_TOKEN ask, and the notifier (VRIM_NOTIFY). The log
// says where the page listens ("status page: http://127.0.0.1:8765/") or why it is off.
void web_start(void);
// Stops the page and the notifier (shutdown).
void web_stop(void);
// "http://ADDRESS:PORT/" while the page is on, else "".
std::string web_address(void);

// ---- Published by the program's own thread ----

// The status line changed: text and alert as the panel shows them. Also where the notifier's
// outcomes are logged and the hourly heartbeat and the map's first fault are noticed.
void web_publish_status(const char *text, const char *alert);
// A map scan into mapPath begins at position `first` of `total`. kind names the map in the log's
// "… stopped by" line ("map scan", "uniformity map").
void web_map_begin(const char *mapPath, int first, int total, const char *kind = "map scan");
// The map is at position k (its store row) of `total`.
void web_map_position(int k, int total);
// The block of position k is written: read-back X, Y (microsteps), its n points (store row k)
// and its faults.
void web_map_block(int k, int xRead, int yRead, int n, const std::vector<std::string> &faults);
// The block of position k of a map without store rows is written: read-back X, Y (microsteps),
// its wavelengths (tenths of a nanometre), sample QE and current (amperes), and its faults.
void web_map_block_values(int k, int xRead, int yRead, const std::vector<int> &wl, const std::vector<float> &qe,
                          const std::vector<float> &cur, const std::vector<std::string> &faults);
// The drift checks of the running map so far (all of them: the list replaces the page's).
void web_map_drift(const std::vector<DriftCheck> &checks);
// The map ended. stopped: broken off before its last position; writeErr: errno of a failed write
// (0: none); byPolicy: the fault policy stopped it. Says who stopped it (operator, signal, status
// page with the client's address, write failure, fault policy, the electrometer's failed GPIB
// board) in the log, the record and the notification. Call before the record is closed.
void web_map_end(bool stopped, int writeErr, bool byPolicy = false);

// Another event of the running map for the notifier, e.g. "paused" with the fault policy's reason
// or "drift" with the check's words: {"event": event, "detail": detail, "position": k, "of": N}.
void web_map_event(const char *event, const char *detail);

// Who stopped the last map ("operator", "signal SIGTERM", "status page (127.0.0.1)", "write
// failure"); "" when it was not stopped.
std::string web_stopped_by(void);
