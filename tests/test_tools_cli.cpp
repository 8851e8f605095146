// The tools as an operator meets them: --help and --version everywhere, wavelengths in nm with
// the panel's tenths refused, the self-test naming the instrument that did not answer under each
// rehearsed fault, the map summary's faults per block; and the names typed into save dialogs.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>
#include <string>
#include <sys/wait.h>

#include "formats/mapfile.h"
#include "formats/mapsummary.h"
#include "platform/panel/filenames.h"
#include "platform/panel/userint.h"
#include "support/app_run.h"

namespace {

struct Ran {
    int status = -1;
    std::string out;  // stdout and stderr together
};

// Runs a tool of the build's bin folder with the given environment words before it.
Ran tool(const std::string &env, const std::string &args) {
    std::string cmd = "env " + env + " " + app_bin_dir() + "/" + args + " 2>&1";
    Ran r;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool has(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST(ToolsCli, EveryToolAnswersHelpAndVersion) {
    for (const char *name : {"vrim-check", "vrim-map", "vrim-mapinfo", "vrim-stage"}) {
        Ran h = tool("", std::string(name) + " --help");
        EXPECT_EQ(h.status, 0) << name << ": " << h.out;
        EXPECT_TRUE(has(h.out, "usage: " + std::string(name))) << h.out;
        Ran v = tool("", std::string(name) + " --version");
        EXPECT_EQ(v.status, 0) << name;
        EXPECT_EQ(v.out, std::string(name) + " " + VRIM_VERSION + "\n");
    }
    // The summary tool took "--help" for a file name once.
    EXPECT_FALSE(has(tool("", "vrim-mapinfo --help").out, "cannot open"));
    EXPECT_EQ(tool("", "vrim-mapinfo --bogus map.dat").status, 2);
}

TEST(ToolsCli, WavelengthsAreNanometresAndTenthsAreRefused) {
    // Refused before the file is read: the panel's 5000 (tenths) would silently become 900 nm.
    Ran r = tool("", "vrim-map stats no-such-map.dat --wavelength 5000");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(has(r.out, "tenths of a nanometre")) << r.out;
    EXPECT_TRUE(has(r.out, "--wavelength 500.0")) << r.out;
    EXPECT_EQ(tool("", "vrim-map png no-such-map.dat --wavelength 6500 -o x.png").status, 2);
    // 2000 nm is still a wavelength; the missing file is then what fails.
    r = tool("", "vrim-map stats no-such-map.dat --wavelength 2000");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(tool("", "vrim-map stats no-such-map.dat --wavelength -5").status, 2);
    EXPECT_TRUE(has(tool("", "vrim-map --help").out, "nanometres"));
}

// A 5 × 5 map with a dim rim (cells the detector only partly covers): the figures of the whole
// map and, as the panel gives them, without the 16 edge cells; currents in the panel's units.
TEST(ToolsCli, MapStatsGiveThePanelsFiguresWithoutTheEdgeCells) {
    std::string dir = testing::TempDir() + "vrim-stats";
    std::filesystem::create_directories(dir);
    std::string path = dir + "/rim.dat";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::vector<unsigned char> bytes;
    int k = 1;
    for (int j = 0; j < 5; j++)
        for (int i = 0; i < 5; i++) {
            MapHeader h{};
            h.version = 3;
            h.index = k++;
            h.xReq = h.xRead = 2000 * i;
            h.yReq = h.yRead = 1000 * j;
            h.time = 1700000000;
            bool rim = i == 0 || j == 0 || i == 4 || j == 4;
            MapRecord r{6500.0f, 1e-9f, 0, 0.9f, rim ? 0.3f : 0.8f + 0.01f * i};
            r.sampleCur = r.sampleQe * 1e-9f;
            mapfile_encode_block(h, &r, 1, &bytes);
            fwrite(bytes.data(), 1, bytes.size(), f);
        }
    fclose(f);
    Ran qe = tool("QT_QPA_PLATFORM=offscreen", "vrim-map stats " + path + " --wavelength 650");
    EXPECT_EQ(qe.status, 0) << qe.out;
    EXPECT_TRUE(has(qe.out, "with signal: 25 ")) << qe.out;
    EXPECT_TRUE(has(qe.out, "(max-min)/mean: 108.78 %\n")) << qe.out;
    EXPECT_TRUE(has(qe.out, "without the 16 edge cells: 9 positions\n  mean: 0.82\n")) << qe.out;
    EXPECT_TRUE(has(qe.out, "  (max-min)/mean: 2.44 %\n")) << qe.out;
    Ran cur = tool("QT_QPA_PLATFORM=offscreen", "vrim-map stats " + path + " --wavelength 650 --quantity current");
    EXPECT_TRUE(has(cur.out, "  mean: 820.0 pA\n")) << cur.out;
    std::filesystem::remove_all(dir);
}

// Under each rehearsed fault of one instrument the check fails and names that instrument only.
TEST(ToolsCli, CheckNamesTheInstrumentThatDidNotAnswer) {
    const std::string base = "-u VRIM_COM4 -u VRIM_COM5 VRIM_STATION=sim VRIM_TIME_SCALE=0.02";
    Ran ok = tool(base, "vrim-check");
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_TRUE(has(ok.out, "all instruments answered")) << ok.out;
    for (const char *kind : {"noreply", "garbled", "cut", "error", "unplugged"}) {
        Ran e = tool(base + " VRIM_STATION_FAULTS=electrometer:" + kind, "vrim-check");
        EXPECT_EQ(e.status, 1) << kind << "\n" << e.out;
        EXPECT_TRUE(has(e.out, "FAILED")) << kind;
        EXPECT_TRUE(has(e.out, "no valid reply from the electrometer")) << kind << "\n" << e.out;
        EXPECT_FALSE(has(e.out, "from the monochromator")) << kind << "\n" << e.out;
        EXPECT_FALSE(has(e.out, "all instruments answered")) << kind;

        Ran m = tool(base + " VRIM_STATION_FAULTS=mono:" + kind, "vrim-check");
        EXPECT_EQ(m.status, 1) << kind << "\n" << m.out;
        EXPECT_TRUE(has(m.out, "no valid reply from the monochromator")) << kind << "\n" << m.out;
        EXPECT_FALSE(has(m.out, "and the electrometer")) << kind << "\n" << m.out;
    }
    // Late answers: the electrometer's come inside its read time-out and count; the
    // monochromator's come after the next question was asked, and were once shown as its
    // wavelength (the grating's late answer read as "1.0 nm").
    Ran e = tool(base + " VRIM_STATION_FAULTS=electrometer:slow", "vrim-check");
    EXPECT_EQ(e.status, 0) << e.out;
    EXPECT_TRUE(has(e.out, "all instruments answered")) << e.out;
    Ran m = tool(base + " VRIM_STATION_FAULTS=mono:slow", "vrim-check");
    EXPECT_EQ(m.status, 1) << m.out;
    EXPECT_TRUE(has(m.out, "no valid reply from the monochromator")) << m.out;
    EXPECT_FALSE(has(m.out, "tenths of a nanometre (")) << m.out;
}

// A block whose instrument failed at every reading lists one line and a count, unless every text
// is asked for.
TEST(ToolsCli, MapSummaryGivesEachBlocksFaultsAsCountAndFirstText) {
    MapSummary s;
    s.path = "m.dat";
    s.file.stop = MAPREAD_END;
    MapBlock b{};
    b.hdr.version = 3;
    b.rec.resize(1);
    s.file.blocks = {b, b};
    s.file.fileBytes = s.file.wholeBytes = 200;
    s.recordPath = "m.dat.json";
    s.recordPresent = s.recordRead = true;
    MapRecordBlock quiet, storm;
    quiet.index = 1;
    storm.index = 2;
    storm.faults = 65;
    for (int i = 0; i < 65; i++) storm.faultText.push_back("electrometer: reading: no answer #" + std::to_string(i));
    s.record.blocks = {quiet, storm};
    std::string shortText = mapsummary_text(s, false, false);
    EXPECT_TRUE(has(shortText, "  block 2: 65 faults\n    first: electrometer: reading: no answer #0 (64 more; --faults lists them)\n"))
        << shortText;
    EXPECT_FALSE(has(shortText, "#1\n"));
    EXPECT_EQ(mapsummary_text(s, false), shortText);
    std::string all = mapsummary_text(s, false, true);
    EXPECT_TRUE(has(all, "    electrometer: reading: no answer #64\n")) << all;
    EXPECT_FALSE(has(all, "more; --faults"));
}

TEST(SaveDialogNames, ABareNameTakesTheDialogsExtension) {
    EXPECT_EQ(ui_with_default_extension("/tmp/x/map1", "*.dat", VAL_SAVE_BUTTON), "/tmp/x/map1.dat");
    EXPECT_EQ(ui_with_default_extension("notes", "*.txt", VAL_SAVE_BUTTON), "notes.txt");
    EXPECT_EQ(ui_with_default_extension("/tmp/run.d/pic", "*.png", VAL_SAVE_BUTTON), "/tmp/run.d/pic.png");
    // Left alone: a name with an extension, an existing file, an open dialog, a spec of many kinds.
    EXPECT_EQ(ui_with_default_extension("map1.v2", "*.dat", VAL_SAVE_BUTTON), "map1.v2");
    EXPECT_EQ(ui_with_default_extension("/dev/null", "*.dat", VAL_SAVE_BUTTON), "/dev/null");
    EXPECT_EQ(ui_with_default_extension("map1", "*.dat", VAL_SELECT_BUTTON), "map1");
    EXPECT_EQ(ui_with_default_extension("map1", "*.dat;*.bin", VAL_SAVE_BUTTON), "map1");
    EXPECT_EQ(ui_with_default_extension("map1", "*", VAL_SAVE_BUTTON), "map1");
    EXPECT_EQ(ui_with_default_extension("dir/", "*.dat", VAL_SAVE_BUTTON), "dir/");
    // A dialog opened with a name chosen (Re-measure offers "map1-2.dat"): a name typed over it
    // takes the offered name's kind, or the type list's.
    EXPECT_EQ(ui_with_default_extension("/tmp/x/map3", "map1-2.dat", VAL_SAVE_BUTTON, "*.dat"), "/tmp/x/map3.dat");
    EXPECT_EQ(ui_with_default_extension("map3", "map1-2.dat", VAL_SAVE_BUTTON), "map3.dat");
    EXPECT_EQ(ui_with_default_extension("map3", "notes", VAL_SAVE_BUTTON, "*.txt"), "map3.txt");
    EXPECT_EQ(ui_with_default_extension("map3", "map1-2.dat", VAL_SAVE_BUTTON, "*.dat;*.bin"), "map3.dat");
    EXPECT_EQ(ui_with_default_extension("map3", "run.d/notes", VAL_SAVE_BUTTON), "map3");
    EXPECT_EQ(ui_with_default_extension("map3", "map1-2.dat", VAL_LOAD_BUTTON, "*.dat"), "map3");
}
