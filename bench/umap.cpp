// Cost of a uniformity map of 100,000 positions at one wavelength: the bookkeeping of one block
// (encoded, written and synced, the record rewritten as after a block with faults one time in a
// hundred, added to the live view and drawn) at the
// start of the map and at its end; opening the whole map in the view; its HDF5 export; and, with
// `--station`, the program time a position takes on the simulated station (untime-scaled) against
// its instruments' own time (move, POINT_WAIT, readings), from the program's own timing line.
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
#include "formats/mapwrite.h"
#include "platform/panel/mapview.h"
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
double bookkeeping(MapWriter *w, MapRecordDoc *rec, MapView *view, long long first, int count, double *worst) {
    std::vector<unsigned char> buf;
    double sum = 0;
    *worst = 0;
    for (long long k = first; k < first + count; k++) {
        auto t0 = std::chrono::steady_clock::now();
        MapBlock b = block_at(k);
        mapfile_encode_block(b.hdr, b.rec.data(), 1, &buf);
        if (mapwrite_block(w, buf.data(), buf.size(), nullptr) != 0) return -1;
        // The record is rewritten after a block with faults only: one in a hundred here.
        if (k % 100 == 0) {
            rec->updated = iso8601_local(b.hdr.time);
            std::string err;
            if (maprecord_write(w->path, *rec, &err) != 0) return -1;
        }
        view->addBlock(b, 0);
        QCoreApplication::processEvents();
        double ms = ms_since(t0);
        sum += ms;
        *worst = std::max(*worst, ms);
    }
    return sum / count;
}

// Runs the program on the simulated station with a small raster at time scale 1 and prints its
// timing line.
int station_ratio(const char *bin) {
    std::string dir = "/tmp/bench-umap-station";
    std::string cmd = "rm -rf " + dir + " && mkdir -p " + dir + " && cp " + std::string(bin) + "/vrim_ui.uir " + dir +
                      "/ && cp " + std::string(bin) + "/refqe.txt " + dir + "/";
    if (system(cmd.c_str()) != 0) return 1;
    std::ofstream op(dir + "/bench.op");
    // The panel's default waits; the reference detector stands at the raster's first position, so
    // that the first position's time beyond the others' is its dark offset.
    op << "idle\ncell 1 1 200000\ncell 2 1 150000\nset UMAP_X_FROM 200000\nset UMAP_X_TO 209000\nset UMAP_X_STEP 1000\n"
          "set UMAP_Y_FROM 150000\nset UMAP_Y_TO 151000\nset UMAP_Y_STEP 1000\nset UMAP_WAVELENGTHS 6500\n"
          "press REFERENCE_SCAN\nidle\nfile umap.dat\npress UMAP_SCAN\nidle\nquit\n";
    op.close();
    cmd = "cd " + dir + " && VRIM_STATION=sim QT_QPA_PLATFORM=offscreen VRIM_TIME_SCALE=1 VRIM_OPERATOR=bench.op " +
          std::string(bin) + "/vrim > console.txt 2>&1";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "the program ended with an error; see %s/console.txt\n", dir.c_str());
    std::ifstream log(dir + "/vrim.log");
    std::string line;
    bool found = false;
    double first = -1, mean = 0;  // program seconds: position 1 (with the dark offset), a steady position
    while (std::getline(log, line)) {
        size_t at = line.find("elapsed ");
        int h, m, s;
        if (first < 0 && line.find("map block 1 written") != std::string::npos && at != std::string::npos &&
            sscanf(line.c_str() + at, "elapsed %d:%d:%d", &h, &m, &s) == 3)
            first = h * 3600.0 + m * 60.0 + s;
        if (line.find("Uniformity map timing:") != std::string::npos) {
            printf("%s (target <= 1.03)\n", line.substr(20).c_str());
            long long n = 0;
            double total = 0;
            const char *p = strstr(line.c_str(), "timing: ");
            if (p && sscanf(p, "timing: %lld positions without dark offset or wavelength move took %lf", &n, &total) == 2 &&
                n > 0)
                mean = total / (double)n;
            found = true;
        }
    }
    if (found && first > 0 && mean > 0) {
        // 50 × 50 at one wavelength: the steady positions, and a dark offset at the start and every
        // ten minutes, each costing what the first position took beyond a steady one.
        double steady = 2500 * mean, dark = first - mean;
        double t = steady + (1 + std::floor(steady / 600.0)) * dark;
        printf("one position %.2f s, a dark offset %.1f s: a 50 x 50 raster at one wavelength with the default waits "
               "takes about %.0f min (%.2f h)\n", mean, dark, t / 60.0, t / 3600.0);
    }
    return found ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "--station") == 0) {
        // The program beside this one, by an absolute path: the run changes its directory.
        char *real = realpath(argv[0], nullptr);
        std::string self = real ? real : argv[0];
        free(real);
        std::string bin = self.find('/') == std::string::npos ? "." : self.substr(0, self.rfind('/'));
        return station_ratio(bin.c_str());
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int kSample = 500;  // blocks timed at each end
    std::string path = "/tmp/bench-umap.dat";
    MapRecordDoc rec;
    rec.state = "running";
    umap_record_settings(kRaster, {6500}, 10, &rec.settings);

    // The first blocks of a fresh map.
    {
        MapWriter w;
        if (mapwrite_open(&w, path.c_str(), -1) != 0) return 1;
        MapView view;
        view.resize(900, 560);
        view.show();
        double worst = 0;
        double ms = bookkeeping(&w, &rec, &view, 0, kSample, &worst);
        mapwrite_close(&w);
        printf("bookkeeping per block, blocks 1-%d of a map: %.2f ms mean, %.2f ms worst\n", kSample, ms, worst);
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
        MapWriter w;
        if (mapwrite_open(&w, path.c_str(), (long long)all.size()) != 0) return 1;
        MapView view;
        view.resize(900, 560);
        view.show();
        view.setMap(file.blocks, nullptr);
        QCoreApplication::processEvents();
        double worst = 0;
        double ms = bookkeeping(&w, &rec, &view, kPositions - kSample, kSample, &worst);
        mapwrite_close(&w);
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
    return 0;
}
