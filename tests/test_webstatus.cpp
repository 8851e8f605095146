// The status page of the running program: its pages during a time-scaled map, a prompt answer
// while the electrometer is silent, STOP from the page (refused without the token, with it the
// map stops as with the STOP button and the record, the log and the notifications say who), and
// a map bombarded with bad requests that ends with the same blocks as without them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <QImage>

#include "support/http_client.h"
#include "support/session.h"
#include "vrim/observe/webpages.h"

namespace {

// The page's port from the session log's "status page: http://127.0.0.1:PORT/", waiting for it.
int page_port(const std::string &dir, int limitMs = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        std::string log = app_read_text(dir + "/vrim.log");
        size_t p = log.find("status page: http://127.0.0.1:");
        if (p != std::string::npos) return atoi(log.c_str() + p + 30);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

bool wait_for(const std::function<bool()> &cond, int limitMs = 60000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

AppRunOptions page_options(int limitSeconds) {
    AppRunOptions o = session_options(kSessionRefqe8, limitSeconds);
    o.env["VRIM_HTTP"] = "127.0.0.1:0";
    o.env["VRIM_HTTP_TOKEN"] = "lab-token-42";
    o.env["VRIM_NOTIFY"] = "cat >> notify.txt";
    return o;
}

const std::string kAuth = "Authorization: Bearer lab-token-42\r\n";

}  // namespace

TEST(StatusPage, PagesWhileSilentAndStopFromThePage) {
    // Long point waits keep the map at its second position while the page is looked at.
    AppChild c = app_start(kSessionTable + "press REFERENCE_SCAN\nidle\n"
                               "set POINT_WAIT 60\n"
                               "file map.dat\npress MAP_SCAN\nuntil POSITION_INDEX 2 50000\n"
                               "fault electrometer noreply\nidle 100000\nquit\n",
                           page_options(150));
    const std::string dir = c.run.dir;
    int port = page_port(dir);
    ASSERT_GT(port, 0) << app_read_text(dir + "/vrim.log");

    // Position 2 with the electrometer silent: readings wait for their time-out.
    ASSERT_TRUE(wait_for([&] {
        return app_read_text(dir + "/station.log").find("fault electrometer noreply") != std::string::npos;
    }));
    for (int i = 0; i < 5; i++) {
        auto t0 = std::chrono::steady_clock::now();
        HttpAnswer a = http_get("127.0.0.1", port, "/status.json");
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_EQ(a.status, 200);
        EXPECT_LT(took, 1.0);
        EXPECT_NE(a.body.find("\"state\":\"running\""), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("\"scan\":\"map scan\""), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("\"position\":2,\"of\":3"), std::string::npos) << a.body;
        EXPECT_NE(a.body.find("\"map\":\"map.dat\""), std::string::npos) << a.body;
    }
    ASSERT_TRUE(wait_for([&] {
        return http_get("127.0.0.1", port, "/status.json").body.find("\"faults\":0") == std::string::npos;
    }));

    HttpAnswer page = http_get("127.0.0.1", port, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<html>"), std::string::npos);
    EXPECT_NE(page.body.find("Map scan"), std::string::npos);
    EXPECT_NE(page.body.find("electrometer"), std::string::npos);  // the faults of the map
    EXPECT_EQ(page.body.find("http://"), std::string::npos);       // no outside assets
    HttpAnswer png = http_get("127.0.0.1", port, "/map.png?wavelength=500");
    EXPECT_EQ(png.status, 200);
    EXPECT_EQ(png.body.compare(0, 4, "\x89PNG"), 0);
    HttpAnswer rec = http_get("127.0.0.1", port, "/record.json");
    EXPECT_EQ(rec.status, 200);
    EXPECT_NE(rec.body.find("\"state\": \"running\""), std::string::npos) << rec.body;
    HttpAnswer log = http_get("127.0.0.1", port, "/log?lines=3");
    EXPECT_EQ(log.status, 200);
    EXPECT_EQ(app_lines(log.body).size(), 3u) << log.body;
    EXPECT_EQ(http_get("127.0.0.1", port, "/log?lines=abc").status, 400);
    EXPECT_EQ(http_get("127.0.0.1", port, "/log?lines=2.5").status, 400);  // refused, not cut to 2
    EXPECT_EQ(http_get("127.0.0.1", port, "/map.png").status, 400);
    EXPECT_EQ(http_get("127.0.0.1", port, "/etc/passwd").status, 404);
    EXPECT_EQ(http_request("127.0.0.1", port, "DELETE", "/status.json").status, 405);

    // STOP without the token (the loopback too) changes nothing.
    EXPECT_EQ(http_request("127.0.0.1", port, "POST", "/stop").status, 401);
    EXPECT_EQ(http_request("127.0.0.1", port, "GET", "/stop", kAuth).status, 405);
    EXPECT_EQ(http_request("127.0.0.1", port, "POST", "/stop", "Authorization: Bearer nope\r\n").status, 401);
    EXPECT_NE(http_get("127.0.0.1", port, "/status.json").body.find("\"state\":\"running\""), std::string::npos);
    EXPECT_EQ(app_read_text(dir + "/vrim.log").find("STOP requested"), std::string::npos);

    // With it the map stops as with the STOP button.
    EXPECT_EQ(http_request("127.0.0.1", port, "POST", "/stop", kAuth).status, 202);
    AppRun r = app_wait(c);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;

    MapRecordDoc recDoc = session_record(dir);
    EXPECT_EQ(recDoc.state, "stopped");
    EXPECT_EQ(recDoc.stoppedBy, "status page (127.0.0.1)");
    EXPECT_EQ(recDoc.blocks.size(), 1u);  // position 2 was broken off
    std::string vlog = app_read_text(dir + "/vrim.log");
    EXPECT_NE(vlog.find("STOP requested from the status page by 127.0.0.1"), std::string::npos);
    EXPECT_NE(vlog.find("map scan stopped by status page (127.0.0.1) at position 2 of 3"), std::string::npos);
    EXPECT_NE(vlog.find("Map scan stopped by the operator (STOP)"), std::string::npos);

    // The notifications, in order: started, the first fault, stopped and by whom.
    std::vector<std::string> ev = app_lines(app_read_text(dir + "/notify.txt"));
    ASSERT_EQ(ev.size(), 3u) << app_read_text(dir + "/notify.txt");
    EXPECT_NE(ev[0].find("\"event\":\"map started\""), std::string::npos) << ev[0];
    EXPECT_NE(ev[0].find("\"of\":3"), std::string::npos) << ev[0];
    EXPECT_NE(ev[1].find("\"event\":\"first fault\""), std::string::npos) << ev[1];
    EXPECT_NE(ev[1].find("electrometer"), std::string::npos) << ev[1];
    EXPECT_NE(ev[2].find("\"event\":\"map stopped\""), std::string::npos) << ev[2];
    EXPECT_NE(ev[2].find("\"by\":\"status page (127.0.0.1)\""), std::string::npos) << ev[2];
}

// A thousand bad requests while the map runs: each that waits for its answer is told 4xx (or
// 503 while the places are taken), and the map ends with the same blocks as the same map run
// beside it without them.
TEST(StatusPage, BadRequestsChangeNothing) {
    // No flicker: both runs read the same light, so their values may be compared as well, within
    // the noise of the electrometer's input.
    const std::string script = kSessionTable + "fault lamp flicker 0\npress REFERENCE_SCAN\nidle\nset POINT_WAIT 20\n"
                                               "file map.dat\npress MAP_SCAN\nidle 100000\ndump-controls c.txt\nquit\n";
    AppRunOptions quiet = page_options(240);
    quiet.env["VRIM_HTTP"] = "off";
    AppChild calm = app_start(script, quiet);
    AppRunOptions o = page_options(240);
    o.env["VRIM_NOTIFY"] = "sleep 100";  // a notify command that hangs costs the map nothing
    AppChild c = app_start(script, o);
    const std::string dir = c.run.dir;
    int port = page_port(dir);
    ASSERT_GT(port, 0) << app_read_text(dir + "/vrim.log");
    std::string js;
    ASSERT_TRUE(wait_for([&] {
        js = http_get("127.0.0.1", port, "/status.json").body;
        return js.find("\"state\":\"running\",\"scan\":\"map scan\"") != std::string::npos;
    }, 120000)) << js;
    const std::vector<std::string> bad = {
        "GARBAGE\r\n\r\n",
        "POST /stop HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
        "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nX-Fill: " + std::string(40000, 'h') + "\r\n\r\n",
        "GET /map.png?wavelength=1e999 HTTP/1.1\r\nHost: x\r\n\r\n",
        "PUT /status.json HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc",
        std::string("\0\0\0\xff\r\n\r\n", 7),
        "GET /log?lines=2.5 HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET / HTTP/1.1\r\nHost x\r\n\r\n",
        "GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n",
        "POST /stop HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
    };
    // A client that sends one byte a second, all along.
    std::atomic<bool> done{false};
    std::thread slow([&] {
        while (!done) {
            int fd = http_connect("127.0.0.1", port);
            if (fd < 0) break;
            for (int i = 0; i < 30 && !done; i++) {
                if (!http_send_all(fd, "G")) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            }
            close(fd);
        }
    });
    int sent = 0, silent = 0;
    std::string silences;
    for (; sent < 1000; sent++) {
        int fd = http_connect("127.0.0.1", port);
        if (fd < 0) break;  // the program has ended
        http_send_all(fd, bad[(size_t)sent % bad.size()]);
        if (sent % 10 == 0) {
            int st = http_read(fd, 5000).status;
            if (!(st >= 400 && st < 500) && st != 503) {
                // A request taken in while the program was ending has no one left to answer
                // it: only a silence from a server that still answers counts.
                close(fd);
                if (http_get("127.0.0.1", port, "/status.json").status != 200) break;
                silent++;
                silences += " request " + std::to_string(sent) + " got " + std::to_string(st) + ";";
                continue;
            }
        }
        close(fd);
    }
    EXPECT_EQ(silent, 0) << silences;
    AppRun r = app_wait(c);
    AppRun rc = app_wait(calm);
    done = true;
    slow.join();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rc.status, 0) << rc.err;
    EXPECT_GT(sent, 100);
    MapRecordDoc rec = session_record(dir);
    EXPECT_EQ(rec.state, "finished");
    EXPECT_EQ(rec.stoppedBy, "");
    MapBlocks blocks = session_blocks(dir + "/map.dat"), calmBlocks = session_blocks(calm.run.dir + "/map.dat");
    ASSERT_EQ(blocks.blocks.size(), 3u);
    ASSERT_EQ(calmBlocks.blocks.size(), 3u);
    for (size_t k = 0; k < 3; k++) {
        const MapBlock &a = blocks.blocks[k], &b = calmBlocks.blocks[k];
        EXPECT_EQ(a.hdr.index, (int)k + 1);
        EXPECT_EQ(a.hdr.index, b.hdr.index);
        EXPECT_EQ(a.hdr.xReq, b.hdr.xReq);
        EXPECT_EQ(a.hdr.yReq, b.hdr.yReq);
        EXPECT_EQ(a.hdr.xRead, b.hdr.xRead);
        EXPECT_EQ(a.hdr.yRead, b.hdr.yRead);
        ASSERT_EQ(a.rec.size(), b.rec.size());
        for (size_t i = 0; i < a.rec.size(); i++) {
            EXPECT_EQ(a.rec[i].wl, b.rec[i].wl);
            // Within the electrometer's five digits and input noise, whose draws follow the
            // moment each reading is taken.
            EXPECT_NEAR(a.rec[i].sampleQe, b.rec[i].sampleQe, 1e-3 * std::fabs(b.rec[i].sampleQe))
                << "position " << k + 1 << " point " << i;
        }
    }
    std::string log = app_read_text(dir + "/vrim.log");
    EXPECT_EQ(log.find("STOP requested"), std::string::npos);
    // The map did not wait for it; the program's end did, for a bounded while.
    EXPECT_NE(log.find("notification \"map started\" failed: the command killed at the program's end"),
              std::string::npos) << log;
    // The status line names the page.
    auto controls = app_controls(dir + "/c.txt");
    EXPECT_NE(controls["STATUS"].find("[status page http://127.0.0.1:" + std::to_string(port) + "/]"), std::string::npos)
        << controls["STATUS"];
}

// An address outside the loopback without a token: the program says so at start and nothing
// listens, on that address or any other.
TEST(StatusPage, OutsideTheLoopbackWithoutATokenIsRefusedAtStart) {
    // A port free a moment ago.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(probe, (sockaddr *)&a, sizeof a), 0);
    socklen_t len = sizeof a;
    getsockname(probe, (sockaddr *)&a, &len);
    const int port = ntohs(a.sin_port);
    close(probe);
    AppRunOptions o = session_options(kSessionRefqe8, 120);
    o.env["VRIM_HTTP"] = "0.0.0.0:" + std::to_string(port);
    AppChild c = app_start("idle\ndump-controls c.txt\nwait 300\nquit\n", o);
    ASSERT_TRUE(wait_for([&] { return app_read_text(c.run.dir + "/c.txt").find("STATUS") != std::string::npos; }));
    int fd = http_connect("127.0.0.1", port);
    EXPECT_LT(fd, 0) << "something listens on port " << port;
    if (fd >= 0) close(fd);
    AppRun r = app_wait(c);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string log = app_read_text(r.dir + "/vrim.log");
    EXPECT_NE(log.find("status page off: 0.0.0.0 is not the loopback and VRIM_HTTP_TOKEN is not set"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("status page: http"), std::string::npos) << log;
    auto controls = app_controls(r.dir + "/c.txt");
    EXPECT_EQ(controls["STATUS"].find("status page"), std::string::npos) << controls["STATUS"];
}

// A uniformity map is shown as such, with its drift checks in /status.json and on the page while
// it runs.
TEST(StatusPage, UniformityMapWithItsDriftChecks) {
    AppChild c = app_start(kSessionTable +
                               "press REFERENCE_SCAN\nidle\nset POINT_WAIT 100\nset DRIFT_EVERY 1\n"
                               "set UMAP_X_FROM 200000\nset UMAP_X_TO 202000\nset UMAP_X_STEP 1000\n"
                               "set UMAP_Y_FROM 150000\nset UMAP_Y_TO 151000\nset UMAP_Y_STEP 1000\n"
                               "set UMAP_WAVELENGTHS 6500\nfile umap.dat\npress UMAP_SCAN\nidle 100000\nquit\n",
                           page_options(150));
    const std::string dir = c.run.dir;
    int port = page_port(dir);
    ASSERT_GT(port, 0) << app_read_text(dir + "/vrim.log");
    std::string js;
    ASSERT_TRUE(wait_for([&] {
        js = http_get("127.0.0.1", port, "/status.json").body;
        return js.find("\"after_position\":2") != std::string::npos;
    })) << js;
    EXPECT_NE(js.find("\"scan\":\"uniformity map\""), std::string::npos) << js;
    EXPECT_NE(js.find("\"of\":6"), std::string::npos) << js;
    EXPECT_NE(js.find("\"map\":\"umap.dat\""), std::string::npos) << js;
    EXPECT_NE(js.find("\"drift\":[{\"time\":"), std::string::npos) << js;
    HttpAnswer page = http_get("127.0.0.1", port, "/");
    EXPECT_NE(page.body.find("vrim: uniformity map"), std::string::npos) << page.body;
    EXPECT_NE(page.body.find("Drift of the lamp"), std::string::npos) << page.body;
    AppRun r = app_wait(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(session_record(dir, "umap.dat").drift.size(), 5u);  // after positions 2 to 6
    std::vector<std::string> ev = app_lines(app_read_text(dir + "/notify.txt"));
    ASSERT_GE(ev.size(), 2u);
    EXPECT_NE(ev.front().find("\"event\":\"map started\""), std::string::npos) << ev.front();
    EXPECT_NE(ev.back().find("\"event\":\"map finished\""), std::string::npos) << ev.back();
}

// A real browser loads the page during a map (headless Chromium) and keeps a picture of it in the
// run's folder; with VRIM_STATUS_PAGE_SHOT=PATH also at PATH (scripts/status-page-shot.sh).
TEST(StatusPage, ChromiumShowsThePage) {
    const char *browser = "/usr/bin/chromium";
    const char *keep = getenv("VRIM_STATUS_PAGE_SHOT");
    if (access(browser, X_OK) != 0) {
        ASSERT_FALSE(keep && *keep) << "no " << browser << " to take " << keep;
        GTEST_SKIP() << "no " << browser << " (scripts/install-deps.sh installs it)";
    }
    // Twenty positions of some five seconds each: the map is still running when a browser slowed
    // by a busy machine has loaded the page, and the test stops it from the page.
    std::string rows;
    for (int r = 5; r <= 21; r++)
        rows += "cell 1 " + std::to_string(r) + " " + std::to_string(200000 + 1000 * r) + "\ncell 2 " +
                std::to_string(r) + " 170000\n";
    AppChild c = app_start(kSessionTable + rows + "press REFERENCE_SCAN\nidle\n"
                               "set POINT_WAIT 60\n"
                               "file map.dat\npress MAP_SCAN\nidle 100000\nquit\n",
                           page_options(400));
    const std::string dir = c.run.dir;
    int port = page_port(dir);
    ASSERT_GT(port, 0) << app_read_text(dir + "/vrim.log");
    // Two blocks written: the map picture has something to show.
    ASSERT_TRUE(wait_for([&] {
        return http_get("127.0.0.1", port, "/status.json").body.find("\"position\":3") != std::string::npos;
    }, 120000));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?wavelength=600";
    const std::string flags = std::string(browser) + " --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
                              "--user-data-dir='" + dir + "/chromium' --window-size=900,1100 ";
    std::string dom = dir + "/dom.html";
    std::string cmd = flags + "--dump-dom '" + url + "' > '" + dom + "' 2>/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::string html = app_read_text(dom);
    EXPECT_NE(html.find("Map scan: position "), std::string::npos) << html;
    EXPECT_NE(html.find(" of 20"), std::string::npos) << html;
    EXPECT_NE(html.find("alt=\"map\""), std::string::npos);
    cmd = flags + "--screenshot='" + dir + "/status-page.png' '" + url + "' >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
    std::string shot = app_read_text(dir + "/status-page.png");
    EXPECT_GT(shot.size(), 1000u);
    EXPECT_EQ(shot.compare(0, 4, "\x89PNG"), 0);
    if (keep && *keep) {
        std::ofstream f(keep, std::ios::binary);
        f << shot;
        EXPECT_TRUE(f.good()) << keep;
    }
    EXPECT_EQ(http_request("127.0.0.1", port, "POST", "/stop", kAuth).status, 202);
    AppRun r = app_wait(c);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(session_record(dir).stoppedBy, "status page (127.0.0.1)");
}

// The map picture: one value per position and wavelength whatever order a block's wavelengths
// come in, a position measured again replaces its values, and the picture colours the column
// nearest the wavelength asked for, lowest QE blue, highest red, unmeasured grey.
TEST(StatusPagePicture, OneValuePerPositionAndWavelength) {
    auto pic = std::make_shared<MapPicture>(4, std::vector<int>{5000, 6000});
    pic->put(1, 0, 0, {5000, 6000}, {0.2f, 0.8f});
    pic->put(2, 1000, 0, {5000, 6000}, {0.6f, 0.1f});
    pic->put(2, 1000, 0, {6000, 5000}, {0.3f, 0.9f});  // measured again, wavelengths the other way round
    pic->put(3, 2000, 0, {5500}, {0.5f});               // none of the picture's wavelengths
    pic->put(4, 3000, 0, {5000}, {0.5f});               // beyond the slots: passed over
    pic->put(-1, 3000, 0, {5000}, {0.5f});
    EXPECT_FALSE(pic->seen(0));
    EXPECT_EQ(pic->qe(2, 0), 0.9f);
    EXPECT_EQ(pic->qe(2, 1), 0.3f);
    EXPECT_TRUE(std::isnan(pic->qe(3, 0)));
    EXPECT_EQ(pic->x(3), 2000);

    PageSnapshot s;
    s.picture = pic;
    // Mean x of the blue, red and grey pixels.
    auto colours = [&](double nm) {
        std::string png = page_map_png(s, nm);
        QImage img = QImage::fromData(QByteArray(png.data(), (qsizetype)png.size()), "PNG");
        EXPECT_FALSE(img.isNull());
        double sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};  // blue, red, grey
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) {
                QColor c = img.pixelColor(x, y);
                int kind = c.blue() > 200 && c.red() < 80 ? 0 : c.red() > 200 && c.blue() < 80 ? 1
                           : c == QColor(200, 200, 200) ? 2 : -1;
                if (kind >= 0) sum[kind] += x, n[kind]++;
            }
        std::vector<double> mean;
        for (int i = 0; i < 3; i++) mean.push_back(n[i] > 100 ? sum[i] / n[i] : -1);
        return mean;
    };
    std::vector<double> at500 = colours(500), at590 = colours(590);
    // At 500 nm position 1 (left) is lowest, position 2 highest; at 590 nm (the 600 nm column)
    // the other way round; position 3 (right) has no value at either.
    ASSERT_TRUE(at500[0] > 0 && at500[1] > 0 && at500[2] > 0);
    EXPECT_LT(at500[0], at500[1]);
    EXPECT_LT(at500[1], at500[2]);
    ASSERT_TRUE(at590[0] > 0 && at590[1] > 0 && at590[2] > 0);
    EXPECT_GT(at590[0], at590[1]);
    EXPECT_LT(at590[0], at590[2]);
}
