// Who measured what, on the simulated station through the scripted operator: the sample, operator
// and notes typed into the panel reach the records of a map scan and of a uniformity map, the
// HDF5 export's attributes and the log's scan lines, and are on the panel again after a restart.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "support/app_run.h"
#include "support/session.h"
#include "formats/maprecord.h"

namespace {

const char kSample[] = "MCP-17 \xc4\x8d";  // a non-ASCII character stays one UTF-8 character
const char kOperator[] = "Ana";
const char kNotes[] = "after cleaning, \"bias\" 2 V";

std::string string_attr(hid_t file, const char *name) {
    hid_t a = H5Aopen(file, name, H5P_DEFAULT);
    if (a < 0) return "<none>";
    hid_t t = H5Aget_type(a);
    std::string s(H5Tget_size(t), '\0');
    H5Aread(a, t, s.data());
    H5Tclose(t);
    H5Aclose(a);
    return s.c_str();
}

int run_tool(const std::string &args, std::string *out) {
    FILE *p = popen((app_bin_dir() + "/vrim-map " + args + " 2>&1").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) *out += buf;
    return p ? WEXITSTATUS(pclose(p)) : -1;
}

}  // namespace

TEST(WhoWhatApp, FieldsReachRecordsExportAndLogAndSurviveRestart) {
    AppRun r = session_run(
        std::string("idle\ndump-controls empty.txt\n") + kSessionTable + "set SAMPLE_ID   " + kSample +
        "  \nset OPERATOR_NAME " + kOperator + "\nset NOTES " + kNotes +
        "\npress REFERENCE_SCAN\nidle\nfile map.dat\npress MAP_SCAN\nidle\n"
        "set UMAP_X_FROM 190000\nset UMAP_X_TO 200000\nset UMAP_X_STEP 10000\n"
        "set UMAP_Y_FROM 160000\nset UMAP_Y_TO 160000\nset UMAP_Y_STEP 1000\nset UMAP_WAVELENGTHS 6500\n"
        "file u.dat\npress UMAP_SCAN\nidle\nquit\n");
    ASSERT_FALSE(r.timedOut) << r.out;
    // A first run has no settings file: the fields start empty.
    auto empty = app_controls(r.dir + "/empty.txt");
    EXPECT_EQ(empty["SAMPLE_ID"], "");
    EXPECT_EQ(empty["OPERATOR_NAME"], "");

    // Blanks around the typed sample are no part of it.
    for (const char *map : {"map.dat", "u.dat"}) {
        MapRecordDoc rec = session_record(r.dir, map);
        EXPECT_EQ(rec.state, "finished") << map;
        EXPECT_EQ(rec.sampleId, kSample) << map;
        EXPECT_EQ(rec.operatorName, kOperator) << map;
        EXPECT_EQ(rec.notes, kNotes) << map;
    }
    auto log = session_log_texts(r.dir);
    const std::string who = std::string("; sample \"") + kSample + "\", operator \"" + kOperator + "\", notes \"" +
                            kNotes + "\"";
    EXPECT_TRUE(session_any_with(log, "Map scan started: ", who)) << app_read_text(r.dir + "/vrim.log");
    EXPECT_TRUE(session_any_with(log, "Uniformity map started: ", who));
    EXPECT_TRUE(session_any_with(log, "Reference scan started: ", who));

    // The HDF5 export carries them as attributes of the file.
    if (access((app_bin_dir() + "/vrim-map").c_str(), X_OK) == 0) {
        std::string out;
        ASSERT_EQ(run_tool("hdf5 " + r.dir + "/map.dat -o " + r.dir + "/map.h5", &out), 0) << out;
        hid_t f = H5Fopen((r.dir + "/map.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        EXPECT_EQ(string_attr(f, "sample_id"), kSample);
        EXPECT_EQ(string_attr(f, "operator"), kOperator);
        EXPECT_EQ(string_attr(f, "notes"), kNotes);
        H5Fclose(f);
    }

    // The next program run in the same folder shows them again; a changed field is kept too.
    AppRunOptions o = session_options();
    o.dir = r.dir;
    AppRun again = session_run("idle\ndump-controls kept.txt\nset NOTES second run\nidle\nquit\n", o);
    ASSERT_FALSE(again.timedOut) << again.out;
    auto kept = app_controls(r.dir + "/kept.txt");
    EXPECT_EQ(kept["SAMPLE_ID"], kSample);
    EXPECT_EQ(kept["OPERATOR_NAME"], kOperator);
    EXPECT_EQ(kept["NOTES"], kNotes);
    std::string settings = app_read_text(r.dir + "/vrim-settings.json");
    EXPECT_NE(settings.find("second run"), std::string::npos) << settings;
    EXPECT_NE(settings.find("\"operator\": \"Ana\""), std::string::npos) << settings;
}
