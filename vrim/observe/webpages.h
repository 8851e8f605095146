// What the status page shows and how: the snapshot the program's thread publishes and the pages
// built from it on the page server's thread. A snapshot is never changed once published; the
// program's thread publishes a new one (a short copy of small fields and shared pointers) and the
// server's thread takes a pointer to the newest under a short lock and builds its answer outside
// it, so neither thread ever waits for the other's work.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "formats/qeuncertainty.h"

// The map's picture data: one value per position and wavelength, as the panel's view keeps it,
// sized when the map's first block comes. The program's thread writes a position's cells and then
// marks it seen (release); a reader that sees the mark (acquire) sees the cells. Readers share it
// through the snapshots; it never grows, however many blocks come.
struct MapPicture {
    MapPicture(int positions, const std::vector<int> &wavelengths);
    const int positions;           // slots: position indices 0 … positions-1
    const std::vector<int> wl;     // tenths of a nanometre, the columns
    // Position k's read-back place and values; out-of-range k and wavelengths not among the
    // columns are passed over.
    void put(int k, int x, int y, const std::vector<int> &wl, const std::vector<float> &qe);
    bool seen(int k) const { return seen_[(size_t)k].load(std::memory_order_acquire); }
    int x(int k) const { return x_[(size_t)k].load(std::memory_order_relaxed); }
    int y(int k) const { return y_[(size_t)k].load(std::memory_order_relaxed); }
    float qe(int k, size_t col) const { return q_[(size_t)k * wl.size() + col].load(std::memory_order_relaxed); }

private:
    std::unique_ptr<std::atomic<bool>[]> seen_;
    std::unique_ptr<std::atomic<int>[]> x_, y_;  // microsteps, read back
    std::unique_ptr<std::atomic<float>[]> q_;    // QE, unit of the reference table; NaN unmeasured
};

struct Spectrum {
    std::vector<int> wl;          // tenths of a nanometre
    std::vector<float> qe, cur;   // QE, current (amperes)
};

struct PageSnapshot {
    std::string status, alert;    // the status line
    bool running = false;         // a scan runs
    std::string kind;             // "map scan", "sample scan", ... of the running or last scan
    bool map = false;             // a map scan runs
    std::string mapPath;
    int position = 0, of = 0;     // position k of N of the map
    int point = 0, points = 0;    // point i of n
    double wavelength = 0;        // nm
    double elapsed = 0, left = 0; // program seconds
    int faults = 0;               // faults of the running (or last) scan
    std::string latestFault;
    int mapFaultCount = 0;        // faults of the map's blocks in all
    std::shared_ptr<const std::vector<std::string>> mapFaults;  // the latest of them
    std::shared_ptr<const MapPicture> picture;                  // null before the first block
    std::shared_ptr<const std::vector<DriftCheck>> drift;       // the map's checks of the lamp's drift
    std::shared_ptr<const Spectrum> spectrum;                   // the latest block's
    std::string logPath;
    std::string address;          // "http://…/" while on
};

// Faults of the map the page lists (the latest; the count says how many there were).
const size_t kPageFaultsShown = 50;

std::string page_status_json(const PageSnapshot &s);
// The map as coloured squares at the column nearest to nm, QE from blue (lowest) to red; PNG.
std::string page_map_png(const PageSnapshot &s, double nm);
std::string page_index_html(const PageSnapshot &s, double nm);
// The last `lines` lines of the log at path (its last 256 KiB looked at); "" when unreadable.
std::string page_log_tail(const std::string &path, int lines);
