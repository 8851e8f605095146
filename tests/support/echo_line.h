// A simulated instrument for serial-line tests: answers every line with its text reversed, stays
// silent for "mute", and sends a line cut short (no terminator) for "cut".
#pragma once
#include <string>

#include "sim/pty_line.h"

class EchoLine : public PtyLine {
public:
    // The server thread is stopped while this object is whole: stopped only by the base's
    // destructor, a line arriving at that moment would reach a handler already gone.
    ~EchoLine() override { stop(); }

protected:
    void handleLine(const std::string &line) override {
        if (line == "mute") return;
        if (line == "cut") {
            send("abc");
            return;
        }
        send(std::string(line.rbegin(), line.rend()) + "\n");
    }
};
