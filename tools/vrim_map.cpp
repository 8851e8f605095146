// vrim-map COMMAND FILE ...: one tool for a binary map file.
//   info [-v] FILE                         summary of the file and its record (as vrim-mapinfo)
//   csv FILE [-o OUT]                      one row per position and wavelength (stdout without -o)
//   hdf5 FILE -o OUT.h5                    HDF5 datasets with units, the map's record as attributes
// When the map has a spreads file beside it (NAME.sd), csv and hdf5 add the currents' spreads, the
// QE's uncertainty and the drift-corrected QE (formats/mapquality.h).
//   png FILE [--wavelength NM] -o OUT.png  the map view's picture (offscreen)
//   stats FILE [--wavelength NM]           uniformity figures of the positions with signal, and
//                                          without the edge cells
// Exit 0 on success, 1 for a file that cannot be read or is damaged (the message names the block
// and byte offset), 2 for a wrong command line.
#include <QApplication>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/panel/mapview.h"
#include "formats/mapdata.h"
#include "formats/mapregion.h"
#include "platform/panel/ui_panel.h"
#ifdef VRIM_HAVE_HDF5
#include "formats/hdf5/maph5.h"
#endif
#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "formats/mapquality.h"
#include "formats/mapsummary.h"
#include "tools/toolargs.h"

namespace {

const char kUsage[] =
    "usage: vrim-map COMMAND FILE [options]\n"
    "  info [-v] FILE                 summary: version, points, blocks, positions, QE range, record\n"
    "  csv FILE [-o OUT]              CSV, one row per position and wavelength, with a header row\n"
    "  hdf5 FILE -o OUT.h5            HDF5 datasets with units; the map's record as attributes\n"
    "  png FILE [--wavelength NM] [--quantity Q] [--size WxH] -o OUT.png\n"
    "                                 picture of the map view at that wavelength\n"
    "  stats FILE [--wavelength NM] [--quantity Q]\n"
    "                                 uniformity over the positions with signal\n"
    "Q is qe (default), current or responsivity; NM is a wavelength in nanometres (not the\n"
    "panel's tenths), at most 2000, default 650 (the nearest of the map's is taken).\n"
    "vrim-map COMMAND --help says more about one command; vrim-map --version gives the version.\n";

// Gives the help text of one command, or null for any name that is not a command. main uses the
// null to reject an unknown command before it reads any option, so each of the five commands needs
// an entry here.
const char *commandHelp(const std::string &c) {
    if (c == "info")
        return "usage: vrim-map info [-v] FILE\n"
               "Prints the version, points per block, number of blocks, every position (requested and\n"
               "read back), the range of the sample QE, the values that are not a number, and the\n"
               "record's state and blocks with faults; -v adds the mean sample QE of each block.\n"
               "The same as vrim-mapinfo.\n";
    if (c == "csv")
        return "usage: vrim-map csv FILE [-o OUT]\n"
               "Writes one row per position and wavelength, after the header row\n"
               "index,x_requested,y_requested,x_read_back,y_read_back,time,wavelength_nm,\n"
               "reference_current_A,sample_current_A,reference_qe,sample_qe,flags\n"
               "Positions in microsteps, time in calendar seconds, currents in A as stored (dark offset\n"
               "minus reading). Floats carry 9 significant digits: they read back exactly. flags holds\n"
               "no_qe for a point without a measured QE (no sample reading, or no reference light) and\n"
               "read_back_unknown when the record says a stage was not read back after the block.\n";
    if (c == "hdf5")
        return "usage: vrim-map hdf5 FILE -o OUT.h5\n"
               "Datasets: wavelength_nm [n], sample_qe and sample_current_A [positions x n],\n"
               "reference_qe and reference_current_A [n], position_index [positions],\n"
               "position_requested and position_read_back [positions x 2], dark_offset_A and time\n"
               "[positions], each with a units attribute. The record FILE.json beside the map, when\n"
               "there is one, goes into attributes of the root group (settings.*, reference.*,\n"
               "sample_id, operator, notes, stopped_by, faults, fault_text, record).\n";
    if (c == "png")
        return "usage: vrim-map png FILE [--wavelength NM] [--quantity qe|current|responsivity]\n"
               "                    [--size WxH] -o OUT.png\n"
               "Draws the map view at the wavelength of the map nearest to NM (default 650) into a PNG,\n"
               "the picture the panel's view saves: a title (file, quantity, wavelength, date of measurement),\n"
               "the map and its colour scale, and the uniformity figures below, without the view's\n"
               "controls (default size 900x560). NM is in nanometres, at most 2000.\n";
    if (c == "stats")
        return "usage: vrim-map stats FILE [--wavelength NM] [--quantity qe|current|responsivity]\n"
               "Prints mean, standard deviation, min and max (in the quantity's unit) and (max - min) / mean\n"
               "in percent, as the panel shows them, over the positions whose value is above 1 % of the\n"
               "map's largest, at the wavelength nearest to NM (in nm, at most 2000); then the same\n"
               "without the edge cells (positions with signal next to one without), as the panel does.\n";
    // Null tells main that the command is unknown.
    return nullptr;
}

// The usage text goes to stderr. The function returns 2, the status for a wrong command line, so
// callers can return its result directly.
int usage() {
    fputs(kUsage, stderr);
    return 2;
}

// Filled by main's parser. A default holds when its option is absent: 650 nm, QE, and a 900x560
// picture.
struct Args {
    std::string cmd, file, out;
    // In nanometres, as given on the command line. cmd_stats multiplies it by 10 to get the
    // panel's tenths, so 650 becomes 6500.
    double nm = 650.0;
    int quantity = MAPQ_QE;
    // Picture size in pixels for png only; main accepts 200x150 up to 8000x8000.
    int w = 900, h = 560;
    bool verbose = false;  // info: mean sample QE of each block
};

// Reads the file; prints why and returns false when it cannot be read or is damaged.
bool load(const Args &a, MapBlocks *file, MapRecordDoc *rec, bool *haveRec, std::string *recJson) {
    // MAPREAD_IO means the file could not be read at all. Any status other than MAPREAD_END means
    // reading stopped inside a damaged block. file->why holds the reason in both cases.
    int st = mapfile_load(a.file.c_str(), file);
    if (st == MAPREAD_IO) {
        fprintf(stderr, "vrim-map: %s\n", file->why.c_str());
        return false;
    }
    // A damaged file is rejected here even though its whole blocks were read; only info, which
    // does not call load, summarises a damaged file.
    if (st != MAPREAD_END) {
        fprintf(stderr, "vrim-map: %s is damaged: %s (%zu whole blocks before it)\n", a.file.c_str(),
                file->why.c_str(), file->blocks.size());
        return false;
    }
    // After this check every command that loads has at least one block, and cmd_hdf5 relies on
    // that for blocks.front().
    if (file->blocks.empty()) {
        fprintf(stderr, "vrim-map: %s holds no block\n", a.file.c_str());
        return false;
    }
    *haveRec = false;
    std::string json = maprecord_path(a.file), err;
    // A record that cannot be opened is skipped without a message; only one that opens but fails
    // to decode or read prints a note.
    FILE *f = fopen(json.c_str(), "rb");
    if (f) {
        std::string text;
        char buf[65536];
        size_t got;
        while ((got = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
        fclose(f);
        // A record that names an entries file (a uniformity map's faulty blocks and drift checks)
        // is read as the program reads it, entries included.
        if (maprecord_decode(text, rec, &err) &&
            (rec->entriesFile.empty() || maprecord_read(json, rec, &err) == 0)) {
            *haveRec = true;
            // The raw text is kept only for a record that decoded; main passes it to hdf5 for the
            // root group's attributes.
            if (recJson) *recJson = text;
        } else {
            // The record is optional: a bad one prints this note, and the command still runs on
            // the map alone, with haveRec false.
            fprintf(stderr, "vrim-map: note: %s is not a map record (%s); it is left out\n", json.c_str(), err.c_str());
        }
    }
    return true;
}

// The same summary as vrim-mapinfo, from the same code; a damaged file is summarised as far as
// its whole blocks go and gives status 1.
int cmd_info(const Args &a) {
    MapSummary s;
    // The status from mapsummary_read is the exit status, returned unchanged at the end.
    int status = mapsummary_read(a.file, &s);
    std::string text = mapsummary_text(s, a.verbose);
    // For an unreadable or empty file the summary text is an error message. Its leading "error: "
    // is cut so the line reads "vrim-map: ...", and nothing goes to stdout.
    if (s.file.stop == MAPREAD_IO || s.file.fileBytes == 0) {
        fprintf(stderr, "vrim-map: %s", text.c_str() + (text.rfind("error: ", 0) == 0 ? strlen("error: ") : 0));
        return 1;
    }
    fputs(text.c_str(), stdout);
    // For a damaged file the summary of its whole blocks still goes to stdout, and the reason for
    // stopping follows on stderr.
    if (status != 0) fprintf(stderr, "vrim-map: %s is damaged: %s\n", a.file.c_str(), s.file.why.c_str());
    return status;
}

// The result is the tool's exit status: 0 when every row was written, 1 when the output could not
// be opened or written.
int cmd_csv(const Args &a, const MapBlocks &file, const MapRecordDoc *rec) {
    // The spreads, uncertainties and drift-corrected QE follow when the map has a spreads file.
    std::vector<std::vector<MapQualityRow>> quality;
    std::string note;
    // withQuality is true when the spreads file loaded. A non-empty note is printed whatever the
    // result.
    bool withQuality = mapquality_load(a.file, file.blocks, rec, &quality, &note);
    if (!note.empty()) fprintf(stderr, "vrim-map: note: %s\n", note.c_str());
    // Without -o the rows go to stdout, which is never closed here.
    FILE *f = a.out.empty() ? stdout : fopen(a.out.c_str(), "w");
    if (!f) {
        fprintf(stderr, "vrim-map: cannot write %s: %s\n", a.out.c_str(), strerror(errno));
        return 1;
    }
    // A failing fclose on OUT also counts as a write failure, because rows still buffered may not
    // have reached the file.
    int rc = withQuality ? mapcsv_write_quality(f, file.blocks, quality, rec) : mapcsv_write(f, file.blocks, rec);
    if (f != stdout && fclose(f) != 0) rc = -1;
    if (rc != 0) {
        fprintf(stderr, "vrim-map: writing %s failed\n", a.out.empty() ? "standard output" : a.out.c_str());
        return 1;
    }
    // The count goes to stderr, and only when writing to a file, so the output on stdout holds
    // nothing but CSV.
    if (!a.out.empty()) {
        size_t rows = 0;
        // Each block is one position, with one row per point. For example, 100 blocks of 40 points
        // give 4000 rows and report 100 positions.
        for (const MapBlock &b : file.blocks) rows += b.rec.size();
        fprintf(stderr, "%s: %zu rows (%zu positions) and a header row\n", a.out.c_str(), rows, file.blocks.size());
    }
    return 0;
}

#ifdef VRIM_HAVE_HDF5
int cmd_hdf5(const Args &a, const MapBlocks &file, const MapRecordDoc *rec, const std::string *json) {
    std::string err, note;
    std::vector<std::vector<MapQualityRow>> quality;
    // The spreads are loaded as for csv. The quality rows are passed on only when they loaded, and
    // null is passed otherwise.
    bool withQuality = mapquality_load(a.file, file.blocks, rec, &quality, &note);
    if (!note.empty()) fprintf(stderr, "vrim-map: note: %s\n", note.c_str());
    if (maph5_write(a.out.c_str(), file.blocks, rec, json, withQuality ? &quality : nullptr, &err) != 0) {
        fprintf(stderr, "vrim-map: %s\n", err.c_str());
        return 1;
    }
    // The point count printed is that of the first block.
    fprintf(stderr, "%s: %zu positions x %zu points%s\n", a.out.c_str(), file.blocks.size(),
            file.blocks.front().rec.size(), rec ? ", with the map's record" : " (no record beside the map)");
    return 0;
}
#else
// Keeps the same signature, so main calls cmd_hdf5 in either build. Without HDF5 the map is still
// loaded first, and then the command fails with status 1.
int cmd_hdf5(const Args &, const MapBlocks &, const MapRecordDoc *, const std::string *) {
    fprintf(stderr, "vrim-map: this build has no HDF5 library: hdf5 is not available (csv is)\n");
    return 1;
}
#endif

// A figure as the panel's map view gives it: currents in pA/nA…, responsivity in A/W, QE plain.
std::string figure(double v, int quantity) {
    // A point without a value, NaN or infinite, prints as words instead of nan or inf.
    if (!std::isfinite(v)) return "no value";
    char buf[64];
    // Currents go through the panel's ui_eng with 4 significant figures. The other quantities use
    // %.4g, and responsivity adds its unit.
    if (quantity == MAPQ_CURRENT) return ui_eng(v, "A", 4);
    snprintf(buf, sizeof buf, quantity == MAPQ_RESPONSIVITY ? "%.4g A/W" : "%.4g", v);
    return buf;
}

// The indent is "" for the figures over all positions with signal, and two spaces for those
// without the edge cells.
void print_figures(const char *indent, const MapStats &s, int quantity) {
    printf("%smean: %s\n", indent, figure(s.mean, quantity).c_str());
    // Prints the standard deviation as a percentage of the mean; a zero mean prints nan instead of
    // dividing by zero. Example: sd 0.02 and mean 0.8 print 2.50 %.
    printf("%ssd: %s (%.2f %% of the mean)\n", indent, figure(s.sd, quantity).c_str(),
           s.mean != 0 ? 100.0 * s.sd / s.mean : NAN);
    printf("%smin: %s\n", indent, figure(s.min, quantity).c_str());
    printf("%smax: %s\n", indent, figure(s.max, quantity).c_str());
    // spread is a fraction, so a spread of 0.05 prints 5.00 %.
    printf("%s(max-min)/mean: %.2f %%\n", indent, 100.0 * s.spread);
}

int cmd_stats(const Args &a, const MapBlocks &file, const MapRecordDoc *rec) {
    MapData d;
    d.setBlocks(file.blocks);
    // With a record, each point carries its block's fault count, which is counted below.
    if (rec) d.setRecord(*rec);
    // Takes and returns tenths of a nanometre. Example: --wavelength 650 asks for 6500; on a map
    // measured at 6480 and 6600, 6480 is taken and "648.0 nm" is printed.
    float wl = d.nearestWavelength(a.nm * 10.0);
    std::vector<MapPoint> pts = d.points(wl, a.quantity);
    MapStats s = mapstats_of(pts);
    int faulty = 0;
    // A point counts as faulty when its fault count is above zero. The total is printed only when
    // a record was read.
    for (const MapPoint &p : pts) faulty += p.faults > 0;
    printf("wavelength: %.1f nm\n", wl / 10.0);
    printf("quantity: %s\n", mapq_label(a.quantity));
    printf("positions: %zu\n", pts.size());
    printf("with a value: %d\n", s.total);
    printf("no data: %d (not measured, left out of the figures)\n", s.noData);
    // Only these n positions enter the figures, so with n of 0 no figures are printed.
    printf("with signal: %d (above 1 %% of the largest)\n", s.n);
    if (rec) printf("with faults: %d\n", faulty);
    if (s.n > 0) print_figures("", s, a.quantity);
    // The panel's figures: the edge cells (partly covered by the detector) left out, since their
    // low values would otherwise make the spread.
    std::vector<bool> edge = mapedge_flags(pts, mapgrid_make(pts));
    int edges = 0;
    for (bool e : edge) edges += e;
    // The default MapRegion together with the edge flags gives the figures over the positions with
    // signal that are not edge cells.
    MapStats inner = mapregion_stats(pts, MapRegion(), &edge);
    // The second set of figures appears only when there is at least one edge cell and some
    // position with signal is left.
    if (edges > 0 && inner.n > 0) {
        printf("without the %d edge cells: %d positions\n", edges, inner.n);
        print_figures("  ", inner, a.quantity);
    }
    return 0;
}

// argc and argv are passed on to QApplication.
int cmd_png(const Args &a, const MapBlocks &file, const MapRecordDoc *rec, int argc, char **argv) {
    // Without a display (a server, a build machine) the picture is drawn offscreen.
#ifndef _WIN32
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    // The QApplication must exist before the MapView widget is created.
    QApplication app(argc, argv);
    MapView view;
    view.setSpectraShown(false);
    view.resize(a.w, a.h);
    view.setMap(file.blocks, rec);
    view.setTitle(QString::fromLocal8Bit(a.file.c_str()));
    view.setQuantity(a.quantity);
    // Takes nanometres and returns the wavelength chosen, in tenths of a nanometre, which is why
    // it is printed divided by 10.
    float wl = view.setWavelengthNm(a.nm);
    if (view.savePng(a.out.c_str()) != 0) {
        fprintf(stderr, "vrim-map: cannot write %s\n", a.out.c_str());
        return 1;
    }
    fprintf(stderr, "%s: %s at %.1f nm, %zu positions\n", a.out.c_str(), mapq_label(a.quantity), wl / 10.0,
            file.blocks.size());
    return 0;
}

// The match is exact and case-sensitive. For any other word *q stays unchanged and the function
// returns false.
bool parse_quantity(const char *s, int *q) {
    if (!strcmp(s, "qe")) *q = MAPQ_QE;
    else if (!strcmp(s, "current")) *q = MAPQ_CURRENT;
    else if (!strcmp(s, "responsivity")) *q = MAPQ_RESPONSIVITY;
    else return false;
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    Args a;
    a.cmd = argv[1];
    // General help asked for directly goes to stdout with status 0, unlike usage(), which writes
    // to stderr and returns 2.
    if (a.cmd == "--help" || a.cmd == "-h" || a.cmd == "help") {
        fputs(kUsage, stdout);
        return 0;
    }
    // A version option is recognised only as the first argument, in place of a command.
    if (tool_version(argv[1], "vrim-map")) return 0;
    const char *help = commandHelp(a.cmd);
    if (!help) {
        fprintf(stderr, "vrim-map: unknown command \"%s\"\n", a.cmd.c_str());
        return usage();
    }
    // After the command, options and the file may come in any order; the first error returns 2 at
    // once.
    for (int i = 2; i < argc; i++) {
        std::string s = argv[i];
        // Takes the argument after the option as its value and moves i past it. When none follows,
        // it prints what was needed and returns null.
        auto value = [&](const char *what) -> const char * {
            if (i + 1 >= argc) {
                fprintf(stderr, "vrim-map: %s needs %s\n", s.c_str(), what);
                return nullptr;
            }
            return argv[++i];
        };
        // A command's --help prints its text and exits as soon as it is met, ignoring the
        // arguments after it.
        if (s == "--help" || s == "-h") {
            fputs(help, stdout);
            return 0;
        } else if (s == "-o" || s == "--output") {
            const char *v = value("a file name");
            if (!v) return 2;
            a.out = v;
        } else if (s == "-v" && a.cmd == "info") {
            a.verbose = true;
        } else if (s == "--wavelength" && a.cmd != "csv" && a.cmd != "hdf5" && a.cmd != "info") {
            const char *v = value("a wavelength in nm");
            if (!v) return 2;
            // tool_parse_nm checks the value (the usage text gives at most 2000 nm) and prints its
            // own message.
            if (!tool_parse_nm("vrim-map", "--wavelength", v, &a.nm)) return 2;
        } else if (s == "--quantity" && (a.cmd == "png" || a.cmd == "stats")) {
            const char *v = value("qe, current or responsivity");
            if (!v) return 2;
            if (!parse_quantity(v, &a.quantity)) {
                fprintf(stderr, "vrim-map: --quantity %s: expected qe, current or responsivity\n", v);
                return 2;
            }
        } else if (s == "--size" && a.cmd == "png") {
            const char *v = value("WIDTHxHEIGHT");
            if (!v) return 2;
            // Example: "1200x800" sets w to 1200 and h to 800. "100x100" or "1200" is refused, and
            // both sizes keep the range 200x150 to 8000x8000.
            if (sscanf(v, "%dx%d", &a.w, &a.h) != 2 || a.w < 200 || a.h < 150 || a.w > 8000 || a.h > 8000) {
                fprintf(stderr, "vrim-map: --size %s: expected WIDTHxHEIGHT, from 200x150 to 8000x8000\n", v);
                return 2;
            }
        } else if (!s.empty() && s[0] == '-') {
            fprintf(stderr, "vrim-map %s: unknown option %s\n", a.cmd.c_str(), s.c_str());
            fputs(help, stderr);
            return 2;
        } else if (a.file.empty()) {
            a.file = s;
        } else {
            fprintf(stderr, "vrim-map %s: one file only (%s)\n", a.cmd.c_str(), s.c_str());
            return 2;
        }
    }
    // Every command needs a file. hdf5 and png also need -o, while csv writes to stdout without
    // it.
    if (a.file.empty() || (a.out.empty() && (a.cmd == "hdf5" || a.cmd == "png"))) {
        fputs(help, stderr);
        return 2;
    }
    // info reads the file itself through mapsummary, before load runs, so it can summarise a
    // damaged file that load would refuse.
    if (a.cmd == "info") return cmd_info(a);
    MapBlocks file;
    MapRecordDoc rec;
    bool haveRec = false;
    std::string json;
    if (!load(a, &file, &rec, &haveRec, &json)) return 1;
    // Null when no record was read; the record's raw text goes to hdf5 only in that case too.
    const MapRecordDoc *r = haveRec ? &rec : nullptr;
    if (a.cmd == "csv") return cmd_csv(a, file, r);
    if (a.cmd == "hdf5") return cmd_hdf5(a, file, r, haveRec ? &json : nullptr);
    if (a.cmd == "stats") return cmd_stats(a, file, r);
    // Whatever command is left is png, since commandHelp admits only the five commands.
    return cmd_png(a, file, r, argc, argv);
}
