// The map tool's exports read back equal to the binary file, float for float: the CSV by parsing
// its text, the HDF5 through the library itself; and the tool refuses a damaged file with the
// block and byte offset named.
#include <gtest/gtest.h>
#include <hdf5.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/app_run.h"
#include "formats/mapdata.h"
#include "formats/hdf5/maph5.h"
#include "formats/mapfile.h"
#include "formats/mapquality.h"
#include "formats/maprecord.h"

namespace {

// A map of np positions × n points with values that need every bit of a float.
std::vector<MapBlock> synthetic_map(int np, int n) {
    // Positions run four to a row: block b is requested at x = 10000·(b % 4), y = −5000·(b / 4),
    // so block 5 sits at (10000, −5000); the read-back x differs from the request by −1, 0 or +1
    // as b % 3 is 0, 1 or 2.
    std::vector<MapBlock> v;
    for (int b = 0; b < np; b++) {
        MapBlock mb{};
        mb.hdr.version = 3;
        mb.hdr.index = b + 1;
        mb.hdr.xReq = 10000 * (b % 4);
        mb.hdr.yReq = -5000 * (b / 4);
        mb.hdr.xRead = mb.hdr.xReq + (b % 3) - 1;
        mb.hdr.yRead = mb.hdr.yReq;
        mb.hdr.offRef = 1.25e-13f;
        mb.hdr.offPos = -3.7e-12f * (b + 1);
        mb.hdr.time = 1765000000 + 61 * b;
        for (int i = 0; i < n; i++) {
            MapRecord r;
            r.wl = 4000.0f + 50.0f * i;
            r.refCur = 1.0f / 3.0f * 1e-9f * (i + 1);
            // Nudging the quotient one step toward 1.0 with nextafter changes its last mantissa
            // bit, so an export that rounds the text to fewer digits would fail the bitwise
            // comparisons.
            r.sampleCur = std::nextafter(2.0e-10f * (b + 1) / (i + 7), 1.0f);
            r.refQe = 0.1f + i / 97.0f;
            // Block 2, point 1 is the one point with no sample QE; the CSV's no_qe flag, the HDF5
            // no_qe dataset and the stats count all test against this NaN.
            r.sampleQe = (b == 2 && i == 1) ? NAN : 0.3f * (b + 1) / (float)(i + 3);
            mb.rec.push_back(r);
        }
        // The header length is set only after the records are pushed, from the final count n.
        mb.hdr.length = mapfile_block_length(n);
        v.push_back(mb);
    }
    return v;
}

// NaN matches NaN; every other pair must match bit for bit, so 0.0f and −0.0f count as different.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || memcmp(&a, &b, 4) == 0; }

// mkstemp reserves a unique name, the empty file is closed and removed at once, and the suffix is
// appended so the code under test creates the file with the extension it expects.
std::string temp_path(const char *suffix) {
    char tmpl[] = "/tmp/vrim-mapexport-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd >= 0) close(fd);
    unlink(tmpl);
    return std::string(tmpl) + suffix;
}

// Reads a whole dataset as native floats in row-major order; dims is refilled with the extents on
// each call, so a caller can reuse one vector and check the shape after each read.
std::vector<float> read_f32(hid_t file, const char *name, std::vector<hsize_t> *dims) {
    hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(ds, 0) << name;
    hid_t sp = H5Dget_space(ds);
    int rank = H5Sget_simple_extent_ndims(sp);
    dims->assign((size_t)rank, 0);
    H5Sget_simple_extent_dims(sp, dims->data(), nullptr);
    hsize_t count = 1;
    for (hsize_t d : *dims) count *= d;
    std::vector<float> v(count);
    EXPECT_GE(H5Dread(ds, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0) << name;
    H5Sclose(sp);
    H5Dclose(ds);
    return v;
}

// A fixed-size string attribute is read into a buffer of the type's size; building the result from
// c_str() drops any trailing NUL padding.
std::string units_of(hid_t file, const char *name) {
    hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    hid_t a = H5Aopen(ds, "units", H5P_DEFAULT);
    hid_t t = H5Aget_type(a);
    std::string s(H5Tget_size(t), '\0');
    H5Aread(a, t, s.data());
    H5Tclose(t);
    H5Aclose(a);
    H5Dclose(ds);
    return std::string(s.c_str());
}

}  // namespace

TEST(MapExport, CsvReadsBackFloatForFloat) {
    std::vector<MapBlock> map = synthetic_map(5, 7);
    std::string path = temp_path(".csv");
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    ASSERT_EQ(mapcsv_write(f, map), 0);
    fclose(f);
    std::vector<std::string> lines = app_lines(app_read_text(path));
    // One header line, then one row per point: 5 blocks × 7 points gives 36 lines.
    ASSERT_EQ(lines.size(), 1u + 5 * 7);
    EXPECT_EQ(lines[0], "index,x_requested,y_requested,x_read_back,y_read_back,time,wavelength_nm,"
                        "reference_current_A,sample_current_A,reference_qe,sample_qe,flags");
    size_t row = 1;
    for (const MapBlock &b : map)
        for (const MapRecord &r : b.rec) {
            int idx, xq, yq, xr, yr;
            long long t;
            double wlnm;
            char rc[40], sc[40], rq[40], sq[40];
            // The four current and QE columns are taken as raw text up to the next comma and
            // parsed with strtof, so the check sees exactly the digits written; the wavelength is
            // read as a double.
            ASSERT_EQ(sscanf(lines[row].c_str(), "%d,%d,%d,%d,%d,%lld,%lf,%39[^,],%39[^,],%39[^,],%39[^,]", &idx, &xq,
                             &yq, &xr, &yr, &t, &wlnm, rc, sc, rq, sq), 11)
                << lines[row];
            // The last column flags a point without a measured QE.
            bool flagged = lines[row].size() >= 6 && lines[row].compare(lines[row].size() - 6, 6, ",no_qe") == 0;
            EXPECT_EQ(flagged, !maprecord_has_qe(r)) << lines[row];
            EXPECT_EQ(idx, b.hdr.index);
            EXPECT_EQ(xq, b.hdr.xReq);
            EXPECT_EQ(yq, b.hdr.yReq);
            EXPECT_EQ(xr, b.hdr.xRead);
            EXPECT_EQ(yr, b.hdr.yRead);
            EXPECT_EQ(t, b.hdr.time);
            // The CSV gives wavelength in nm and the record stores ten times that: point 3 is 4150
            // in the record and 415.0 in the file.
            EXPECT_EQ((float)(wlnm * 10.0), r.wl);
            EXPECT_TRUE(same_float(strtof(rc, nullptr), r.refCur)) << rc;
            EXPECT_TRUE(same_float(strtof(sc, nullptr), r.sampleCur)) << sc;
            EXPECT_TRUE(same_float(strtof(rq, nullptr), r.refQe)) << rq;
            EXPECT_TRUE(same_float(strtof(sq, nullptr), r.sampleQe)) << sq;
            row++;
        }
    unlink(path.c_str());
}

TEST(MapExport, Hdf5ReadsBackWithUnitsAndRecord) {
    std::vector<MapBlock> map = synthetic_map(6, 9);
    // Block 4 keeps 8 of 9 points; the sample datasets stay 6 × 9, sized by the longest block.
    map[4].rec.pop_back();  // a shorter block leaves NaN at the end of its row
    MapRecordDoc rec;
    rec.version = "test";
    rec.state = "finished";
    rec.settings = {{"DARK_WAIT", 0.5}, {"POINT_WAIT", 2}};
    rec.refTable = "refqe.txt";
    rec.refPoints = 9;
    MapRecordBlock rb;
    rb.index = 3;
    rb.faults = 2;
    rb.faultText = {"monochromator did not answer", "electrometer reading is not a number"};
    rec.blocks.push_back(rb);
    std::string json = maprecord_encode(rec);
    std::string path = temp_path(".h5");
    std::string err;
    ASSERT_EQ(maph5_write(path.c_str(), map, &rec, &json, &err), 0) << err;

    // The file is reopened through the HDF5 library rather than the writer's code, so the
    // read-back tests the file itself.
    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    std::vector<hsize_t> dims;
    // Per-point sample datasets are [block][point] row-major, so point i of block b is at b·9 + i.
    std::vector<float> qe = read_f32(file, "sample_qe", &dims);
    ASSERT_EQ(dims, (std::vector<hsize_t>{6, 9}));
    std::vector<float> cur = read_f32(file, "sample_current_A", &dims);
    // The reference datasets are one row of 9, compared below with block 0's records.
    std::vector<float> rqe = read_f32(file, "reference_qe", &dims);
    ASSERT_EQ(dims, (std::vector<hsize_t>{9}));
    std::vector<float> rcur = read_f32(file, "reference_current_A", &dims);
    // dark_offset_A holds one value per block, the block header's offPos.
    std::vector<float> off = read_f32(file, "dark_offset_A", &dims);
    for (size_t b = 0; b < map.size(); b++) {
        for (size_t i = 0; i < 9; i++) {
            if (i >= map[b].rec.size()) {
                EXPECT_TRUE(std::isnan(qe[b * 9 + i]));
                continue;
            }
            EXPECT_TRUE(same_float(qe[b * 9 + i], map[b].rec[i].sampleQe)) << b << " " << i;
            EXPECT_TRUE(same_float(cur[b * 9 + i], map[b].rec[i].sampleCur)) << b << " " << i;
        }
        EXPECT_TRUE(same_float(off[b], map[b].hdr.offPos));
    }
    for (size_t i = 0; i < 9; i++) {
        EXPECT_TRUE(same_float(rqe[i], map[0].rec[i].refQe));
        EXPECT_TRUE(same_float(rcur[i], map[0].rec[i].refCur));
    }
    // Positions and times as integers, wavelengths in nm.
    hid_t ds = H5Dopen2(file, "position_read_back", H5P_DEFAULT);
    // position_read_back is 6 blocks × (x, y) as int32, so block 5's pair starts at 2·5.
    std::vector<int32_t> rb2(12);
    H5Dread(ds, H5T_NATIVE_INT32, H5S_ALL, H5S_ALL, H5P_DEFAULT, rb2.data());
    H5Dclose(ds);
    EXPECT_EQ(rb2[2 * 5], map[5].hdr.xRead);
    EXPECT_EQ(rb2[2 * 5 + 1], map[5].hdr.yRead);
    ds = H5Dopen2(file, "wavelength_nm", H5P_DEFAULT);
    std::vector<double> wl(9);
    H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, wl.data());
    H5Dclose(ds);
    // Point 3 is 4000 + 50·3 = 4150 in the record, written as 415.0 nm.
    EXPECT_DOUBLE_EQ(wl[3], 415.0);
    EXPECT_EQ(units_of(file, "sample_current_A"), "A");
    EXPECT_EQ(units_of(file, "position_requested"), "microsteps");
    EXPECT_EQ(units_of(file, "wavelength_nm"), "nm");
    // The record's faults land on the block of position index 3 (the third block).
    hid_t a = H5Aopen(file, "faults", H5P_DEFAULT);
    std::vector<int32_t> faults(6);
    H5Aread(a, H5T_NATIVE_INT32, faults.data());
    H5Aclose(a);
    EXPECT_EQ(faults, (std::vector<int32_t>{0, 0, 2, 0, 0, 0}));
    a = H5Aopen(file, "settings.DARK_WAIT", H5P_DEFAULT);
    double dw = 0;
    H5Aread(a, H5T_NATIVE_DOUBLE, &dw);
    H5Aclose(a);
    EXPECT_EQ(dw, 0.5);
    H5Fclose(file);
    unlink(path.c_str());
}

// The tool on a cut file: exit 1, the block and byte offset named, nothing written.
// The map tool is built with the panel layer; a build without it has no tool to run.
#define REQUIRE_TOOL()                                                         \
    if (access((app_bin_dir() + "/vrim-map").c_str(), X_OK) != 0) GTEST_SKIP() << "no vrim-map in this build"

// Three encoded 4-point blocks are joined and the last 10 bytes cut off, so only the third block
// is incomplete; the expected byte offset follows from the length mapfile_encode_block gives two
// whole blocks.
TEST(MapExport, ToolRefusesDamagedFile) {
    REQUIRE_TOOL();
    std::vector<MapBlock> map = synthetic_map(3, 4);
    std::vector<unsigned char> bytes, one;
    for (const MapBlock &b : map) {
        mapfile_encode_block(b.hdr, b.rec.data(), (int)b.rec.size(), &one);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    bytes.resize(bytes.size() - 10);
    std::string dat = temp_path(".dat"), out = temp_path(".csv");
    app_write_text(dat, std::string(bytes.begin(), bytes.end()));
    // stderr is merged into the pipe so the error message can be searched in the captured text.
    std::string cmd = app_bin_dir() + "/vrim-map csv " + dat + " -o " + out + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512] = {0};
    std::string text;
    while (fgets(buf, sizeof buf, p)) text += buf;
    int st = pclose(p);
    EXPECT_EQ(WEXITSTATUS(st), 1) << text;
    EXPECT_NE(text.find("block 3 at byte 240"), std::string::npos) << text;
    // Refusing the input must leave no output file behind.
    EXPECT_NE(access(out.c_str(), F_OK), 0);
    unlink(dat.c_str());
}

// The tool's commands end to end on a whole file: stats at the nearest wavelength, the picture,
// the CSV on standard output, help, and a wrong option.
TEST(MapExport, ToolCommands) {
    REQUIRE_TOOL();
    std::vector<MapBlock> map = synthetic_map(4, 3);  // wavelengths 400.0, 405.0, 410.0 nm
    std::vector<unsigned char> bytes, one;
    for (const MapBlock &b : map) {
        mapfile_encode_block(b.hdr, b.rec.data(), (int)b.rec.size(), &one);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    std::string dat = temp_path(".dat"), png = temp_path(".png");
    app_write_text(dat, std::string(bytes.begin(), bytes.end()));
    // Runs the tool with stderr merged; the status is the exit code, or −1 when popen fails.
    auto tool = [&](const std::string &args, int *status) {
        FILE *p = popen((app_bin_dir() + "/vrim-map " + args + " 2>&1").c_str(), "r");
        std::string text;
        char buf[512];
        while (p && fgets(buf, sizeof buf, p)) text += buf;
        *status = p ? WEXITSTATUS(pclose(p)) : -1;
        return text;
    };
    int st;
    // 404 nm lies between the points at 400 and 405 nm and is nearer to 405, so the report must
    // name 405.0 nm.
    std::string out = tool("stats " + dat + " --wavelength 404", &st);
    EXPECT_EQ(st, 0) << out;
    EXPECT_NE(out.find("wavelength: 405.0 nm"), std::string::npos) << out;
    // Sample QE at point 1: 0.3 (b + 1) / 4 for b = 0, 1, 3 (block 2 is NaN there): 0.075, 0.15, 0.3.
    EXPECT_NE(out.find("with a value: 3"), std::string::npos) << out;
    EXPECT_NE(out.find("mean: 0.175"), std::string::npos) << out;
    // (0.3 − 0.075) / 0.175 = 1.2857, shown as 128.57 %.
    EXPECT_NE(out.find("(max-min)/mean: 128.57 %"), std::string::npos) << out;
    out = tool("png " + dat + " --wavelength 400 -o " + png, &st);
    EXPECT_EQ(st, 0) << out;
    // More than 1000 bytes is taken as the sign that a picture was written, not an empty file.
    EXPECT_GT(app_read_text(png).size(), 1000u);
    out = tool("csv " + dat, &st);
    EXPECT_EQ(st, 0);
    // With no -o the CSV goes to standard output; 1 header + 4 × 3 rows, with nothing else in the
    // merged stream.
    EXPECT_EQ(app_lines(out).size(), 1u + 4 * 3);
    out = tool("hdf5 --help", &st);
    EXPECT_EQ(st, 0);
    EXPECT_NE(out.find("position_read_back"), std::string::npos);
    tool("png " + dat + " --colour red -o " + png, &st);
    // An unknown option gives exit code 2, unlike the 1 for a damaged file.
    EXPECT_EQ(st, 2);
    unlink(dat.c_str());
    unlink(png.c_str());
}

namespace {
// Reads any dataset as a flat array of doubles; a negative point count from the library gives an
// empty vector.
std::vector<double> read_f64(hid_t file, const char *name) {
    std::vector<hsize_t> dims;
    hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(ds, 0) << name;
    hid_t sp = H5Dget_space(ds);
    hssize_t count = H5Sget_simple_extent_npoints(sp);
    std::vector<double> v(count > 0 ? (size_t)count : 0);
    EXPECT_GE(H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0) << name;
    H5Sclose(sp);
    H5Dclose(ds);
    return v;
}

// Like read_f32 but as bytes, for the 0/1 flag datasets; dims is refilled with the shape.
std::vector<uint8_t> read_u8(hid_t file, const char *name, std::vector<hsize_t> *dims) {
    hid_t ds = H5Dopen2(file, name, H5P_DEFAULT);
    EXPECT_GE(ds, 0) << name;
    hid_t sp = H5Dget_space(ds);
    dims->assign((size_t)H5Sget_simple_extent_ndims(sp), 0);
    H5Sget_simple_extent_dims(sp, dims->data(), nullptr);
    std::vector<uint8_t> v((size_t)H5Sget_simple_extent_npoints(sp));
    EXPECT_GE(H5Dread(ds, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, v.data()), 0) << name;
    H5Sclose(sp);
    H5Dclose(ds);
    return v;
}

// Doubles compare by value here, so unlike same_float a 0.0 matches −0.0.
bool same_double(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
}  // namespace

// The flags say what the numbers do not: a point without reference light keeps the file's QE 0
// and a point without a sample QE its NaN, both flagged; an axis not read back is flagged while
// position_read_back keeps the requested value. The spreads' datasets and the drift checks read
// back value for value.
TEST(MapExport, Hdf5FlagsAndSpreadsReadBack) {
    const int np = 3, n = 4;
    std::vector<MapBlock> map = synthetic_map(np, n);
    // A reference current of 0 makes this point's QE undefined, whatever the QE field holds.
    map[1].rec[2].refCur = 0;  // no reference light there
    map[1].rec[2].sampleQe = 0;
    MapRecordDoc rec;
    for (int b = 0; b < np; b++) {
        MapRecordBlock rb;
        rb.index = b + 1;
        // Block 1's y axis is not read back, so row 1 of read_back_unknown is {0, 1}, flat index
        // 3.
        if (b == 1) rb.readBackKnown = {true, false};
        rec.blocks.push_back(rb);
    }
    // Each drift check is {time, position after which it was made, ratio}.
    rec.drift = {{1765000100.0, 2, 0.99}, {1765000200.0, 3, 0.97}};
    MapSpreads sp;
    for (int b = 0; b < np; b++) {
        MapSpreadBlock s;
        s.index = b + 1;
        s.offRefSd = 1e-14f;
        s.offPosSd = 2e-14f;
        // Each spread record is {reference spread, sample spread, time}: the reference spread
        // depends only on the point, the sample spread only on the block, and the time rises by
        // 100 s per block and 1 s per point.
        for (int i = 0; i < n; i++) s.rec.push_back({1e-12f * (i + 1), 3e-13f * (b + 1), 1765000000.0 + 100 * b + i});
        sp.blocks.push_back(s);
    }
    // With no reference-uncertainty table given, q holds one row of quality values per block,
    // indexed [block][point] like the datasets.
    auto q = mapquality_compute(map, &sp, rec.drift, nullptr);
    std::string path = temp_path(".h5"), err;
    ASSERT_EQ(maph5_write(path.c_str(), map, &rec, nullptr, &q, &err), 0) << err;

    hid_t file = H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    ASSERT_GE(file, 0);
    std::vector<hsize_t> dims;
    std::vector<uint8_t> noQe = read_u8(file, "no_qe", &dims);
    ASSERT_EQ(dims, (std::vector<hsize_t>{np, n}));
    for (int b = 0; b < np; b++)
        for (int i = 0; i < n; i++)
            EXPECT_EQ(noQe[(size_t)(b * n + i)], (b == 1 && i == 2) || (b == 2 && i == 1) ? 1 : 0) << b << " " << i;
    std::vector<float> qe = read_f32(file, "sample_qe", &dims);
    EXPECT_EQ(qe[1 * n + 2], 0.0f) << "the stored 0 stays; the flag says it is none";
    std::vector<uint8_t> ru = read_u8(file, "read_back_unknown", &dims);
    ASSERT_EQ(dims, (std::vector<hsize_t>{np, 2}));
    EXPECT_EQ(ru, (std::vector<uint8_t>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(units_of(file, "no_qe"), "1");
    {
        hid_t ds = H5Dopen2(file, "read_back_unknown", H5P_DEFAULT);
        // The flag dataset must carry a description attribute, whatever its text.
        EXPECT_GT(H5Aexists(ds, "description"), 0);
        H5Dclose(ds);
    }

    // A name and a pointer to member pair each per-point dataset with its MapQualityRow field, so
    // one loop checks all four.
    const struct {
        const char *name;
        double MapQualityRow::*field;
    } perPoint[] = {{"sample_current_sd_A", &MapQualityRow::sampleSd},
                    {"sample_qe_u_stat", &MapQualityRow::uStat},
                    {"sample_qe_u_ref", &MapQualityRow::uRef},
                    {"sample_qe_drift_corrected", &MapQualityRow::corrected}};
    for (const auto &d : perPoint) {
        std::vector<double> v = read_f64(file, d.name);
        ASSERT_EQ(v.size(), (size_t)(np * n)) << d.name;
        for (int b = 0; b < np; b++)
            for (int i = 0; i < n; i++)
                EXPECT_TRUE(same_double(v[(size_t)(b * n + i)], q[(size_t)b][(size_t)i].*d.field))
                    << d.name << " " << b << " " << i;
    }
    // Something to compare: spreads and corrections exist where the QE does.
    EXPECT_TRUE(std::isfinite(q[0][0].uStat));
    EXPECT_TRUE(std::isfinite(q[2][3].corrected));
    std::vector<double> refSd = read_f64(file, "reference_current_sd_A");
    ASSERT_EQ(refSd.size(), (size_t)n);
    // The reference spreads are one row per point; they must equal block 0's values.
    for (int i = 0; i < n; i++) EXPECT_EQ(refSd[(size_t)i], (double)sp.blocks[0].rec[(size_t)i].refSd);
    EXPECT_EQ(read_f64(file, "drift_time"), (std::vector<double>{1765000100.0, 1765000200.0}));
    EXPECT_EQ(read_f64(file, "drift_ratio"), (std::vector<double>{0.99, 0.97}));
    EXPECT_EQ(units_of(file, "sample_current_sd_A"), "A");
    H5Fclose(file);
    remove(path.c_str());
}
