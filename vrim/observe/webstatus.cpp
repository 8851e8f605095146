#include "vrim/observe/webstatus.h"

#include <QCoreApplication>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "formats/maprecord.h"
#include "instr/K617/K617.h"
#include "platform/core/clock.h"
#include "platform/core/endrequest.h"
#include "platform/panel/userint.h"
#include "platform/web/webserver.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/liverecord.h"
#include "vrim/observe/notify.h"
#include "vrim/observe/webpages.h"
#include "vrim/observe/progress.h"
#include "vrim/store.h"

namespace {

const double kHeartbeat = 3600;  // program seconds between heartbeats of a running map
const int kLogLinesMax = 1000;   // lines /log gives at most

// The page's state as the program's thread keeps it (that thread only), published as an
// immutable copy at each change.
PageSnapshot W;
std::shared_ptr<MapPicture> gPicture;  // the running map's, written by the program's thread
std::vector<std::string> gMapFaults;   // the latest kPageFaultsShown of them
// Map pictures hold at most this many cells (positions × wavelengths: 16 MB of values); a map
// with more keeps fewer wavelengths in its picture.
const size_t kPictureCellsMax = 4u << 20;

std::mutex gSnapM;                     // guards gSnap only, held for a pointer's copy
std::shared_ptr<const PageSnapshot> gSnap = std::make_shared<const PageSnapshot>();

void publish() {
    auto next = std::make_shared<const PageSnapshot>(W);
    std::lock_guard<std::mutex> lk(gSnapM);
    gSnap.swap(next);
    // The one replaced is released here or by the last reader still holding it.
}

std::shared_ptr<const PageSnapshot> snapshot() {
    std::lock_guard<std::mutex> lk(gSnapM);
    return gSnap;
}

WebServer *gServer = nullptr;
std::string gToken;
std::string gStopBy;      // who asked the running map to stop; "" while nobody did
std::string gStoppedBy;   // who stopped the last map
bool gMapRunning = false;
double gLastBeat = 0;     // program seconds of the last heartbeat (or the map's start)
bool gFirstFaultSent = false;
int gMapFaultsAtStart = 0;
std::string gMapName;
std::string gMapKind = "map scan";  // what the running map is, for the log
int gPictureSlots = 0;    // position slots of the running map's picture

std::string now_iso() { return iso8601_local((long long)time(nullptr)); }

void send_event(const char *event, nlohmann::ordered_json extra) {
    if (!notify_enabled()) return;
    nlohmann::ordered_json j;
    j["event"] = event;
    j["time"] = now_iso();
    j["map"] = gMapName;
    for (auto it = extra.begin(); it != extra.end(); ++it) j[it.key()] = it.value();
    notify_event(j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Point, count and wavelength from the where text ("…, point 12 of 61 at 632.0 nm").
void parse_where(const std::string &w, PageSnapshot &s) {
    s.kind = w.substr(0, w.find(','));
    s.point = s.points = 0;
    size_t p = w.find("point ");
    if (p != std::string::npos) {
        int i = 0, n = 0;
        float nm = 0;
        if (sscanf(w.c_str() + p, "point %d of %d at %f nm", &i, &n, &nm) == 3) {
            s.point = i;
            s.points = n;
            s.wavelength = nm;
        }
    }
    p = w.find("dark offset at ");
    if (p != std::string::npos) {
        float nm = 0;
        if (sscanf(w.c_str() + p, "dark offset at %f nm", &nm) == 1) s.wavelength = nm;
    }
}

// ---- Pages (server thread; reads the snapshot only) ----

WebReply json_reply(const std::string &body, int status = 200) {
    WebReply r;
    r.status = status;
    r.type = "application/json";
    r.body = body + "\n";
    return r;
}

std::string read_record(const std::string &path) {
    if (path.empty()) return "";
    std::ifstream f(maprecord_path(path), std::ios::binary);
    if (!f) return "";
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text;
}

bool parse_number(const std::string &t, double lo, double hi, double *v) {
    if (t.empty() || t.size() > 16) return false;
    char *end = nullptr;
    double d = strtod(t.c_str(), &end);
    if (!end || *end || !std::isfinite(d) || d < lo || d > hi) return false;
    *v = d;
    return true;
}

// Digits only: "2.5", "+3", " 3" and "3e2" are refused, not rounded.
bool parse_whole(const std::string &t, int lo, int hi, int *v) {
    if (t.empty() || t.size() > 9 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    long d = strtol(t.c_str(), nullptr, 10);
    if (d < lo || d > hi) return false;
    *v = (int)d;
    return true;
}

WebReply bad(int status, const char *why) {
    WebReply r;
    r.status = status;
    r.body = std::string(why) + "\n";
    return r;
}

// A STOP from the page reaches the program's own thread through its event queue, exactly as
// the STOP button's press does; the measuring loop takes it at its next look at the queue.
void stop_on_program_thread(std::string peer) {
    if (!gMapRunning && !journal_scan_running()) {
        log_line("STOP from the status page (%s) ignored: no scan runs", peer.c_str());
        return;
    }
    gStopBy = "status page (" + peer + ")";
    log_line("STOP requested from the status page by %s", peer.c_str());
    QueueUserEvent(EVENT_COMMIT, p1h, STOP);
}

WebReply handle(const WebRequest &q) {
    // The newest snapshot, held by this request alone from here on: nothing below waits for
    // the program's thread, nor makes it wait.
    const std::shared_ptr<const PageSnapshot> snap = snapshot();
    const PageSnapshot &S = *snap;
    bool get = q.method == "GET" || q.method == "HEAD";
    if (q.path == "/stop") {
        if (q.method != "POST") return bad(405, "Use POST /stop.");
        if (gToken.empty()) return bad(403, "Stopping from the page needs VRIM_HTTP_TOKEN set at start.");
        if (!q.tokenGiven) return bad(401, "A token is needed: Authorization: Bearer TOKEN.");
        if (!S.running) return bad(409, "No scan runs.");
        QCoreApplication *app = QCoreApplication::instance();
        if (!app) return bad(503, "The program is not ready.");
        std::string peer = q.peer;
        QMetaObject::invokeMethod(app, [peer] { stop_on_program_thread(peer); }, Qt::QueuedConnection);
        WebReply r;
        r.status = 202;
        r.body = "STOP requested.\n";
        return r;
    }
    if (!get) return bad(405, "Only GET, and POST /stop.");
    if (q.path == "/" || q.path == "/index.html") {
        double nm = 0;
        auto it = q.query.find("wavelength");
        if (it != q.query.end() && !parse_number(it->second, 0, 100000, &nm))
            return bad(400, "wavelength must be a number of nanometres");
        if (it == q.query.end() && S.spectrum && !S.spectrum->wl.empty())
            nm = S.spectrum->wl[S.spectrum->wl.size() / 2] / 10.0;
        WebReply r;
        r.type = "text/html; charset=utf-8";
        r.body = page_index_html(S, nm);
        return r;
    }
    if (q.path == "/status.json") return json_reply(page_status_json(S));
    if (q.path == "/record.json") {
        std::string rec = read_record(S.mapPath);
        if (rec.empty()) return bad(404, "No map record yet.");
        WebReply r;
        r.type = "application/json";
        r.body = rec;
        return r;
    }
    if (q.path == "/map.png") {
        double nm = 0;
        auto it = q.query.find("wavelength");
        if (it == q.query.end() || !parse_number(it->second, 0, 100000, &nm))
            return bad(400, "wavelength=NM (a number of nanometres) is needed");
        WebReply r;
        r.type = "image/png";
        r.body = page_map_png(S, nm);
        return r;
    }
    if (q.path == "/log") {
        int n = 50;
        auto it = q.query.find("lines");
        if (it != q.query.end() && !parse_whole(it->second, 1, kLogLinesMax, &n))
            return bad(400, "lines must be a whole number from 1 to 1000");
        WebReply r;
        r.body = page_log_tail(S.logPath, n);
        return r;
    }
    return bad(404, "Not here: /, /status.json, /map.png?wavelength=NM, /record.json, /log?lines=N, POST /stop.");
}

}  // namespace

void web_start(void) {
    W.logPath = journal_log_path();
    publish();
    notify_start_from_env();
    bool off = false;
    WebServerConfig cfg;
    std::string err;
    const char *listen = getenv("VRIM_HTTP");
    if (!web_parse_listen(listen, &off, &cfg.address, &cfg.port, &err)) {
        log_line("status page off: VRIM_HTTP %s", err.c_str());
        return;
    }
    if (off) {
        log_line("status page off (VRIM_HTTP=off)");
        return;
    }
    const char *token = getenv("VRIM_HTTP_TOKEN");
    gToken = token ? token : "";
    if (!web_is_loopback(cfg.address) && gToken.empty()) {
        log_line("status page off: %s is not the loopback and VRIM_HTTP_TOKEN is not set", cfg.address.c_str());
        return;
    }
    cfg.token = gToken;
    gServer = new WebServer;
    if (!gServer->start(cfg, handle, &err)) {
        log_line("status page off: cannot listen on %s:%d: %s", cfg.address.c_str(), cfg.port, err.c_str());
        delete gServer;
        gServer = nullptr;
        return;
    }
    std::string host = cfg.address.find(':') != std::string::npos ? "[" + cfg.address + "]" : cfg.address;
    W.address = "http://" + host + ":" + std::to_string(gServer->port()) + "/";
    publish();
    log_line("status page: %s%s", W.address.c_str(), gToken.empty() ? "" : " (token needed from outside this computer and for STOP)");
}

void web_stop(void) {
    if (gServer) {
        gServer->stop();
        delete gServer;
        gServer = nullptr;
    }
    notify_stop();
    notify_poll();
    W.address.clear();
    publish();
}

std::string web_address(void) { return W.address; }

void web_publish_status(const char *text, const char *alert) {
    notify_poll();
    double now = Timer();
    Progress &pm = progress_map(), &ps = progress_scan();
    Progress &p = pm.active() ? pm : ps;
    W.status = text ? text : "";
    W.alert = alert ? alert : "";
    W.running = journal_scan_running() || gMapRunning;
    if (W.running) {
        parse_where(journal_where(), W);
        W.elapsed = p.elapsed(now);
        W.left = p.active() ? p.left(now) : 0;
        W.faults = journal_scan_fault_count();
        if (!W.alert.empty()) W.latestFault = W.alert;
    }
    publish();
    if (!gMapRunning) return;
    if (!gFirstFaultSent && journal_fault_count() > gMapFaultsAtStart) {
        gFirstFaultSent = true;
        send_event("first fault", {{"fault", W.alert}, {"position", W.position}});
    }
    if (now - gLastBeat >= kHeartbeat) {
        gLastBeat = now;
        send_event("heartbeat", {{"position", W.position}, {"of", W.of}, {"left", std::round(W.left)}});
    }
}

void web_map_begin(const char *mapPath, int first, int total, const char *kind) {
    gMapRunning = true;
    gMapKind = kind && *kind ? kind : "map scan";
    gStopBy.clear();
    gStoppedBy.clear();
    gFirstFaultSent = false;
    gMapFaultsAtStart = journal_fault_count();
    gLastBeat = Timer();
    gMapName = mapPath ? mapPath : "";
    gPicture.reset();
    // Position indices run from 1 to total; a map scan's are store rows, below VRIM_ROWS.
    gPictureSlots = std::max(total + 1, VRIM_ROWS);
    gMapFaults.clear();
    W.map = true;
    W.running = true;
    W.mapPath = gMapName;
    W.position = first;
    W.of = total;
    W.mapFaultCount = 0;
    W.mapFaults.reset();
    W.picture.reset();
    W.drift.reset();
    W.latestFault.clear();
    publish();
    send_event("map started", {{"position", first}, {"of", total}, {"left", std::round(progress_map().left(Timer()))}});
}

void web_map_position(int k, int total) {
    W.position = k;
    W.of = total;
    publish();
}

namespace {

// A written block into the page: the picture's cells of position k, the latest spectrum, the
// map's faults.
void take_block(int k, int xRead, int yRead, std::shared_ptr<const Spectrum> sp, const std::vector<std::string> &faults) {
    if (!gPicture && !sp->wl.empty() && gPictureSlots > 0) {
        // Sized once, at the first block, for every position and (as far as the cap allows) the
        // block's wavelengths: the blocks that follow only fill it in.
        size_t cols = std::min(sp->wl.size(), std::max<size_t>(1, kPictureCellsMax / (size_t)gPictureSlots));
        std::vector<int> wl(sp->wl.begin(), sp->wl.begin() + (long)cols);
        if ((size_t)gPictureSlots * cols <= kPictureCellsMax) {
            gPicture = std::make_shared<MapPicture>(gPictureSlots, wl);
            W.picture = gPicture;
        }
    }
    if (gPicture) gPicture->put(k, xRead, yRead, sp->wl, sp->qe);
    W.spectrum = std::move(sp);
    if (!faults.empty()) {
        for (const std::string &f : faults) gMapFaults.push_back("position " + std::to_string(k) + ": " + f);
        if (gMapFaults.size() > kPageFaultsShown)
            gMapFaults.erase(gMapFaults.begin(), gMapFaults.end() - (long)kPageFaultsShown);
        W.mapFaultCount += (int)faults.size();
        W.mapFaults = std::make_shared<const std::vector<std::string>>(gMapFaults);
    }
    publish();
}

}  // namespace

void web_map_block(int k, int xRead, int yRead, int n, const std::vector<std::string> &faults) {
    if (k < 0 || k >= VRIM_ROWS) return;
    if (n < 0) n = 0;
    if (n > VRIM_POINTS) n = VRIM_POINTS;
    auto sp = std::make_shared<Spectrum>();
    sp->wl.assign(wl[0], wl[0] + n);
    sp->qe.assign(qe[k], qe[k] + n);
    sp->cur.assign(tok[k], tok[k] + n);
    take_block(k, xRead, yRead, std::move(sp), faults);
}

void web_map_block_values(int k, int xRead, int yRead, const std::vector<int> &wl, const std::vector<float> &qe,
                          const std::vector<float> &cur, const std::vector<std::string> &faults) {
    auto sp = std::make_shared<Spectrum>();
    sp->wl = wl;
    sp->qe = qe;
    sp->cur = cur;
    take_block(k, xRead, yRead, std::move(sp), faults);
}

void web_map_drift(const std::vector<DriftCheck> &checks) {
    W.drift = std::make_shared<const std::vector<DriftCheck>>(checks);
    publish();
}

void web_map_end(bool stopped, int writeErr, bool byPolicy) {
    if (!gMapRunning) return;
    gMapRunning = false;
    std::string by;
    if (writeErr) by = "write failure";
    else if (byPolicy) by = "fault policy";
    else if (stopped && EndRequestReceived()) by = std::string("signal ") + EndRequestName(EndRequestReceived());
    else if (stopped && K617_link_failed()) by = "electrometer's GPIB board failure";
    else if (stopped && !gStopBy.empty()) by = gStopBy;
    else if (stopped) by = "operator";
    gStoppedBy = by;
    gStopBy.clear();
    W.map = false;
    W.running = journal_scan_running();
    publish();
    int position = W.position, of = W.of;
    if (!by.empty()) {
        record_stopped_by(by.c_str());
        log_line("%s stopped by %s at position %d of %d", gMapKind.c_str(), by.c_str(), position, of);
        send_event("map stopped", {{"by", by}, {"position", position}, {"of", of}});
    } else {
        send_event("map finished", {{"position", position}, {"of", of}});
    }
}

void web_map_event(const char *event, const char *detail) {
    send_event(event ? event : "", {{"detail", detail ? detail : ""}, {"position", W.position}, {"of", W.of}});
}

std::string web_stopped_by(void) { return gStoppedBy; }
