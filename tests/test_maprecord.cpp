// The record beside a map file: JSON round trip, refusal of what is not a record, the atomic
// rewrite, and the table checksum a resumed map is matched by.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>

#include "formats/maprecord.h"

namespace fs = std::filesystem;

TEST(MapRecord, RoundTripAndRefusals) {
    MapRecordDoc d;
    d.version = "1.2.0";
    d.started = "2026-12-10T10:00:00+01:00";
    d.updated = "2026-12-10T10:05:00+01:00";
    d.state = "running";
    d.settings = {{"DARK_WAIT", 1.5}, {"NREF", 61}};
    d.refTable = "refqe.txt";
    d.refSha256 = std::string(64, 'a');
    d.refPoints = 61;
    d.positions = {{30000, 124000}, {-5, 7}};
    MapRecordBlock b;
    b.index = 1;
    b.requested = {30000, 124000};
    b.readBack = {30001, 124000};
    b.faults = 2;
    b.faultText = {"monochromator: set wavelength: no answer", "caf\xc3\xa9"};
    d.blocks.push_back(b);

    std::string text = maprecord_encode(d);
    EXPECT_LT(text.find("\"program\""), text.find("\"blocks\""));
    EXPECT_NE(text.find("\"read_back\""), std::string::npos);
    EXPECT_NE(text.find("\"fault_text\""), std::string::npos);
    MapRecordDoc e;
    std::string err;
    ASSERT_TRUE(maprecord_decode(text, &e, &err)) << err;
    EXPECT_EQ(e.state, "running");
    ASSERT_EQ(e.settings.size(), 2u);
    EXPECT_EQ(e.settings[0].first, "DARK_WAIT");
    EXPECT_EQ(e.settings[0].second, 1.5);
    EXPECT_EQ(e.positions, d.positions);
    ASSERT_EQ(e.blocks.size(), 1u);
    EXPECT_EQ(e.blocks[0].readBack[0], 30001);
    EXPECT_EQ(e.blocks[0].faultText, b.faultText);

    // A drift check whose reading failed is written without a ratio and read back as such.
    d.drift = {{100, 3, 0.99}, {200, 6, NAN}};
    ASSERT_TRUE(maprecord_decode(maprecord_encode(d), &e, &err)) << err;
    ASSERT_EQ(e.drift.size(), 2u);
    EXPECT_EQ(e.drift[0].ratio, 0.99);
    EXPECT_TRUE(std::isnan(e.drift[1].ratio));
    d.drift.clear();

    // Invalid UTF-8 from an instrument's reply still gives a record that reads back.
    d.blocks[0].faultText = {"reply \xff\xfe"};
    ASSERT_TRUE(maprecord_decode(maprecord_encode(d), &e, &err)) << err;

    EXPECT_FALSE(maprecord_decode("{\"blocks\": [{\"index\": \"x\"}]}", &e, &err));
    EXPECT_FALSE(maprecord_decode("[1, 2]", &e, &err));
    EXPECT_FALSE(maprecord_decode("{\"positions\": [[1]]}", &e, &err));
    EXPECT_FALSE(maprecord_decode("{\"state\": ", &e, &err));
    // Numbers a damaged or edited record may hold are refused, never cast into other numbers.
    for (const char *bad : {"{\"blocks\": [{\"index\": 1e300}]}", "{\"blocks\": [{\"index\": 2.5}]}",
                            "{\"blocks\": [{\"index\": 4294967297}]}", "{\"positions\": [[-3000000000, 0]]}",
                            "{\"reference\": {\"fault_points\": [1, 1e99]}}",
                            "{\"reference\": {\"wavelength\": [4000], \"current_A\": [1e300]}}",
                            "{\"drift\": [{\"time\": 1, \"after_position\": 18446744073709551615, \"ratio\": 1}]}"}) {
        err.clear();
        EXPECT_FALSE(maprecord_decode(bad, &e, &err)) << bad;
        EXPECT_TRUE(err.find("whole number") != std::string::npos || err.find("out of range") != std::string::npos)
            << bad << ": " << err;
    }
    ASSERT_TRUE(maprecord_decode("{\"blocks\": [{\"index\": 2147483647, \"read_back\": [-2147483648, null]}]}", &e, &err))
        << err;
    EXPECT_EQ(e.blocks[0].index, 2147483647);
    EXPECT_EQ(e.blocks[0].readBack[0], INT_MIN);
    EXPECT_FALSE(err.empty());
}

TEST(MapRecord, AtomicRewriteLeavesNoTemporaryAndKeepsTheOldOnFailure) {
    fs::path dir = fs::temp_directory_path() / ("vrim_maprecord_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string map = (dir / "map.dat").string();
    MapRecordDoc d;
    d.state = "running";
    std::string err;
    ASSERT_EQ(maprecord_write(map, d, &err), 0) << err;
    d.state = "finished";
    ASSERT_EQ(maprecord_write(map, d, &err), 0) << err;
    EXPECT_FALSE(fs::exists(map + ".json.tmp"));
    MapRecordDoc back;
    ASSERT_EQ(maprecord_read(map + ".json", &back, &err), 0) << err;
    EXPECT_EQ(back.state, "finished");

    // A folder in place of the temporary file makes the write fail; the record stays as it was.
    fs::create_directory(map + ".json.tmp");
    d.state = "stopped";
    EXPECT_EQ(maprecord_write(map, d, &err), -1);
    EXPECT_NE(err.find("map.dat.json.tmp"), std::string::npos) << err;
    ASSERT_EQ(maprecord_read(map + ".json", &back, &err), 0) << err;
    EXPECT_EQ(back.state, "finished");
    EXPECT_EQ(maprecord_read((dir / "none.json").string(), &back, &err), -1);
    fs::remove_all(dir);
}

TEST(MapRecord, Sha256KnownAnswers) {
    EXPECT_EQ(sha256_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(sha256_hex((const unsigned char *)abc.data(), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Two blocks, the padding in the second.
    const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha256_hex((const unsigned char *)two.data(), two.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    std::string path = (fs::temp_directory_path() / "vrim_sha_abc.txt").string();
    { std::ofstream(path) << "abc"; }
    std::string hex;
    ASSERT_EQ(sha256_file(path.c_str(), &hex), 0);
    EXPECT_EQ(hex, sha256_hex((const unsigned char *)abc.data(), 3));
    EXPECT_EQ(sha256_file("/nonexistent/x", &hex), -1);
    fs::remove(path);
    EXPECT_EQ(iso8601_local(0).size(), 25u);
}

// A record that names an entries file is read with the entries in it: blocks and drift checks
// appended while the map ran, a last line cut by a crash left out, an unknown read-back kept as
// null; an entries file missing, holding a line that is not an entry, or named with a folder
// fails the whole read rather than showing faulty blocks as clean.
TEST(MapRecord, EntriesFileReadWithTheRecord) {
    fs::path dir = fs::temp_directory_path() / ("vrim_maprecord_entries_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string map = (dir / "map.dat").string();
    MapRecordDoc d;
    d.state = "running";
    d.entriesFile = "map.dat.jsonl";
    MapRecordBlock early;
    early.index = 3;
    early.faults = 1;
    early.faultText = {"stage Y: move: no answer"};
    d.blocks.push_back(early);
    std::string err;
    ASSERT_EQ(maprecord_entries_rewrite(map, d, &err), 0) << err;
    d.blocks.clear();
    ASSERT_EQ(maprecord_write(map, d, &err), 0) << err;
    EXPECT_EQ(maprecord_encode(d).find("\"index\""), std::string::npos);

    MapRecordBlock b;
    b.index = 7;
    b.readBack = {500, 0};
    b.readBackKnown = {true, false};
    b.faults = 2;
    b.faultText = {"a", "b"};
    ASSERT_EQ(maprecord_append_block(map, b, &err), 0) << err;
    DriftCheck c;
    c.time = 1765000000.5;
    c.afterPosition = 10;
    c.ratio = NAN;
    ASSERT_EQ(maprecord_append_drift(map, c, &err), 0) << err;
    { std::ofstream(map + ".jsonl", std::ios::app) << "{\"block\": {\"index\": 11, \"fau"; }

    MapRecordDoc r;
    ASSERT_EQ(maprecord_read(map + ".json", &r, &err), 0) << err;
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[0].index, 3);
    EXPECT_EQ(r.blocks[1].index, 7);
    EXPECT_FALSE(r.blocks[1].readBackKnown[1]);
    EXPECT_EQ(r.blocks[1].faultText, (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(r.drift.size(), 1u);
    EXPECT_EQ(r.drift[0].afterPosition, 10);
    EXPECT_TRUE(std::isnan(r.drift[0].ratio));

    { std::ofstream(map + ".jsonl", std::ios::app) << "\n{\"note\": 1}\n"; }
    EXPECT_NE(maprecord_read(map + ".json", &r, &err), 0);
    EXPECT_NE(err.find("line 4"), std::string::npos) << err;
    fs::remove(map + ".jsonl");
    EXPECT_NE(maprecord_read(map + ".json", &r, &err), 0);
    d.entriesFile = "../elsewhere.jsonl";
    ASSERT_EQ(maprecord_write(map, d, &err), 0) << err;
    EXPECT_NE(maprecord_read(map + ".json", &r, &err), 0);
    EXPECT_NE(err.find("not a plain name"), std::string::npos) << err;
    fs::remove_all(dir);
}
