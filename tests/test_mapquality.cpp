// Spreads beside a map file, the QE's uncertainty and the drift correction: the spreads file's
// blocks and how Resume checks them, the formulas, and the CSV export's extra columns.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "formats/mapquality.h"
#include "formats/mapspread.h"
#include "formats/qeuncertainty.h"

namespace {
MapSpreadBlock spread_block(int index, int n, double t0) {
    MapSpreadBlock b;
    b.index = index;
    b.offRefSd = 1e-14f;
    b.offPosSd = 2e-14f;
    for (int i = 0; i < n; i++) b.rec.push_back({1e-13f * (i + 1), 2e-13f * (i + 1), t0 + i});
    return b;
}

std::vector<unsigned char> file_of(const std::vector<MapSpreadBlock> &blocks) {
    std::vector<unsigned char> all, one;
    for (const auto &b : blocks) {
        mapspread_encode(b, &one);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

MapBlock map_block(int index, int n, float qe) {
    MapBlock b{};
    b.hdr.version = 3;
    b.hdr.index = index;
    for (int i = 0; i < n; i++) b.rec.push_back({4000.0f + 500 * i, 1e-9f * (i == 1 ? 2 : 1), 1e-9f, 0.4f, qe});
    return b;
}
}  // namespace

// Blocks read back bit for bit (not-a-number spreads too); a cut or foreign block stops the read.
TEST(MapSpread, RoundTripCutAndForeign) {
    std::vector<MapSpreadBlock> in = {spread_block(1, 3, 1000.25), spread_block(2, 3, 2000.5)};
    in[1].rec[2].sampleSd = NAN;
    std::vector<unsigned char> data = file_of(in);
    ASSERT_EQ(data.size(), 2 * mapspread_block_bytes(3));
    MapSpreads sp;
    ASSERT_EQ(mapspread_read(data.data(), data.size(), &sp), 2);
    EXPECT_EQ(sp.blocks[1].index, 2);
    EXPECT_EQ(sp.blocks[0].rec[1].time, 1001.25);
    EXPECT_EQ(sp.blocks[0].rec[2].sampleSd, 6e-13f);
    EXPECT_TRUE(std::isnan(sp.blocks[1].rec[2].sampleSd));
    EXPECT_EQ(sp.wholeBytes, data.size());

    MapSpreads cut;
    EXPECT_EQ(mapspread_read(data.data(), data.size() - 5, &cut), 1);
    EXPECT_FALSE(cut.bad);
    EXPECT_EQ(cut.wholeBytes, mapspread_block_bytes(3));

    std::vector<unsigned char> foreign = data;
    foreign[mapspread_block_bytes(3) + 4] ^= 0x40;  // second block's length
    MapSpreads f;
    EXPECT_EQ(mapspread_read(foreign.data(), foreign.size(), &f), 1);
    EXPECT_TRUE(f.bad);
}

// Resume keeps the spreads of the map file's whole blocks, writes one lost at the end or all of a
// map from before spreads as unknown, and refuses spreads of another map.
TEST(MapSpread, ResumeCheck) {
    MapSpreads sp;
    std::vector<unsigned char> data = file_of({spread_block(1, 3, 0), spread_block(2, 3, 0), spread_block(3, 3, 0)});
    mapspread_read(data.data(), data.size(), &sp);
    size_t keep = 0;
    int missing = -1;
    std::string why;
    EXPECT_TRUE(mapspread_resume_check(sp, {1, 2, 3}, 3, &keep, &missing, &why));
    EXPECT_EQ(keep, 3 * mapspread_block_bytes(3));
    EXPECT_EQ(missing, 0);
    EXPECT_TRUE(mapspread_resume_check(sp, {1, 2}, 3, &keep, &missing, &why));  // its map block was cut off
    EXPECT_EQ(keep, 2 * mapspread_block_bytes(3));
    EXPECT_TRUE(mapspread_resume_check(sp, {1, 2, 3, 4}, 3, &keep, &missing, &why));
    EXPECT_EQ(missing, 1);
    EXPECT_FALSE(mapspread_resume_check(sp, {1, 2, 3, 4, 5}, 3, &keep, &missing, &why));
    EXPECT_FALSE(mapspread_resume_check(sp, {1, 5, 3}, 3, &keep, &missing, &why));
    EXPECT_FALSE(mapspread_resume_check(sp, {1, 2, 3}, 4, &keep, &missing, &why));
    EXPECT_FALSE(why.empty());
    MapSpreads none;
    EXPECT_TRUE(mapspread_resume_check(none, {1, 2}, 3, &keep, &missing, &why));
    EXPECT_EQ(keep, 0u);
    EXPECT_EQ(missing, 2);
}

TEST(QeUncertainty, Formulas) {
    EXPECT_DOUBLE_EQ(current_u(3.0, 3, 10.0, 10), std::sqrt(3.0 + 10.0));
    // 1 % of the sample current and 2 % of the reference's: sqrt(5) % of the QE.
    EXPECT_NEAR(qe_u_stat(0.5, 1e-9, 1e-11, 2e-9, 4e-11), 0.5 * std::sqrt(5.0) / 100, 1e-12);
    EXPECT_EQ(qe_u_stat(0.0, 1e-9, 1e-11, 0.0, 0.0), 0.0);
    EXPECT_TRUE(std::isnan(qe_u_stat(0.5, 1e-9, NAN, 2e-9, 4e-11)));
    EXPECT_NEAR(qe_u_ref(0.5, 0.4, 0.004), 0.005, 1e-15);
    EXPECT_EQ(median_finite({3, NAN, 1, 2}), 2);
    EXPECT_EQ(median_finite({4, 1, 2, 3}), 2.5);
    EXPECT_TRUE(std::isnan(median_finite({NAN})));
}

// The factor is 1 at the start, interpolated between checks, held after the last.
TEST(QeUncertainty, DriftFactor) {
    std::vector<DriftCheck> c = {{100, 2, 0.98}, {200, 4, 0.94}};
    EXPECT_EQ(drift_factor_at(c, 0, -5), 1.0);
    EXPECT_NEAR(drift_factor_at(c, 0, 50), 0.99, 1e-12);
    EXPECT_NEAR(drift_factor_at(c, 0, 150), 0.96, 1e-12);
    EXPECT_EQ(drift_factor_at(c, 0, 500), 0.94);
    EXPECT_EQ(drift_factor_at({}, 0, 500), 1.0);
    // A check whose reading failed is passed over, as if it had not been made.
    c.insert(c.begin() + 1, DriftCheck{150, 3, NAN});
    EXPECT_NEAR(drift_factor_at(c, 0, 150), 0.96, 1e-12);
    EXPECT_EQ(drift_factor_at(c, 0, 500), 0.94);
}

// Map blocks with spreads and drift: uncertainties and the corrected QE per point; the CSV keeps
// the export's own columns in front and leaves what does not exist empty.
TEST(MapQuality, ComputeAndCsv) {
    std::vector<MapBlock> blocks = {map_block(1, 3, 0.4f), map_block(2, 3, 0.3f)};
    blocks[1].rec[2].sampleQe = NAN;  // not measured
    MapSpreads sp;
    std::vector<unsigned char> data = file_of({spread_block(1, 3, 0), spread_block(2, 3, 100)});
    mapspread_read(data.data(), data.size(), &sp);
    // Control wavelength: point 1 (largest reference current), read at time 1.
    EXPECT_EQ(mapquality_drift_start(blocks, &sp), 1.0);
    std::vector<DriftCheck> drift = {{51, 2, 0.9}};
    RefUncertainty ru;
    ru.wl = {4000, 4500};
    ru.u = {0.004f, 0.008f};
    auto q = mapquality_compute(blocks, &sp, drift, &ru);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_NEAR(q[1][0].corrected, 0.3 / 0.9, 1e-6);
    EXPECT_NEAR(q[0][1].corrected, 0.4 / 1.0, 1e-6);  // read at the start value's own time
    EXPECT_NEAR(q[0][0].uRef, 0.4 * 0.004 / 0.4, 1e-6);
    EXPECT_TRUE(std::isnan(q[0][2].uRef));  // 500 nm is not in the uncertainty file
    double uS = current_u(2e-13, 3, 2e-14, 10), uR = current_u(1e-13, 3, 1e-14, 10);
    EXPECT_NEAR(q[0][0].uStat / qe_u_stat(0.4, 1e-9, uS, 1e-9, uR), 1.0, 1e-6);
    EXPECT_TRUE(std::isnan(q[1][2].uStat));

    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    ASSERT_EQ(mapcsv_write_quality(f, blocks, q), 0);
    fclose(f);
    std::string csv(buf, len);
    free(buf);
    EXPECT_EQ(csv.substr(0, csv.find('\n')),
              "index,x_requested,y_requested,x_read_back,y_read_back,time,wavelength_nm,reference_current_A,"
              "sample_current_A,reference_qe,sample_qe,sample_current_sd_A,reference_current_sd_A,sample_qe_u_stat,"
              "sample_qe_u_ref,sample_qe_drift_corrected,flags");
    // The last row: position 2 at 500 nm, nothing measured there.
    std::string last = csv.substr(csv.rfind('\n', csv.size() - 2) + 1);
    int commas = 0;
    for (char ch : last) commas += ch == ',';
    EXPECT_EQ(commas, 16) << last;
    // Spreads known; the uncertainties and the corrected QE of a point not measured are empty,
    // and the point is flagged as having no QE.
    EXPECT_EQ(last.substr(last.size() - 10), ",,,,no_qe\n") << last;
    EXPECT_NE(last.find(",nan,5.99999976e-13,"), std::string::npos) << last;
}
