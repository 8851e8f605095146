// The panel as an operator reads it: the positions table's row names, a status area that shows
// its whole text, spectra that grow point by point, the map's estimate before the start, the
// fault storm and the faults list; and the map view fit for a report (square cells, palette,
// locked scale, uniformity over a region without the edge cells, the report picture).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/core/clock.h"
#include "platform/panel/curveplot.h"
#include "platform/panel/mapreport.h"
#include "platform/panel/mapview.h"
#include "platform/panel/ui_panel.h"
#include "platform/panel/userint.h"
#include "support/app_run.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/faultlog.h"
#include "vrim/observe/journal.h"
#include "vrim/procedures/procedures.h"
#include "vrim/store.h"

namespace {

std::string panelFile() {
    const char *src = std::getenv("VRIM_SOURCE_DIR");
    return std::string(src ? src : "..") + "/vrim/vrim_ui.uir";
}

class PanelShown : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitCVIRTEEx(nullptr, nullptr, nullptr), 1);
        store_clear();
        p1h = LoadPanel(0, panelFile().c_str(), PANEL);
        ASSERT_GE(p1h, 0);
        ui_panel(p1h)->root->resize(1366, 768);
        DisplayPanel(p1h);
        QApplication::processEvents();
    }
    void TearDown() override {
        SetTextLinkHandler(nullptr);
        if (p1h >= 0) DiscardPanel(p1h);
        store_clear();
        journal_reset();
    }
    template <class W>
    W *widget(const char *name) {
        return ui_panel(p1h)->root->findChild<W *>(name);
    }
};

void noLink(int, int) {}

// Whether the picture `small` appears pixel for pixel somewhere in `big`.
bool holds(const QImage &bigIn, const QImage &smallIn) {
    QImage big = bigIn.convertToFormat(QImage::Format_RGB32), small = smallIn.convertToFormat(QImage::Format_RGB32);
    if (small.isNull() || small.width() > big.width() || small.height() > big.height()) return false;
    for (int y = 0; y + small.height() <= big.height(); y++)
        for (int x = 0; x + small.width() <= big.width(); x++) {
            bool same = true;
            for (int j = 0; j < small.height() && same; j++)
                same = std::equal((const QRgb *)small.constScanLine(j), (const QRgb *)small.constScanLine(j) + small.width(),
                                  (const QRgb *)big.constScanLine(y + j) + x);
            if (same) return true;
        }
    return false;
}

MapBlock block(int index, int x, int y, float qe) {
    MapBlock b{};
    b.hdr.version = 3;
    b.hdr.index = index;
    b.hdr.xReq = b.hdr.xRead = x;
    b.hdr.yReq = b.hdr.yRead = y;
    b.hdr.time = 1700000000;
    MapRecord r{};
    r.wl = 6500.0f;
    r.sampleQe = qe;
    r.sampleCur = qe * 1e-9f;
    r.refCur = 1e-9f;  // light on the reference: the QE is measured
    b.rec.push_back(r);
    return b;
}

// A 5 × 5 map with steps of 2000 on X and 1000 on Y: a bright inner 3 × 3 and a dim rim.
std::vector<MapBlock> rimmedMap() {
    std::vector<MapBlock> bl;
    int k = 1;
    for (int j = 0; j < 5; j++)
        for (int i = 0; i < 5; i++) {
            bool rim = i == 0 || j == 0 || i == 4 || j == 4;
            bl.push_back(block(k++, 2000 * i, 1000 * j, rim ? 0.3f : 0.8f + 0.01f * i));
        }
    return bl;
}

}  // namespace

TEST_F(PanelShown, PositionRowsAreNamedRefThenByIndex) {
    auto *t = widget<QTableWidget>("POSITIONS");
    ASSERT_TRUE(t);
    ASSERT_TRUE(t->verticalHeaderItem(0));
    EXPECT_EQ(t->verticalHeaderItem(0)->text().toStdString(), "ref");
    EXPECT_EQ(t->verticalHeaderItem(1)->text().toStdString(), "1");
    EXPECT_EQ(t->verticalHeaderItem(121)->text().toStdString(), "121");
    // Loading positions writes cells only: the names stay.
    for (int r = 1; r <= 3; r++) SetTableCellVal(p1h, POSITIONS, MakePoint(1, r + 1), 1000 * r);
    EXPECT_EQ(t->verticalHeaderItem(2)->text().toStdString(), "2");
}

// Four notes and a fault on a 1366 × 768 laptop and a 1920 × 1080 screen: the window fits the
// screen, the status label is as tall as its wrapped text needs and lies whole inside it, Quit and
// the graphs are on screen, and the left column's last field can be scrolled into view.
TEST_F(PanelShown, StatusAreaShowsItsWholeTextAt1366) {
    SetTextLinkHandler(noLink);
    QWidget *root = ui_panel(p1h)->root;
    auto *l = widget<QLabel>("STATUS");
    ASSERT_TRUE(l);
    std::string text =
        "Ready, 3 faults since start. The stages have not been homed since start. 4 positions loaded (ref and "
        "1\u20133); positions 4\u2013255 keep earlier values and a map scan will visit them. The reference current is "
        "not above 1e-12 A at 2 of 61 points: the sample QE there will be 0. A map scan of 121 positions \u00d7 61 "
        "points would take about 2:10:00 and end about 18:40.";
    SetCtrlVal(p1h, STATUS, text.c_str());
    SetCtrlTextAlert(p1h, STATUS,
                     "3 faults since start; latest at 10:41:07: monochromator: go to 632.0 nm: answered \" ?\\r\" "
                     "instead of ok (3 times since 10:41:05) \u2014 check its cable, power and grating");
    auto whole = [&](QWidget *w) {
        QRect r(w->mapTo(root, QPoint(0, 0)), w->size());
        return root->rect().contains(r);
    };
    for (QSize screen : {QSize(1366, 768), QSize(1920, 1080)}) {
        SCOPED_TRACE(screen.width());
        root->resize(screen + QSize(100, 100));
        ui_fit_window(root, screen);
        EXPECT_GE(root->width(), screen.width() - 40);
        for (int i = 0; i < 5; i++) QApplication::processEvents();
        EXPECT_LE(root->frameGeometry().width(), screen.width());
        EXPECT_LE(root->frameGeometry().height(), screen.height());
        EXPECT_GE(l->height(), l->heightForWidth(l->width()));
        EXPECT_TRUE(whole(l)) << l->mapTo(root, QPoint(0, 0)).y() << "+" << l->height();
        EXPECT_TRUE(whole(widget<QWidget>("QUIT")));
        EXPECT_TRUE(whole(widget<QWidget>("GRAPH_REFERENCE")));
        // The left column scrolls: its last field comes into view inside the scroll area.
        QWidget *notes = widget<QWidget>("NOTES");
        QScrollArea *scroll = nullptr;
        for (QWidget *w = notes; w && !scroll; w = w->parentWidget()) scroll = qobject_cast<QScrollArea *>(w);
        ASSERT_TRUE(scroll);
        scroll->ensureWidgetVisible(notes);
        QApplication::processEvents();
        QRect inView(notes->mapTo(scroll->viewport(), QPoint(0, 0)), notes->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inView));
        EXPECT_TRUE(whole(scroll));
        // A large screen leaves nothing to scroll, or the window takes all its height.
        if (screen.height() >= 1080) {
            EXPECT_TRUE(scroll->verticalScrollBar()->maximum() == 0 ||
                        root->frameGeometry().height() >= screen.height() - 2)
                << root->frameGeometry().height();
        }
    }
    EXPECT_TRUE(l->text().contains("faults list"));
    ui_fit_window(root, QSize(1366, 768));
    QApplication::processEvents();
    if (const char *shot = std::getenv("VRIM_SHOT_STATUS")) root->grab().save(shot);
}

TEST_F(PanelShown, SpectraGrowPointByPoint) {
    nref = 5;
    for (int i = 0; i < 5; i++) {
        wl[0][i] = wl[1][i] = 4000 + 500 * i;
        tok[0][i] = 2e-9f;
        qe[0][i] = 0.5f;
    }
    auto *sample = qobject_cast<CurvePlot *>(ui_panel(p1h)->find(GRAPH_SAMPLE)->w);
    auto *qeGraph = qobject_cast<CurvePlot *>(ui_panel(p1h)->find(GRAPH_QE)->w);
    auto *ref = qobject_cast<CurvePlot *>(ui_panel(p1h)->find(GRAPH_REFERENCE)->w);
    ASSERT_TRUE(sample && qeGraph && ref);
    for (int k = 1; k <= 5; k++) {
        tok[1][k - 1] = 1e-9f;
        live_spectrum_point(1, k);
        EXPECT_EQ(sample->curvePoints(plh[1]), k);
        EXPECT_EQ(qeGraph->curvePoints(plqeh[1]), k);
        EXPECT_FLOAT_EQ(qe[1][k - 1], 0.0f);  // the store's row changes when the row is whole
        EXPECT_EQ(sample->curveCount(), 1);  // the row's one curve, replaced
        live_spectrum_point(0, k);
        EXPECT_EQ(ref->curvePoints(plh[0]), k);
    }
    // A stopped row takes its growing curves off; a finished map position joins the grey band.
    live_spectrum_point(2, 3);
    EXPECT_EQ(sample->curveCount(), 2);
    live_discard_row(2);
    EXPECT_EQ(sample->curveCount(), 1);
    EXPECT_EQ(plh[2], 0);
    live_fade_row(1);
    EXPECT_EQ(plqeh[1], 0);
    EXPECT_EQ(qeGraph->greyCount(), 1);
}

TEST(FaultStorm, TheSameFaultAgainIsOneLineAndTheFirstWordsSaySo) {
    journal_reset();
    std::string t, a;
    for (int i = 0; i < 5; i++) journal_fault("electrometer", "poll reading", "the reading is not a number (no answer, or an answer without one)");
    journal_status(&t, &a);
    EXPECT_EQ(t.rfind("Electrometer not answering since ", 0), 0u) << t;
    EXPECT_NE(t.find("(5 faults)"), std::string::npos) << t;
    EXPECT_NE(a.find("(5 times since "), std::string::npos) << a;
    EXPECT_NE(a.find("GPIB"), std::string::npos) << a;  // what to check
    ASSERT_EQ(faultlog_entries().size(), 1u);
    EXPECT_EQ(faultlog_entries()[0].count, 5);
    // A storm that ended long ago gives "Ready" back.
    EXPECT_FALSE(faultlog_storm(faultlog_entries()[0].last + kStormSeconds + 1, nullptr));
    journal_fault("monochromator", "go to 632.0 nm", "answered \" ?\\r\" instead of ok");
    journal_status(&t, &a);
    EXPECT_EQ(t.rfind("Ready", 0), 0u) << t;
    EXPECT_NE(a.find("check its cable, power and grating"), std::string::npos) << a;
    std::vector<std::vector<std::string>> rows = faults_list_rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][1], "electrometer");
    EXPECT_NE(rows[0][0].find("(5\u00d7)"), std::string::npos) << rows[0][0];
    faultlog_clear();
    EXPECT_TRUE(faults_list_rows().empty());
    EXPECT_EQ(journal_fault_count(), 6);  // the session's count stays

    // A silent electrometer fails two ways in turn at every poll: still one storm, two entries.
    for (int i = 0; i < 3; i++) {
        journal_fault("electrometer", "poll reading", "the reading is not a number (no answer, or an answer without one)");
        journal_fault("electrometer", "read the status word", "no status word (no answer, or one not starting with 617)");
    }
    journal_status(&t, &a);
    EXPECT_EQ(t.rfind("Electrometer not answering since ", 0), 0u) << t;
    EXPECT_NE(t.find("(6 faults)"), std::string::npos) << t;
    EXPECT_EQ(faults_list_rows().size(), 2u);
    journal_reset();
}

// The estimate shows on the status line as soon as the table gives positions, before any map is
// started; a table without positions shows none.
TEST(MapEstimate, ShownBeforeTheStart) {
    AppRun r = app_run("idle\ndump-controls a.txt\ncell 1 2 1000\ncell 2 2 1000\ncell 1 3 2000\ncell 2 3 1000\n"
                       "idle\ndump-controls b.txt\nquit\n");
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string before = app_controls(r.dir + "/a.txt")["STATUS"];
    std::string status = app_controls(r.dir + "/b.txt")["STATUS"];
    EXPECT_EQ(before.find("A map scan of"), std::string::npos) << before;
    EXPECT_NE(status.find("A map scan of 2 positions \u00d7 "), std::string::npos) << status;
    EXPECT_NE(status.find(" and end about "), std::string::npos) << status;
}

// Through the operator's "Load positions…": the rows keep their names ("ref", then the index) and
// after a map the highlight rests on the last position measured, not the empty row that ended it.
TEST(PositionsTable, RowNamesAfterLoadingAndHighlightAfterAMap) {
    AppRunOptions o;
    o.files["pos.txt"] = "30000 124000\n195000 180000\n200000 180000\n205000 180000\n";
    o.limitSeconds = 120;
    AppRun r = app_run("idle\nfile pos.txt\npress LOAD_POSITIONS\nidle\ndump-controls a.txt\n"
                       "set DARK_WAIT 0\nset POINT_WAIT 0\nset NREF 0\npress REFERENCE_SCAN\nidle\n"
                       "file map.dat\npress MAP_SCAN\nidle\ndump-controls b.txt\nquit\n",
                       o);
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.status, 0) << r.err;
    auto a = app_controls(r.dir + "/a.txt");
    EXPECT_EQ(a["POSITIONS.rows"].rfind("ref 1 2 3 4 5 ", 0), 0u) << a["POSITIONS.rows"].substr(0, 40);
    auto b = app_controls(r.dir + "/b.txt");
    EXPECT_EQ(b["POSITIONS.rows"].rfind("ref 1 2 3 4 5 ", 0), 0u) << b["POSITIONS.rows"].substr(0, 40);
    EXPECT_EQ(b["POSITIONS.highlighted"], "3");
}

TEST(MapViewReport, SquareCellsPaletteAndLockedScale) {
    MapView v;
    v.resize(900, 560);
    v.show();
    v.setMap(rimmedMap(), nullptr);
    QApplication::processEvents();
    v.savePng("/dev/null");  // lays out and fits
    ASSERT_GT(v.pixelsPerStepX(), 0);
    EXPECT_NEAR(v.pixelsPerStepX() / v.pixelsPerStepY(), 1.0, 0.02);
    EXPECT_EQ(v.palette(), MAPPAL_VIRIDIS);
    double lo, hi;
    v.scaleRange(&lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0.3f);
    EXPECT_FLOAT_EQ(hi, 0.83f);
    EXPECT_TRUE(v.setScaleLocked(true, 0.0, 1.0));
    v.setMap(rimmedMap(), nullptr);  // a new map keeps the lock
    v.scaleRange(&lo, &hi);
    EXPECT_DOUBLE_EQ(lo, 0.0);
    EXPECT_DOUBLE_EQ(hi, 1.0);
    EXPECT_FALSE(v.setScaleLocked(true, 1.0, 1.0));
    EXPECT_FALSE(v.setScaleLocked(true, NAN, 1.0));
    EXPECT_TRUE(v.scaleLocked());
    v.setScaleLocked(false);
    v.scaleRange(&lo, &hi);
    EXPECT_FLOAT_EQ(lo, 0.3f);
    v.setPalette(MAPPAL_RAINBOW);
    EXPECT_EQ(v.palette(), MAPPAL_RAINBOW);
}

TEST(MapViewReport, UniformityWithoutEdgeCellsAndOverARegion) {
    MapView v;
    v.setMap(rimmedMap(), nullptr);
    int edges = 0;
    for (bool e : v.edgeCells()) edges += e;
    EXPECT_EQ(edges, 16);
    EXPECT_EQ(v.stats().n, 25);
    EXPECT_EQ(v.innerStats().n, 9);
    EXPECT_NEAR(v.innerStats().spread, (0.83 - 0.81) / 0.82, 1e-5);
    EXPECT_NE(v.figuresText().indexOf("without the 16 edge cells"), -1) << v.figuresText().toStdString();
    MapRegion r;
    r.set = true;
    r.x0 = 1500, r.x1 = 4500, r.y0 = 500, r.y1 = 1500;  // positions (2000, 1000) and (4000, 1000)
    v.setRegion(r);
    EXPECT_EQ(v.stats().n, 2);
    EXPECT_NEAR(v.stats().mean, 0.815, 1e-6);
    v.setRegion(MapRegion());
    EXPECT_EQ(v.stats().n, 25);
}

TEST(MapViewReport, PictureHasItsTitleAtTheTop) {
    MapView v;
    v.resize(900, 560);
    v.setMap(rimmedMap(), nullptr);
    v.setTitle("/data/run7/map1.dat");
    v.setWavelengthNm(650);
    EXPECT_EQ(v.titleText().toStdString(), "map1.dat: sample QE at 650.0 nm");
    EXPECT_EQ(v.reportSubtitle().left(9).toStdString(), "measured ");
    QImage img = v.reportImage(900, 560);
    EXPECT_EQ(img.size(), QSize(900, 560));
    // The title band at the top holds dark text; the controls row the view has is not drawn.
    int dark = 0;
    for (int y = 0; y < 30; y++)
        for (int x = 0; x < img.width(); x++) dark += qGray(img.pixel(x, y)) < 100;
    EXPECT_GT(dark, 20);
    // No control of the view is drawn: a patch of each (its text, its handle) is found in the
    // view as shown and nowhere in the picture.
    v.show();
    QApplication::processEvents();
    QImage shown = v.grab().toImage(), report = v.reportImage(900, 560);
    int controls = 0;
    for (QWidget *c : v.findChildren<QWidget *>()) {
        if (!c->isVisible() || !(qobject_cast<QComboBox *>(c) || qobject_cast<QSlider *>(c))) continue;
        QRect mid(c->width() / 2 - 20, c->height() / 2 - 6, 40, 12);
        QImage patch = c->grab(mid).toImage();
        ASSERT_TRUE(holds(shown, patch)) << c->metaObject()->className();
        EXPECT_FALSE(holds(report, patch)) << c->metaObject()->className() << " drawn in the picture";
        controls++;
    }
    EXPECT_GE(controls, 2);
    const char *png = "/tmp/vrim-test-report.png";
    ASSERT_EQ(v.savePng(png), 0);
    QImage saved(png);
    // The picture keeps the view's width and takes the height the map's shape needs: a map twice
    // as wide as tall gets a picture less tall than one of a square map.
    EXPECT_EQ(saved.width(), 900);
    std::vector<MapBlock> square;
    for (MapBlock b : rimmedMap()) {
        b.hdr.xReq = b.hdr.xRead = b.hdr.xReq / 2;
        square.push_back(b);
    }
    v.setMap(square, nullptr);
    ASSERT_EQ(v.savePng(png), 0);
    QImage tall(png);
    EXPECT_EQ(tall.width(), 900);
    EXPECT_GT(tall.height() - saved.height(), 150) << tall.height() << " " << saved.height();
    std::remove(png);
    double f = 0;
    QString unit;
    mapview_current_unit(2.5e-10, &f, &unit);
    EXPECT_EQ(unit.toStdString(), "pA");
    mapview_current_unit(1.25e-9, &f, &unit);
    EXPECT_EQ(unit.toStdString(), "nA");
    EXPECT_DOUBLE_EQ(f, 1e9);
}
