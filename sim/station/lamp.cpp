/*
 * Models the lamp's relative output as a straight line from base_ at time t0_ with slope rate_,
 * never below zero. Each reading multiplies that output by Gaussian flicker drawn from a seeded
 * xorshift64* generator. set_drift and step both rebase at the given time, so a change continues
 * from the output there rather than jumping. apply turns a text fault command into one of these
 * calls.
 */
#include "sim/station/lamp.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

// A zero xorshift state would stay zero forever, so seed 0 becomes 1.
Lamp::Lamp(std::uint64_t seed) : rng_(seed ? seed : 1) {}

double Lamp::output(double t) const {
    // Example: base 1 and drift -20 %/h give rate -20/100/3600; 1800 s later v = 1 × (1 − 0.1) =
    // 0.9.
    double v = base_ * (1.0 + rate_ * (t - t0_));
    return v > 0 ? v : 0;  // a lamp that has dimmed out gives no light, never negative light
}

double Lamp::gauss() {
    // Box-Muller on xorshift64*: seeded, the same sequence on every platform.
    auto uniform = [this]() {
        rng_ ^= rng_ >> 12;
        rng_ ^= rng_ << 25;
        rng_ ^= rng_ >> 27;
        std::uint64_t v = rng_ * 2685821657736338717ULL;
        // The half-step offset keeps u1 above zero, so the log below stays finite.
        return ((v >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    };
    double u1 = uniform(), u2 = uniform();
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

double Lamp::reading_factor(double t) {
    double f = output(t);
    if (flicker_ > 0) f *= 1.0 + flicker_ * gauss();
    return f;
}

void Lamp::set_drift(double percentPerHour, double t) {
    base_ = output(t);
    t0_ = t;
    rate_ = percentPerHour / 100.0 / 3600.0;
}

void Lamp::step(double percent, double t) {
    // The relative rate is kept while base_ changes. A step of 10 from output 1 gives base 1.1,
    // and the drift goes on from there.
    double r = rate_ * 3600.0 * 100.0;
    base_ = output(t) * (1.0 + percent / 100.0);
    t0_ = t;
    rate_ = r / 100.0 / 3600.0;
}

void Lamp::reset(double t) {
    base_ = 1;
    t0_ = t;
    rate_ = 0;
}

void Lamp::set_flicker(double relative) { flicker_ = relative > 0 ? relative : 0; }
double Lamp::flicker() const { return flicker_; }

bool Lamp::apply(const std::string &kind, double t, std::string *why) {
    std::string k = kind;
    // Colons become spaces, so "drift:-20" and "drift -20" parse alike.
    for (char &c : k)
        if (c == ':') c = ' ';
    size_t sp = k.find(' ');
    std::string word = k.substr(0, sp);
    std::string arg = sp == std::string::npos ? "" : k.substr(sp + 1);
    while (!arg.empty() && arg[0] == ' ') arg.erase(0, 1);
    if (word == "none" && arg.empty()) {
        reset(t);
        return true;
    }
    if (word != "drift" && word != "step" && word != "flicker") {
        if (why) *why = "unknown lamp fault \"" + kind + "\" (one of drift P, step P, flicker R, none)";
        return false;
    }
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(arg.c_str(), &end);
    // Empty text, trailing characters, range errors, non-finite values and magnitudes above 1e6
    // are rejected before anything changes.
    if (arg.empty() || *end != '\0' || errno != 0 || !std::isfinite(v) || std::fabs(v) > 1e6) {
        if (why) *why = "lamp " + word + " needs a number, not \"" + arg + "\"";
        return false;
    }
    if (word == "drift")
        set_drift(v, t);
    else if (word == "step")
        step(v, t);
    else if (v < 0 || v > 0.5) {
        if (why) *why = "lamp flicker must lie between 0 and 0.5";
        return false;
    } else
        set_flicker(v);
    return true;
}
