// The uniformity map's plan: raster order, wavelength list, dark offset policy, estimate, resume.
#include <gtest/gtest.h>

#include <set>

#include "vrim/procedures/umapplan.h"

namespace {
const int kTable[5] = {4000, 4500, 5000, 6500, 7000};
}

TEST(UmapPlan, RasterOrderAndBounds) {
    UmapRaster r{100, 300, 100, 50, 70, 10, true};  // 3 × 3
    ASSERT_EQ(umap_count(r), 9);
    const int want[9][2] = {{100, 50}, {200, 50}, {300, 50}, {300, 60}, {200, 60},
                            {100, 60}, {100, 70}, {200, 70}, {300, 70}};
    for (int k = 0; k < 9; k++) {
        ScanPosition p = umap_position(r, k);
        EXPECT_EQ(p.index, k + 1);
        EXPECT_EQ(p.x, want[k][0]) << k;
        EXPECT_EQ(p.y, want[k][1]) << k;
    }
    // Without serpentine every row starts at X from; a `to` below `from` walks down; the last
    // step never passes `to`.
    r.serpentine = false;
    EXPECT_EQ(umap_position(r, 3).x, 100);
    UmapRaster d{1000, 0, 300, 0, 0, 1, true};
    EXPECT_EQ(umap_count(d), 4);
    EXPECT_EQ(umap_position(d, 3).x, 100);
    // Steps of 0 and rasters above the bound are refused with a reason.
    std::string why;
    EXPECT_FALSE(umap_check(UmapRaster{0, 10, 0, 0, 0, 1, true}, &why));
    EXPECT_NE(why.find("above 0"), std::string::npos);
    EXPECT_EQ(umap_count(UmapRaster{0, 99900, 100, 0, 99900, 100, true}), 1000000);
    EXPECT_FALSE(umap_check(UmapRaster{0, 99900, 100, 0, 99900, 100, true}, &why));
    EXPECT_NE(why.find("1000000 positions"), std::string::npos) << why;
    EXPECT_TRUE(umap_check(UmapRaster{0, 315 * 10, 10, 0, 315 * 10, 10, true}, &why)) << why;  // 316 × 316
    EXPECT_FALSE(umap_check(UmapRaster{0, 316 * 10, 10, 0, 315 * 10, 10, true}, &why));       // 317 × 316
    // Extreme coordinates do not overflow the count or the positions.
    UmapRaster wide{-2000000000, 2000000000, 2000000000, 0, 0, 1, true};
    EXPECT_EQ(umap_count(wide), 3);
    EXPECT_EQ(umap_position(wide, 2).x, 2000000000);
}

TEST(UmapPlan, WavelengthList) {
    std::vector<int> wl, rows;
    std::string why;
    ASSERT_TRUE(umap_parse_wavelengths(" 6500, 4000\t7000 ", kTable, 5, &wl, &rows, &why)) << why;
    EXPECT_EQ(wl, (std::vector<int>{6500, 4000, 7000}));
    EXPECT_EQ(rows, (std::vector<int>{3, 0, 4}));
    EXPECT_FALSE(umap_parse_wavelengths("4000 6510", kTable, 5, &wl, &rows, &why));
    EXPECT_NE(why.find("6510 (651.0 nm) is not a wavelength of the reference table"), std::string::npos) << why;
    EXPECT_FALSE(umap_parse_wavelengths("4000 650nm", kTable, 5, &wl, &rows, &why));
    EXPECT_NE(why.find("\"650nm\" is not a wavelength"), std::string::npos) << why;
    EXPECT_FALSE(umap_parse_wavelengths("   ", kTable, 5, &wl, &rows, &why));
    EXPECT_FALSE(umap_parse_wavelengths("4000 4000", kTable, 5, &wl, &rows, &why));
    EXPECT_FALSE(umap_parse_wavelengths("99999999999999", kTable, 5, &wl, &rows, &why));
    // Twenty at most.
    std::vector<int> big;
    std::string text;
    for (int i = 0; i < 21; i++) {
        big.push_back(4000 + i);
        text += std::to_string(4000 + i) + " ";
    }
    EXPECT_TRUE(umap_parse_wavelengths(text.substr(0, text.size() - 5).c_str(), big.data(), 21, &wl, &rows, &why));
    EXPECT_EQ(wl.size(), 20u);
    EXPECT_FALSE(umap_parse_wavelengths(text.c_str(), big.data(), 21, &wl, &rows, &why));
}

TEST(UmapPlan, DarkOffsetPolicy) {
    UmapDarkPolicy d;
    d.everyS = 600;
    EXPECT_TRUE(d.due(0, 3, 0, 0));  // none held yet
    d.took(10, 3, 0, 0);
    EXPECT_FALSE(d.due(609.9, 3, 0, 0));
    EXPECT_TRUE(d.due(610, 3, 0, 0));
    EXPECT_TRUE(d.due(20, 4, 0, 0));     // another current range
    EXPECT_TRUE(d.due(20, 3, 1.5f, 0));  // another source voltage
    EXPECT_TRUE(d.due(20, 3, 0, 1));     // the source switched on
}

TEST(UmapPlan, EstimateGrowsWithWhatTheRunDoes) {
    UmapRaster r{0, 49000, 1000, 0, 49000, 1000, true};  // 50 × 50
    double one = umap_estimate(r, {0, 0}, {6500}, 1.0, 1.0, 10);
    // Each position: a wait of 1 s and three readings at least; a dark offset at least every 10 min.
    EXPECT_GT(one, 2500 * 2.2);
    EXPECT_LT(one, 2500 * 4.0);
    EXPECT_GT(umap_estimate(r, {0, 0}, {4000, 6500}, 1.0, 1.0, 10), one + 2500 * 2.2);
    EXPECT_GT(umap_estimate(r, {0, 0}, {6500}, 1.0, 1.0, 1), one + 60);  // more dark offsets
    // A drift check every 10 positions: 250 checks, each a wait of 1 s, three readings and a trip.
    EXPECT_GT(umap_estimate(r, {0, 0}, {6500}, 1.0, 1.0, 10, 10), one + 250 * 2.2);
    UmapRaster flyBack = r;
    flyBack.serpentine = false;
    EXPECT_GT(umap_estimate(flyBack, {0, 0}, {6500}, 1.0, 1.0, 10), one);
}

TEST(UmapPlan, ResumeCheck) {
    UmapRaster r{0, 2000, 1000, 0, 1000, 1000, true};  // 6 positions
    std::vector<int> wl = {4000, 6500};
    MapRecordDoc rec;
    umap_record_settings(r, wl, 10, &rec.settings);
    std::vector<unsigned char> data, one;
    for (int k = 0; k < 2; k++) {
        ScanPosition p = umap_position(r, k);
        MapHeader h{};
        h.index = p.index;
        h.xReq = p.x;
        h.yReq = p.y;
        MapRecord rr[2] = {{4000, 1e-9f, 1e-9f, 0.3f, 0.3f}, {6500, 1e-9f, 1e-9f, 0.3f, 0.3f}};
        mapfile_encode_block(h, rr, 2, &one);
        data.insert(data.end(), one.begin(), one.end());
    }
    data.resize(data.size() + 17);  // a partial block
    MapBlocks f;
    mapfile_read_blocks(data.data(), data.size(), &f);
    long long next = 0;
    size_t keep = 0;
    std::string why;
    ASSERT_TRUE(umap_resume_check(f, rec, r, wl, &next, &keep, &why)) << why;
    EXPECT_EQ(next, 3);
    EXPECT_EQ(keep, 2u * 80);
    // Another raster, other wavelengths, or blocks out of the raster's order are refused.
    UmapRaster other = r;
    other.serpentine = false;
    EXPECT_FALSE(umap_resume_check(f, rec, other, wl, &next, &keep, &why));
    EXPECT_FALSE(umap_resume_check(f, rec, r, {4000}, &next, &keep, &why));
    MapRecordDoc plain;
    EXPECT_FALSE(umap_resume_check(f, plain, r, wl, &next, &keep, &why));
    f.blocks[1].hdr.xReq += 1;
    EXPECT_FALSE(umap_resume_check(f, rec, r, wl, &next, &keep, &why));
    EXPECT_NE(why.find("Block 2"), std::string::npos);
}
