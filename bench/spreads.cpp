// Cost of the spreads file and the drift list: the wall time to encode, write and sync one spreads
// block of 1000 points, and to rewrite the map's record carrying a drift list, against the least
// time the measurement of one position of 1000 points takes with the panel's defaults (its fixed
// pauses and waits only). Both together must stay under 0.1 % of the position's time.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "formats/mapspread.h"
#include "formats/maprecord.h"
#include "formats/mapwrite.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"

namespace {
constexpr int kBlocks = 40;        // blocks written
constexpr int kPoints = 1000;      // points per block
constexpr double kTarget = 0.001;  // at most 0.1 % of the position's time
// Fixed pauses of one reading and of a monochromator move (s), as the map file's benchmark counts them.
constexpr double kReading = 0.05 + 0.1 + 0.05;
constexpr double kMove = 0.05;
constexpr int kDarkReadings = 10, kPointReadings = 3;

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int noTimer(int, int, int, void *, int, int) { return 0; }
}  // namespace

int main(int argc, char **argv) {
    if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!InitCVIRTEEx(nullptr, argv, nullptr)) return 1;
    RegisterCallback("cb_timer", noTimer);
    const char *file = argc > 1 ? argv[1] : "vrim_ui.uir";
    int p = LoadPanel(0, file, PANEL);
    if (p < 0) {
        fprintf(stderr, "bench_spreads: cannot load %s\n", file);
        return 1;
    }
    double darkMin = 0, pointS = 0;  // minutes, seconds
    int every = 0;                   // positions between drift checks
    GetCtrlVal(p, DARK_WAIT, &darkMin);
    GetCtrlVal(p, POINT_WAIT, &pointS);
    GetCtrlVal(p, DRIFT_EVERY, &every);
    DiscardPanel(p);
    printf("panel defaults: DARK_WAIT %.2f min, POINT_WAIT %.2f s, DRIFT_EVERY %d\n", darkMin, pointS, every);

    char path[] = "bench-spreads-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        perror("bench_spreads: temporary file");
        return 1;
    }
    close(fd);
    bool ok = true;
    MapSpreadBlock b;
    b.rec.assign(kPoints, MapSpreadRecord{3e-12f, 2e-12f, 1.8e9});
    std::vector<unsigned char> buf;
    MapWriter w;
    if (mapwrite_open(&w, mapspread_path(path).c_str(), -1) != 0) {
        perror("bench_spreads: open");
        return 1;
    }
    double t0 = now();
    for (int k = 0; k < kBlocks && ok; k++) {
        b.index = k + 1;
        mapspread_encode(b, &buf);
        if (mapwrite_block(&w, buf.data(), buf.size(), nullptr) != 0) {
            perror("bench_spreads: write");
            ok = false;
        }
    }
    double perBlock = (now() - t0) / kBlocks;  // s
    mapwrite_close(&w);
    unlink(mapspread_path(path).c_str());

    // The record of a map of the default grid, its blocks, the reference current it measures
    // against with its spreads, and a drift check every few positions, rewritten as after a check.
    MapRecordDoc d;
    d.state = "running";
    d.refHeld = true;
    for (int i = 0; i < kPoints; i++) {
        d.refWavelength.push_back(2000.0f + 10.0f * i);
        d.refCurrent.push_back(1.234567e-9f * (1 + i % 7));
        d.refCurrentSd.push_back(2.345678e-12f * (1 + i % 5));
    }
    for (int k = 0; k < 121; k++) d.positions.push_back({130000 + 1000 * k, 115000});
    for (int k = 0; k < 121; k++) {
        MapRecordBlock rb;
        rb.index = k + 1;
        d.blocks.push_back(rb);
    }
    std::string err;
    t0 = now();
    for (int k = 0; k < kBlocks && ok; k++) {
        d.drift.push_back(DriftCheck{1.8e9 + 600.0 * k, 10 * (k + 1), 1.0 - 0.001 * k});
        if (maprecord_write(path, d, &err) != 0) {
            fprintf(stderr, "bench_spreads: %s\n", err.c_str());
            ok = false;
        }
    }
    double perRecord = (now() - t0) / kBlocks;  // s
    unlink(maprecord_path(path).c_str());
    unlink(path);

    double position = darkMin * 60 + kDarkReadings * kReading + kPoints * (pointS + kMove + kPointReadings * kReading);
    double ratio = (perBlock + perRecord) / position;
    printf("%d points (%d bytes): spreads block written and synced in %.3f ms, record with %zu drift checks "
           "rewritten in %.3f ms; one position at least %.1f s; ratio %.2e (%.5f %%)\n",
           kPoints, (int)buf.size(), perBlock * 1e3, d.drift.size(), perRecord * 1e3, position, ratio, ratio * 100);
    if (!(ratio < kTarget)) ok = false;
    printf("target < %.1f %% of the position's time: %s\n", kTarget * 100, ok ? "met" : "NOT met");
    return ok ? 0 : 1;
}
