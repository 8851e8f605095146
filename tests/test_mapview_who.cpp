// The map picture names who measured what: the record's sample in the title, its operator and
// notes in the subtitle after the date; a view cleared for the next map forgets them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/panel/mapview.h"
#include "formats/mapdata.h"

TEST(MapViewWho, RecordNamesSampleOperatorAndNotesInThePicture) {
    MapBlock b{};
    b.hdr.version = 3;
    b.hdr.index = 1;
    b.hdr.time = 1700000000;
    MapRecord r{};
    r.wl = 6500.0f;
    r.refCur = 1e-9f;
    r.sampleCur = 5e-10f;
    r.sampleQe = 0.2f;
    b.rec.push_back(r);
    std::vector<MapBlock> blocks{b};
    MapRecordDoc rec;
    rec.sampleId = "MCP-17";
    rec.operatorName = "Ana";
    rec.notes = "after\ncleaning";  // a line break would split the subtitle

    MapView v;
    v.setMap(blocks, &rec);
    v.setTitle("/data/m.dat");
    EXPECT_TRUE(v.titleText().startsWith("m.dat: ")) << v.titleText().toStdString();
    EXPECT_TRUE(v.titleText().endsWith(" — sample MCP-17")) << v.titleText().toStdString();
    QString sub = v.reportSubtitle();
    EXPECT_TRUE(sub.startsWith("measured ")) << sub.toStdString();
    EXPECT_TRUE(sub.endsWith(", 1 positions; operator Ana; notes: after cleaning")) << sub.toStdString();

    // Without a sample only what is known is said; a cleared view says nothing of the last map.
    v.setWho("", "", "night run");
    EXPECT_FALSE(v.titleText().contains(" — sample")) << v.titleText().toStdString();
    EXPECT_TRUE(v.reportSubtitle().endsWith("positions; notes: night run")) << v.reportSubtitle().toStdString();
    v.clear();
    EXPECT_EQ(v.reportSubtitle(), QString());
    // A map shown without its record keeps what the running map was given.
    v.setWho("S2", "", "");
    v.setMap(blocks, nullptr);
    EXPECT_TRUE(v.titleText().endsWith(" — sample S2"));
}
