// A uniformity map left to run overnight, in whole-program sessions on the simulated station: the
// fault policy's stop and pause, a read-back not read kept as unknown, the replace question, the
// reference scan's faults in every block, a map killed before its first block resumed on its
// reference, and bookkeeping that stays flat when thousands of blocks had faults.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "support/app_run.h"
#include "support/session.h"
#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "formats/mapspread.h"
#include "formats/sha256.h"
#include "vrim/procedures/umapplan.h"

namespace {

std::string setup(const UmapRaster &r, const char *wavelengths) {
    char buf[600];
    snprintf(buf, sizeof buf,
             "idle\ncell 1 1 30000\ncell 2 1 124000\nset DARK_WAIT 0\nset POINT_WAIT 0.2\n"
             "set UMAP_X_FROM %d\nset UMAP_X_TO %d\nset UMAP_X_STEP %d\n"
             "set UMAP_Y_FROM %d\nset UMAP_Y_TO %d\nset UMAP_Y_STEP %d\nset UMAP_SERPENTINE %d\n"
             "set UMAP_DARK_EVERY 1440\nset UMAP_WAVELENGTHS %s\n",
             r.xFrom, r.xTo, r.xStep, r.yFrom, r.yTo, r.yStep, r.serpentine ? 1 : 0, wavelengths);
    return buf;
}

const UmapRaster kSmall{200000, 203000, 1000, 150000, 152000, 1000, true};  // 4 × 3

off_t file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Bytes the process has written so far (every write call, whatever the file).
long long written_bytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long v = -1;
    while (io >> key >> v)
        if (key == "wchar:") return v;
    return -1;
}

}  // namespace

// The Y stage stops answering once the map runs: every later position is faulty, its Y read-back
// is null in the record (never the requested Y), and "stop after 3" ends the map after the third
// such position with the record saying why. The spreads file has a block per map block, and the
// check's estimate is gone from the status line when the map has ended.
TEST(UmapOvernight, DeadStageStopsByPolicyWithUnknownReadBack) {
    AppRun r = session_run(setup(kSmall, "6500") +
                           "press REFERENCE_SCAN\nidle\nset FAULT_POLICY 1\nset FAULT_LIMIT 3\n"
                           "file map.dat\npress UMAP_SCAN\nuntil MAP_VIEW 2 10000\nfault stage-y missing\nidle\n"
                           "dump-controls c.txt\nquit\n");
    MapBlocks b = session_blocks(r.dir + "/map.dat");
    ASSERT_GE(b.blocks.size(), 5u) << b.why;
    ASSERT_LT(b.blocks.size(), 12u);
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "stopped");
    EXPECT_EQ(rec.stoppedBy, "fault policy");
    EXPECT_FALSE(rec.entriesFile.empty());
    // The last three blocks are the faulty ones in a row, with Y not read back.
    ASSERT_GE(rec.blocks.size(), 3u);
    for (size_t k = rec.blocks.size() - 3; k < rec.blocks.size(); k++) {
        const MapRecordBlock &rb = rec.blocks[k];
        EXPECT_GE(rb.index, (int)b.blocks.size() - 2);
        EXPECT_TRUE(rb.readBackKnown[0]) << rb.index;
        EXPECT_FALSE(rb.readBackKnown[1]) << rb.index;
        EXPECT_GT(rb.faults, 0);
    }
    EXPECT_EQ(rec.blocks.back().index, (int)b.blocks.size());
    EXPECT_NE(app_read_text(r.dir + "/map.dat.jsonl").find("null"), std::string::npos);
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(mapspread_path(r.dir + "/map.dat"), &sp), 0) << sp.why;
    ASSERT_EQ(sp.blocks.size(), b.blocks.size());
    for (size_t k = 0; k < sp.blocks.size(); k++) {
        EXPECT_EQ(sp.blocks[k].index, b.blocks[k].hdr.index);
        ASSERT_EQ(sp.blocks[k].rec.size(), 1u);
        EXPECT_GT(sp.blocks[k].rec[0].time, 0.0);
    }
    auto c = app_controls(r.dir + "/c.txt");
    EXPECT_NE(c["STATUS"].find("stopped by the fault policy: 3 faulty positions in a row"), std::string::npos)
        << c["STATUS"];
    EXPECT_EQ(c["STATUS"].find("ending about"), std::string::npos) << c["STATUS"];
    EXPECT_TRUE(session_any_with(session_log_texts(r.dir), "Uniformity map stopped by the fault policy"));
}

// "Pause": the electrometer answers garbage from the second position on; the map waits after the
// first faulty position, and goes on to its end once the fault is cleared and the operator says OK.
TEST(UmapOvernight, PauseGoesOnAtTheOperatorsWord) {
    AppRun r = session_run(setup(kSmall, "6500") +
                           "press REFERENCE_SCAN\nidle\nset FAULT_POLICY 2\n"
                           "file map.dat\npress UMAP_SCAN\nuntil MAP_VIEW 1 10000\nfault electrometer garbled\n"
                           "wait 400\ndump-controls paused.txt\nfault electrometer none\nanswer ok\nidle\nquit\n");
    auto paused = app_controls(r.dir + "/paused.txt");
    EXPECT_NE(paused["STATUS"].find("Map paused after position"), std::string::npos) << paused["STATUS"];
    EXPECT_NE(r.out.find("answer: Map paused: ok"), std::string::npos) << r.out;
    MapBlocks b = session_blocks(r.dir + "/map.dat");
    EXPECT_EQ(b.blocks.size(), 12u);
    MapRecordDoc rec = session_record(r.dir);
    EXPECT_EQ(rec.state, "finished");
    // The paused position had the electrometer's faults; after the OK the map measured cleanly
    // (a late answer on a busy machine may mark a block or two, not the rest of the map).
    ASSERT_FALSE(rec.blocks.empty());
    EXPECT_NE(rec.blocks.front().faultText.front().find("electrometer"), std::string::npos);
    EXPECT_LT(rec.blocks.size(), 5u);
}

// Uniformity map… on a file that is not a map asks first, and Cancel leaves it byte for byte; a
// map whose first block is damaged is named with its record's count, and OK replaces it.
TEST(UmapOvernight, ReplaceQuestionBeforeAnyExistingFile) {
    AppRunOptions o = session_options();
    const std::string notes = "4000 0.30\n4500 0.35\n";
    o.files["notes.dat"] = notes;
    o.files["old.dat"] = std::string(100, 'x');
    o.files["old.dat.json"] = "{\"state\": \"stopped\", \"blocks\": [{\"index\": 1}, {\"index\": 2}]}\n";
    AppRun r = session_run(setup(kSmall, "6500") +
                               "press REFERENCE_SCAN\nidle\n"
                               "file notes.dat\nanswer cancel\npress UMAP_SCAN\nidle\n"
                               "file old.dat\nanswer ok\npress UMAP_SCAN\nidle\nquit\n",
                           o);
    EXPECT_NE(r.out.find("popup: Uniformity map: notes.dat holds 20 bytes: not a map file. Replace it?"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(app_read_text(r.dir + "/notes.dat"), notes);
    EXPECT_LT(file_size(r.dir + "/notes.dat.json"), 0);
    EXPECT_LT(file_size(r.dir + "/notes.dat.sd"), 0);
    EXPECT_NE(r.out.find("popup: Uniformity map: old.dat holds 100 bytes: a map whose first block is damaged; its "
                         "record lists 2 blocks. Replace it?"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(session_blocks(r.dir + "/old.dat").blocks.size(), 12u);
}

// A reference scan with faults marks every block measured against it. A map killed while its
// first dark offset is taken resumes after a restart (no reference scan since) on the reference
// current its record kept: every block compares with it and has a QE.
TEST(UmapOvernight, ReferenceFaultsMarkBlocksAndKilledBeforeFirstBlockResumes) {
    AppRun f = session_run(setup(kSmall, "6500") +
                           "fault electrometer garbled\npress REFERENCE_SCAN\nidle\nfault electrometer none\n"
                           "answer ok\nfile map.dat\npress UMAP_SCAN\nidle\nquit\n");
    MapRecordDoc fr = session_record(f.dir);
    ASSERT_GT(fr.refFaults, 0);
    ASSERT_EQ(fr.blocks.size(), 12u);
    for (const MapRecordBlock &rb : fr.blocks) {
        EXPECT_GE(rb.faults, fr.refFaults) << rb.index;
        ASSERT_FALSE(rb.faultText.empty());
        EXPECT_EQ(rb.faultText.back().rfind("reference scan: ", 0), 0u) << rb.faultText.back();
    }

    AppRunOptions o = session_options();
    AppChild c = app_start(setup(kSmall, "6500") + "press REFERENCE_SCAN\nidle\nset DARK_WAIT 30\n"
                                                   "file map.dat\npress UMAP_SCAN\nwait 100000\n",
                           o);
    ASSERT_GT(c.pid, 0);
    const std::string dir = c.run.dir, map = dir + "/map.dat";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until && file_size(map + ".json") <= 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(-c.pid, SIGKILL);
    app_wait(c);
    ASSERT_EQ(file_size(map), 0) << "the dark offset is half an hour: no block yet";
    MapRecordDoc kept = session_record(dir);
    ASSERT_TRUE(kept.refHeld);
    float refAt6500 = 0;
    for (size_t i = 0; i < kept.refWavelength.size(); i++)
        if (kept.refWavelength[i] == 6500.0f) refAt6500 = kept.refCurrent[i];
    ASSERT_GT(refAt6500, 0.0f);

    o.dir = dir;
    o.files.clear();
    AppRun res = session_run("idle\nset DARK_WAIT 0\nfile map.dat\npress RESUME_MAP\nidle\nquit\n", o);
    MapBlocks b = session_blocks(map);
    ASSERT_EQ(b.blocks.size(), 12u) << res.out;
    for (const MapBlock &blk : b.blocks) {
        EXPECT_EQ(blk.rec[0].refCur, refAt6500);
        EXPECT_GT(blk.rec[0].sampleQe, 0.0f);
    }
    EXPECT_EQ(session_record(dir).state, "finished");
    EXPECT_TRUE(session_any_with(session_log_texts(dir), "the reference current kept in the record"));
    // The reference's spreads come back with its current: every block's uncertainty stays known.
    ASSERT_EQ(kept.refCurrentSd.size(), kept.refCurrent.size());
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(mapspread_path(map), &sp), 0) << sp.why;
    ASSERT_EQ(sp.blocks.size(), 12u);
    for (const MapSpreadBlock &sb : sp.blocks) {
        EXPECT_TRUE(std::isfinite(sb.rec[0].refSd)) << sb.index;
        EXPECT_TRUE(std::isfinite(sb.offRefSd)) << sb.index;
    }
}

// A map of 100,000 positions stopped after 99,990 of them, 20,000 of which had faults, goes on to
// its end with every remaining position faulty: what the program writes for those ten blocks is
// a few kilobytes each, not the record with its thousands of entries again and again. The map is
// from before spreads were kept: its spreads file is made with every earlier spread unknown.
TEST(UmapOvernight, ManyFaultyBlocksCostFlatBookkeeping) {
    const UmapRaster r{0, 399 * 500, 500, 0, 249 * 500, 500, true};
    const long long have = 99990, faulty = 20000;
    AppRunOptions o = session_options();
    AppChild c = app_start("quit\n", o);  // only to have a working directory prepared as a session's
    app_wait(c);
    const std::string dir = c.run.dir, map = dir + "/map.dat";
    {
        // A map from before spreads were kept: no spreads file beside it.
        std::string data;
        std::vector<unsigned char> buf;
        for (long long k = 0; k < have; k++) {
            ScanPosition p = umap_position(r, k);
            MapHeader h{};
            h.index = p.index;
            h.xReq = h.xRead = p.x;
            h.yReq = h.yRead = p.y;
            h.time = 1765000000;
            MapRecord rec{6500.0f, 1e-9f, 4e-10f, 0.38f, 0.152f};
            mapfile_encode_block(h, &rec, 1, &buf);
            data.append(buf.begin(), buf.end());
        }
        std::ofstream(map, std::ios::binary) << data;
    }
    MapRecordDoc rec;
    rec.state = "stopped";
    umap_record_settings(r, {6500}, 1440, &rec.settings);
    sha256_file((dir + "/refqe.txt").c_str(), &rec.refSha256);
    for (long long k = 0; k < faulty; k++) {
        MapRecordBlock b;
        b.index = (int)(k * (have / faulty) + 1);
        b.faults = 2;
        b.faultText = {"electrometer: average of 3 readings: 3 readings were not numbers",
                       "electrometer: no answer to a reading"};
        rec.blocks.push_back(b);
    }
    rec.entriesFile = "map.dat.jsonl";
    std::string err;
    ASSERT_EQ(maprecord_entries_rewrite(map, rec, &err), 0) << err;
    rec.blocks.clear();
    ASSERT_EQ(maprecord_write(map, rec, &err), 0) << err;
    const off_t entriesBefore = file_size(map + ".jsonl");

    o.dir = dir;
    o.files.clear();
    o.limitSeconds = 180;
    AppChild run = app_start("idle\nset DARK_WAIT 0\nset POINT_WAIT 0.2\nset FAULT_POLICY 0\nset DRIFT_EVERY 0\n"
                             "file map.dat\npress RESUME_MAP\nuntil MAP_VIEW 99990 100000\nfault electrometer garbled\n"
                             "wait 100000\n",
                             o);
    ASSERT_GT(run.pid, 0);
    long long wroteAtStart = -1, wroteAtEnd = -1;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (std::chrono::steady_clock::now() < until) {
        // Counted from the first resumed block on: the resume's own one-time work is not per block.
        if (wroteAtStart < 0 && file_size(map) > (off_t)(have * 60)) wroteAtStart = written_bytes(run.pid);
        MapRecordDoc now;
        if (wroteAtStart >= 0 && maprecord_read(map + ".json", &now, &err) == 0 && now.state == "finished") {
            wroteAtEnd = written_bytes(run.pid);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(-run.pid, SIGKILL);
    AppRun ran = app_wait(run);
    ASSERT_GE(wroteAtStart, 0) << "no block was resumed\n" << ran.out << app_read_text(dir + "/vrim.log");
    ASSERT_GE(wroteAtEnd, 0) << "the map did not finish";
    MapBlocks b = session_blocks(map);
    ASSERT_EQ(b.blocks.size(), 100000u);
    MapRecordDoc done = session_record(dir);
    // The fault comes as the first resumed position is measured: it or the next is the first faulty.
    EXPECT_GE(done.blocks.size(), (size_t)(faulty + 9));
    EXPECT_LE(done.blocks.size(), (size_t)(faulty + 10));
    // Rewriting the record with its 20,000 entries once would be some 4 MB; nine blocks and the
    // end write far less than that.
    EXPECT_LT(wroteAtEnd - wroteAtStart, 9 * 16 * 1024 + 64 * 1024) << "WROTE " << wroteAtEnd - wroteAtStart;
    EXPECT_LT(file_size(map + ".json"), 8 * 1024);
    EXPECT_GT(file_size(map + ".jsonl"), entriesBefore);
    EXPECT_LT(file_size(map + ".jsonl") - entriesBefore, 10 * 4 * 1024);
    MapSpreads sp;
    ASSERT_EQ(mapspread_load(mapspread_path(map), &sp), 0) << sp.why;
    ASSERT_EQ(sp.blocks.size(), 100000u);
    EXPECT_EQ(sp.blocks[5000].index, 5001);
    EXPECT_TRUE(std::isnan(sp.blocks[5000].rec[0].sampleSd));
    EXPECT_EQ(sp.blocks[(size_t)have - 1].rec[0].time, 0.0);
    EXPECT_EQ(sp.blocks.back().index, 100000);
    EXPECT_GT(sp.blocks.back().rec[0].time, 0.0);
}
