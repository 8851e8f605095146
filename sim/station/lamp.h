// The simulated station's lamp: how much light it gives now relative to its nominal output. A real
// halogen lamp flickers a little from reading to reading and drifts by percents over the hours of
// a long map; both are rehearsed here so that spreads, uncertainties and drift checks can be tried.
//
// Drift follows the program clock (platform/core/clock.h), so a time-scaled run drifts as the real
// station would over the same program time. Thread-safe: the electrometer's simulator asks from
// its own thread, faults are set from the program's.
#pragma once
#include <cstdint>
#include <string>

class Lamp {
public:
    explicit Lamp(std::uint64_t seed = 20261211);
    // Relative output at program time t (seconds): 1 is nominal. Drift and steps only, no flicker.
    double output(double t) const;
    // One reading's light factor at program time t: output(t) times (1 + flicker noise).
    double reading_factor(double t);
    // From program time t on the output changes linearly by percentPerHour % of its value at t per
    // program hour (negative: it dims).
    void set_drift(double percentPerHour, double t);
    // The output steps by percent % of its value at t, now; a running drift goes on from there.
    void step(double percent, double t);
    // Back to nominal output, no drift (the flicker stays as set).
    void reset(double t);
    // Relative standard deviation of one reading's light (0.002 = 0.2 %); 0 switches flicker off.
    void set_flicker(double relative);
    double flicker() const;

    // Applies a fault kind: "drift P", "step P", "none", "flicker R" (R relative, e.g. 0.002), with a
    // space or a colon between the words ("drift:-20" as VRIM_STATION_FAULTS writes it). Returns
    // false, with *why, for anything else (nothing changed then).
    bool apply(const std::string &kind, double t, std::string *why);

private:
    mutable std::uint64_t rng_;  // xorshift64* state
    double base_ = 1;            // relative output at t0_
    double t0_ = 0;              // program seconds when drift was last set
    double rate_ = 0;            // relative change per program second (of base_)
    double flicker_ = 0.002;     // relative standard deviation of one reading
    double gauss();
};
