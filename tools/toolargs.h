// Command-line pieces every tool shares: the version line and wavelengths typed in nanometres.
#pragma once
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef VRIM_VERSION
#define VRIM_VERSION "unknown"
#endif

// True when arg asks for the version; the line "NAME VERSION" is printed on stdout then.
inline bool tool_version(const char *arg, const char *name) {
    if (std::strcmp(arg, "--version") != 0) return false;
    std::printf("%s %s\n", name, VRIM_VERSION);
    return true;
}

// The panel keeps wavelengths in tenths of a nanometre; the tools take nanometres. No grating of
// the station reaches 2000 nm, so a larger value is almost surely tenths typed by habit.
constexpr double kToolMaxNm = 2000.0;

// Reads a wavelength in nm into *nm. False, with a line on stderr naming the tool and the
// option, for text that is not a positive number or for a value above kToolMaxNm (the line then
// suggests the value in nm).
inline bool tool_parse_nm(const char *tool, const char *option, const char *text, double *nm) {
    char *end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text || *end || !std::isfinite(v) || v <= 0) {
        std::fprintf(stderr, "%s: %s %s is not a wavelength in nm\n", tool, option, text);
        return false;
    }
    if (v > kToolMaxNm) {
        std::fprintf(stderr,
                     "%s: %s %s: wavelengths are in nm, at most %.0f; %s looks like tenths of a nanometre "
                     "(the panel's unit): for %.1f nm give %s %.1f\n",
                     tool, option, text, kToolMaxNm, text, v / 10.0, option, v / 10.0);
        return false;
    }
    *nm = v;
    return true;
}
