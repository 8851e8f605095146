// Notifications of a map's course to a command the operator names (VRIM_NOTIFY): for each event
// the command is run once, through /bin/sh -c, with one line of JSON on its standard input, e.g.
//   {"event":"map started","time":"2026-12-10T22:03:11+01:00","map":"wafer7.dat","position":1,"of":24,...}
// The program never waits for the command: events go to a queue that a thread of its own works
// off in order, one command at a time; a command that has not ended within 30 s is killed. What
// became of each command (failed to start, exit status not 0, killed at its time-out) is logged by
// the program's own thread at its next status update (notify_poll).
#pragma once
#include <string>

// Starts the notifier with the command in VRIM_NOTIFY; nothing when it is unset or empty. Logs the
// command it runs.
void notify_start_from_env(void);
// Starts the notifier with command (tests); "" stops it. timeoutMs: how long a command may run.
void notify_start(const std::string &command, int timeoutMs = 30000);
// Hands out the queued events within 5 s of real time in all, then ends the thread (shutdown,
// tests): a command still running then is killed, events not handed out are dropped; both are
// logged at the next notify_poll.
void notify_stop(void);
bool notify_enabled(void);
// Queues an event: json is one JSON object (its text, without a line break). Never waits.
void notify_event(const std::string &json);
// Logs what the notifier's thread found since the last call (program's own thread only).
void notify_poll(void);
