// Cost of a uniformity map of 100,000 positions at one wavelength: the bookkeeping of one block
// (encoded, written and synced; its spreads block written and synced; an entry appended to the
// record's entries file for one block in a hundred with faults and for a drift check every ten
// positions; the progress estimate and the status page's figures updated; added to the live view
// and drawn) at the start of the map and at its end; opening the whole map in the view; its HDF5
// export; and the program time a position takes on the simulated station against its
// instruments' own time (move, POINT_WAIT, readings), from the program's own timing line, with a
// 50 × 50 raster's duration worked out from it. The station run is time-scaled (0.2) unless
// `--station` asks for real time; a scaled run counts the program's own work five times over, so
// its ratio errs on the high side.
#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "formats/mapspread.h"
#include "formats/mapwrite.h"
#include "platform/panel/mapview.h"
#include "vrim/observe/progress.h"
#include "vrim/observe/webstatus.h"
#include "vrim/procedures/umapplan.h"
#ifdef VRIM_HAVE_HDF5
#include "formats/hdf5/maph5.h"
#endif

namespace {

const UmapRaster kRaster{0, 399 * 500, 500, 0, 249 * 500, 500, true};  // 400 × 250
const long long kPositions = 100000;

double ms_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

MapBlock block_at(long long k) {
    MapBlock b{};
    ScanPosition p = umap_position(kRaster, k);
    b.hdr.version = MAPFILE_VERSION;
    b.hdr.length = mapfile_block_length(1);
    b.hdr.index = p.index;
    b.hdr.xReq = b.hdr.xRead = p.x;
    b.hdr.yReq = b.hdr.yRead = p.y;
    b.hdr.time = 1765000000 + (int)k;
    b.rec = {MapRecord{6500.0f, 1e-9f, 4e-10f * (1.0f + 0.05f * std::sin(k * 0.001f)), 0.38f,
                       0.15f * (1.0f + 0.05f * std::sin(k * 0.001f))}};
    return b;
}

// Times `count` blocks k = first … first + count - 1 through the whole bookkeeping; returns the
// mean and (in *worst) the largest milliseconds per block.
double bookkeeping(MapWriter *w, MapWriter *sd, MapView *view, long long first, int count, double *worst) {
    std::vector<unsigned char> buf;
    MapSpreadBlock sb;
    sb.rec.resize(1);
    const std::vector<int> wl = {6500};
    std::vector<float> q(1), c(1);
    double sum = 0;
    *worst = 0;
    for (long long k = first; k < first + count; k++) {
        auto t0 = std::chrono::steady_clock::now();
        MapBlock b = block_at(k);
        mapfile_encode_block(b.hdr, b.rec.data(), 1, &buf);
        if (mapwrite_block(w, buf.data(), buf.size(), nullptr) != 0) return -1;
        std::vector<std::string> faults;
        std::string err;
        // One block in a hundred had faults: one line appended to the record's entries.
        if (k % 100 == 0) {
            faults = {"electrometer: average of 3 readings: 1 of 3 readings not a number"};
            MapRecordBlock e;
            e.index = b.hdr.index;
            e.requested = e.readBack = {b.hdr.xReq, b.hdr.yReq};
            e.time = iso8601_local(b.hdr.time);
            e.faults = 1;
            e.faultText = faults;
            if (maprecord_append_block(w->path, e, &err) != 0) return -1;
        }
        sb.index = b.hdr.index;
        sb.rec[0] = {1e-13f, 2e-13f, (double)b.hdr.time};
        mapspread_encode(sb, &buf);
        if (mapwrite_block(sd, buf.data(), buf.size(), nullptr) != 0) return -1;
        progress_map().unitDone((double)k);
        std::string text = progress_map_text();
        q[0] = b.rec[0].sampleQe;
        c[0] = b.rec[0].sampleCur;
        web_map_block_values(b.hdr.index, b.hdr.xRead, b.hdr.yRead, wl, q, c, faults);
        view->addBlock(b, (int)faults.size());
        // A drift check every ten positions (DRIFT_EVERY's default): its entry appended.
        if (k % 10 == 9) {
            DriftCheck d;
            d.time = (double)b.hdr.time;
            d.afterPosition = b.hdr.index;
            d.ratio = 1.001;
            if (maprecord_append_drift(w->path, d, &err) != 0) return -1;
        }
        QCoreApplication::processEvents();
        double ms = ms_since(t0);
        sum += ms;
        *worst = std::max(*worst, ms);
    }
    return sum / count;
}

// Runs the program on the simulated station with a small raster at time scale 1 and prints its
// timing line.
int station_ratio(const char *bin, double scale) {
    std::string dir = "/tmp/bench-umap-station";
    std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir + " && cp " + std::string(bin) + "/vrim_ui.uir " + dir +
                      "/ && cp " + std::string(bin) + "/refqe.txt " + dir + "/";
    if (system(cmd.c_str()) != 0) return 1;
    std::ofstream op(dir + "/bench.op");
    // The panel's default waits; the reference detector stands at the raster's first position, so
    // that the first position's time beyond the others' is its dark offset.
    op << "idle\ncell 1 1 200000\ncell 2 1 150000\nset UMAP_X_FROM 200000\nset UMAP_X_TO 209000\nset UMAP_X_STEP 1000\n"
          "set UMAP_Y_FROM 150000\nset UMAP_Y_TO 153000\nset UMAP_Y_STEP 1000\nset UMAP_WAVELENGTHS 6500\n"
          "press REFERENCE_SCAN\nidle\nfile umap.dat\npress UMAP_SCAN\nidle\nquit\n";
    op.close();
    char scaleText[32];
    snprintf(scaleText, sizeof scaleText, "%g", scale);
    printf("station run: a 10 x 4 raster at the panel's default waits and drift checks, time scale %s\n", scaleText);
    fflush(stdout);
    cmd = "cd " + dir + " && VRIM_STATION=sim QT_QPA_PLATFORM=offscreen VRIM_HTTP=off VRIM_TIME_SCALE=" + scaleText +
          " VRIM_OPERATOR=bench.op " +
          std::string(bin) + "/vrim > console.txt 2>&1";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "the program ended with an error; see %s/console.txt\n", dir.c_str());
    std::ifstream log(dir + "/vrim.log");
    std::string line;
    bool found = false;
    double mean = 0, dark = 0, check = 0;  // program seconds: a steady position, a dark offset, a drift check
    while (std::getline(log, line)) {
        if (line.find("Uniformity map timing:") == std::string::npos) continue;
        found = true;
        long long n = 0;
        double total = 0, own = 0, darkSum = 0, checkSum = 0;
        int darks = 0, checks = 0;
        const char *p = strstr(line.c_str(), "timing: ");
        if (p && sscanf(p, "timing: %lld positions without dark offset or wavelength move took %lf s of program time, "
                           "their instruments' own work %lf",
                        &n, &total, &own) == 3 && n > 0 && own > 0) {
            mean = total / (double)n;
            printf("program time per position against its instruments' own time: %.4f (target <= 1.03; %lld positions, "
                   "%.2f s each)\n", total / own, n, mean);
        }
        const char *d = p ? strstr(p, "; ") : nullptr;
        if (d) sscanf(d, "; %d dark %*s %lf s, %d drift %*s %lf", &darks, &darkSum, &checks, &checkSum);
        if (darks > 0) dark = darkSum / darks;
        if (checks > 0) check = checkSum / checks;
    }
    if (found && mean > 0 && dark > 0) {
        // 50 × 50 at one wavelength: the steady positions, a drift check every ten positions, and a
        // dark offset at the start and every ten minutes.
        double t = 2500 * mean + 250 * check;
        t += (1 + std::floor(t / 600.0)) * dark;
        printf("one position %.2f s, a dark offset %.1f s, a drift check %.1f s: a 50 x 50 raster at one wavelength with "
               "the default waits and drift checks takes about %.0f min (%.2f h)\n",
               mean, dark, check, t / 60.0, t / 3600.0);
    }
    return found ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    // The program beside this one, by an absolute path: the station run changes its directory.
    char *real = realpath(argv[0], nullptr);
    std::string self = real ? real : argv[0];
    free(real);
    std::string bin = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
    if (argc > 1 && strcmp(argv[1], "--station") == 0) return station_ratio(bin.c_str(), 1.0);
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int kSample = 500;  // blocks timed at each end
    std::string path = "/tmp/bench-umap.dat";
    MapRecordDoc rec;
    rec.state = "running";
    umap_record_settings(kRaster, {6500}, 10, &rec.settings);
    rec.entriesFile = "bench-umap.dat.jsonl";
    {
        std::string err;
        if (maprecord_write(path, rec, &err) != 0 || maprecord_entries_rewrite(path, MapRecordDoc(), &err) != 0) {
            fprintf(stderr, "%s\n", err.c_str());
            return 1;
        }
    }
    // The status line's estimate over the whole map, as the program keeps it.
    ProgressPlan plan;
    plan.fixed.assign((size_t)kPositions, 2.0);
    plan.model.assign((size_t)kPositions, 0.9);
    progress_map().begin(plan, 0);
    web_map_begin(path.c_str(), 1, (int)kPositions, "uniformity map");

    // The first blocks of a fresh map.
    {
        MapWriter w, sd;
        if (mapwrite_open(&w, path.c_str(), -1) != 0) return 1;
        if (mapwrite_open(&sd, mapspread_path(path).c_str(), -1) != 0) return 1;
        MapView view;
        view.resize(900, 560);
        view.show();
        double worst = 0;
        double ms = bookkeeping(&w, &sd, &view, 0, kSample, &worst);
        mapwrite_close(&w);
        mapwrite_close(&sd);
        printf("bookkeeping per block (file, spreads, entries, progress, status page, view), blocks 1-%d of a map: %.2f ms mean, %.2f ms worst\n", kSample, ms, worst);
    }
    // The last blocks of a 100,000-position map: the file and the view already hold the others.
    MapBlocks file;
    {
        std::vector<unsigned char> all, one;
        for (long long k = 0; k < kPositions - kSample; k++) {
            MapBlock b = block_at(k);
            mapfile_encode_block(b.hdr, b.rec.data(), 1, &one);
            all.insert(all.end(), one.begin(), one.end());
        }
        if (mapwrite_whole_file(path.c_str(), all.data(), all.size()) != 0) return 1;
        mapfile_load(path.c_str(), &file);
        MapWriter w, sd;
        if (mapwrite_open(&w, path.c_str(), (long long)all.size()) != 0) return 1;
        // The spreads file as long as the map file: its blocks are alike, their contents do not
        // change what writing one more costs.
        if (mapwrite_open(&sd, mapspread_path(path).c_str(), -1) != 0) return 1;
        {
            std::vector<unsigned char> sall((size_t)(kPositions - kSample) * mapspread_block_bytes(1));
            if (mapwrite_block(&sd, sall.data(), sall.size(), nullptr) != 0) return 1;
        }
        MapView view;
        view.resize(900, 560);
        view.show();
        view.setMap(file.blocks, nullptr);
        QCoreApplication::processEvents();
        double worst = 0;
        double ms = bookkeeping(&w, &sd, &view, kPositions - kSample, kSample, &worst);
        mapwrite_close(&w);
        mapwrite_close(&sd);
        printf("bookkeeping per block, blocks %lld-%lld of a map: %.2f ms mean, %.2f ms worst (target < 5 ms)\n",
               kPositions - kSample + 1, kPositions, ms, worst);
    }
    // The whole map opened in the view.
    {
        MapView view;
        view.resize(900, 560);
        view.show();
        auto t0 = std::chrono::steady_clock::now();
        mapfile_load(path.c_str(), &file);
        view.setMap(file.blocks, nullptr);
        QCoreApplication::processEvents();
        printf("open the %zu-position map in the view (read, decode, draw): %.0f ms (target < 1000 ms)\n",
               file.blocks.size(), ms_since(t0));
    }
#ifdef VRIM_HAVE_HDF5
    {
        std::string err, h5 = "/tmp/bench-umap.h5";
        auto t0 = std::chrono::steady_clock::now();
        int st = maph5_write(h5.c_str(), file.blocks, nullptr, nullptr, &err);
        printf("write it as HDF5: %.0f ms (target < 5000 ms)%s%s\n", ms_since(t0), st ? ": failed: " : "", err.c_str());
        remove(h5.c_str());
    }
#endif
    remove(path.c_str());
    remove((path + ".json").c_str());
    remove(maprecord_entries_path(path).c_str());
    remove(mapspread_path(path).c_str());
    fflush(stdout);
    return station_ratio(bin.c_str(), 0.2);
}
