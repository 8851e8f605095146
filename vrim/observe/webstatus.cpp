#include "vrim/observe/webstatus.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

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
#include "vrim/observe/progress.h"
#include "vrim/store.h"

namespace {

const double kHeartbeat = 3600;  // program seconds between heartbeats of a running map
const int kLogLinesMax = 1000;   // lines /log gives at most
const long kLogTailBytes = 256 * 1024;  // bytes of the log's end /log looks at

struct BlockSeen {
    int k = 0;                 // position (store row)
    int x = 0, y = 0;          // microsteps, read back
    std::vector<int> wl;       // tenths of a nanometre
    std::vector<float> qe;     // unit of the reference table
};

// What the page shows; written by the program's thread, read by the server's, under `m`.
struct Snapshot {
    std::mutex m;
    std::string status, alert;   // the status line
    bool running = false;        // a scan runs
    std::string kind;            // "map scan", "sample scan", ... of the running or last scan
    bool map = false;            // a map scan runs
    std::string mapPath;
    int position = 0, of = 0;    // position k of N of the map
    int point = 0, points = 0;   // point i of n
    double wavelength = 0;       // nm
    double elapsed = 0, left = 0;  // program seconds
    int faults = 0;              // faults of the running (or last) scan
    std::string latestFault;
    std::vector<std::string> mapFaults;  // the map's faults, block by block
    std::vector<BlockSeen> blocks;
    std::vector<DriftCheck> drift;  // the running (or last) map's checks of the lamp's drift
    std::vector<int> specWl;     // latest spectrum: tenths of a nanometre
    std::vector<float> specQe, specCur;  // its QE and current (amperes)
    std::string logPath;
    std::string address;         // "http://…/" while on
};
Snapshot S;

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
void parse_where(const std::string &w, Snapshot &s) {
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

std::string status_json() {
    std::lock_guard<std::mutex> lk(S.m);
    nlohmann::ordered_json j;
    j["state"] = S.running ? "running" : "idle";
    j["scan"] = S.kind;
    j["status"] = S.status;
    j["position"] = S.position;
    j["of"] = S.of;
    j["point"] = S.point;
    j["points"] = S.points;
    j["wavelength"] = S.wavelength;
    j["elapsed"] = std::round(S.elapsed);
    j["left"] = std::round(S.left);
    j["faults"] = S.faults;
    j["latestFault"] = S.latestFault;
    j["map"] = S.mapPath;
    nlohmann::ordered_json d = nlohmann::ordered_json::array();
    for (const DriftCheck &c : S.drift)
        d.push_back({{"time", c.time}, {"after_position", c.afterPosition}, {"ratio", c.ratio}});
    j["drift"] = d;
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The map as coloured squares at the wavelength nearest to nm, QE from blue (lowest) to red.
QByteArray map_png(double nm) {
    std::vector<BlockSeen> blocks;
    {
        std::lock_guard<std::mutex> lk(S.m);
        blocks = S.blocks;
    }
    const int W = 480, H = 360;  // pixels
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    std::vector<double> v;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    bool first = true;
    for (const BlockSeen &b : blocks) {
        double q = NAN;
        int best = -1;
        for (size_t i = 0; i < b.wl.size(); i++)
            if (best < 0 || std::fabs(b.wl[i] / 10.0 - nm) < std::fabs(b.wl[(size_t)best] / 10.0 - nm)) best = (int)i;
        if (best >= 0) q = b.qe[(size_t)best];
        v.push_back(q);
        if (first) {
            minX = maxX = b.x;
            minY = maxY = b.y;
            first = false;
        }
        minX = std::min(minX, b.x), maxX = std::max(maxX, b.x), minY = std::min(minY, b.y), maxY = std::max(maxY, b.y);
    }
    double lo = INFINITY, hi = -INFINITY;
    for (double q : v)
        if (std::isfinite(q)) lo = std::min(lo, q), hi = std::max(hi, q);
    p.setPen(Qt::black);
    QString scale = std::isfinite(lo) ? QString(", QE %1 (blue) to %2 (red)").arg(lo, 0, 'g', 4).arg(hi, 0, 'g', 4) : QString();
    p.drawText(8, 18, QString("QE at %1 nm, %2 positions%3").arg(nm, 0, 'f', 1).arg(blocks.size()).arg(scale));
    int cell = blocks.size() > 1 ? std::max(6, std::min(W, H) / ((int)std::sqrt((double)blocks.size()) + 1) / 2) : 40;
    // The cells' centres span the picture below the caption, whole cells inside it.
    const int left = cell / 2 + 4, right = W - cell / 2 - 4, top = 28 + cell / 2, bottom = H - cell / 2 - 4;
    double sx = maxX > minX ? (double)(right - left) / (maxX - minX) : 0;
    double sy = maxY > minY ? (double)(bottom - top) / (maxY - minY) : 0;
    for (size_t i = 0; i < blocks.size(); i++) {
        int cx = sx > 0 ? left + (int)((blocks[i].x - minX) * sx) : W / 2;
        int cy = sy > 0 ? bottom - (int)((blocks[i].y - minY) * sy) : (top + bottom) / 2;
        QColor c(200, 200, 200);
        if (std::isfinite(v[i])) {
            double f = hi > lo ? (v[i] - lo) / (hi - lo) : 0.5;
            c = QColor::fromHsvF((1.0 - f) * 0.66, 0.85, 0.95);
        }
        p.fillRect(cx - cell / 2, cy - cell / 2, cell, cell, c);
    }
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

std::string read_record() {
    std::string path;
    {
        std::lock_guard<std::mutex> lk(S.m);
        path = S.mapPath;
    }
    if (path.empty()) return "";
    std::ifstream f(maprecord_path(path), std::ios::binary);
    if (!f) return "";
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return text;
}

std::string log_tail(int lines) {
    std::string path;
    {
        std::lock_guard<std::mutex> lk(S.m);
        path = S.logPath;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    f.seekg(0, std::ios::end);
    long size = (long)f.tellg();
    long from = size > kLogTailBytes ? size - kLogTailBytes : 0;
    f.seekg(from);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (from > 0) {
        size_t nl = text.find('\n');
        text = nl == std::string::npos ? "" : text.substr(nl + 1);
    }
    std::vector<size_t> starts;  // offsets of the lines' starts
    for (size_t i = 0; i < text.size(); i++)
        if (i == 0 || text[i - 1] == '\n') starts.push_back(i);
    size_t first = starts.size() > (size_t)lines ? starts.size() - (size_t)lines : 0;
    return starts.empty() ? "" : text.substr(starts[first]);
}

std::string html_escape(const std::string &s) {
    std::string o;
    for (char c : s) {
        if (c == '<') o += "&lt;";
        else if (c == '>') o += "&gt;";
        else if (c == '&') o += "&amp;";
        else if (c == '"') o += "&quot;";
        else o += c;
    }
    return o;
}

std::string index_html(double nm) {
    std::lock_guard<std::mutex> lk(S.m);
    double total = S.elapsed + S.left;
    int pct = total > 0 ? (int)std::lround(100.0 * S.elapsed / total) : (S.running ? 0 : 100);
    std::string h =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"10\">"
        "<title>vrim status</title><style>body{font-family:sans-serif;margin:1.5em;max-width:60em}"
        ".bar{background:#ddd;height:1.2em;width:100%}.bar div{background:#2a7;height:100%}"
        ".alert{color:#b00}table{border-collapse:collapse}td{padding:0 .6em;font-family:monospace}</style></head><body>";
    h += "<h2>vrim: " + html_escape(S.running ? S.kind : std::string("no scan running")) + "</h2>";
    h += "<p id=\"status\">" + html_escape(S.status) + "</p>";
    if (!S.alert.empty()) h += "<p class=\"alert\">" + html_escape(S.alert) + "</p>";
    h += "<div class=\"bar\"><div style=\"width:" + std::to_string(pct) + "%\"></div></div>";
    h += "<p>elapsed " + progress_hms(S.elapsed) + ", left " + progress_hms(S.left);
    if (S.map) h += "; position " + std::to_string(S.position) + " of " + std::to_string(S.of);
    if (!S.mapPath.empty()) h += "; map file " + html_escape(S.mapPath);
    h += "</p><h3>Faults of the map</h3>";
    if (S.mapFaults.empty()) h += "<p>none</p>";
    else {
        h += "<ul>";
        size_t from = S.mapFaults.size() > 50 ? S.mapFaults.size() - 50 : 0;
        for (size_t i = from; i < S.mapFaults.size(); i++) h += "<li>" + html_escape(S.mapFaults[i]) + "</li>";
        h += "</ul>";
    }
    if (!S.drift.empty()) {
        h += "<h3>Drift of the lamp</h3><table><tr><td>check</td><td>time</td><td>after position</td>"
             "<td>of the start</td></tr>";
        size_t from = S.drift.size() > 50 ? S.drift.size() - 50 : 0;
        for (size_t i = from; i < S.drift.size(); i++) {
            const DriftCheck &c = S.drift[i];
            char row[240], of[48] = "no reading";
            if (std::isfinite(c.ratio)) snprintf(of, sizeof of, "%.3f (%+.1f %%)", c.ratio, (c.ratio - 1.0) * 100.0);
            snprintf(row, sizeof row, "<tr><td>%zu</td><td>%s</td><td>%d</td><td>%s</td></tr>", i + 1,
                     iso8601_local((long long)c.time).c_str(), c.afterPosition, of);
            h += row;
        }
        h += "</table>";
    }
    char nmText[32];
    snprintf(nmText, sizeof nmText, "%.1f", nm);
    h += "<h3>Map at " + std::string(nmText) + " nm</h3><form><input name=\"wavelength\" value=\"" +
         std::string(nmText) + "\" size=\"6\"> nm <button>show</button></form>";
    h += "<img alt=\"map\" src=\"/map.png?wavelength=" + std::string(nmText) + "\">";
    h += "<h3>Latest spectrum</h3>";
    if (S.specWl.empty()) h += "<p>none yet</p>";
    else {
        h += "<table><tr><td>nm</td><td>current (A)</td><td>QE</td></tr>";
        for (size_t i = 0; i < S.specWl.size(); i++) {
            char row[160];
            snprintf(row, sizeof row, "<tr><td>%.1f</td><td>%.4g</td><td>%.4g</td></tr>", S.specWl[i] / 10.0,
                     (double)S.specCur[i], (double)S.specQe[i]);
            h += row;
        }
        h += "</table>";
    }
    h += "<p><a href=\"/status.json\">status.json</a> · <a href=\"/record.json\">record.json</a> · "
         "<a href=\"/log?lines=50\">log</a></p></body></html>\n";
    return h;
}

bool parse_number(const std::string &t, double lo, double hi, double *v) {
    if (t.empty() || t.size() > 16) return false;
    char *end = nullptr;
    double d = strtod(t.c_str(), &end);
    if (!end || *end || !std::isfinite(d) || d < lo || d > hi) return false;
    *v = d;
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
    bool get = q.method == "GET" || q.method == "HEAD";
    if (q.path == "/stop") {
        if (q.method != "POST") return bad(405, "Use POST /stop.");
        if (gToken.empty()) return bad(403, "Stopping from the page needs VRIM_HTTP_TOKEN set at start.");
        if (!q.tokenGiven) return bad(401, "A token is needed: Authorization: Bearer TOKEN.");
        {
            std::lock_guard<std::mutex> lk(S.m);
            if (!S.running) return bad(409, "No scan runs.");
        }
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
        if (it == q.query.end()) {
            std::lock_guard<std::mutex> lk(S.m);
            nm = S.specWl.empty() ? 0 : S.specWl[S.specWl.size() / 2] / 10.0;
        }
        WebReply r;
        r.type = "text/html; charset=utf-8";
        r.body = index_html(nm);
        return r;
    }
    if (q.path == "/status.json") return json_reply(status_json());
    if (q.path == "/record.json") {
        std::string rec = read_record();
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
        QByteArray png = map_png(nm);
        r.body.assign(png.constData(), (size_t)png.size());
        return r;
    }
    if (q.path == "/log") {
        double n = 50;
        auto it = q.query.find("lines");
        if (it != q.query.end() && !parse_number(it->second, 1, kLogLinesMax, &n))
            return bad(400, "lines must be a whole number from 1 to 1000");
        WebReply r;
        r.body = log_tail((int)n);
        return r;
    }
    return bad(404, "Not here: /, /status.json, /map.png?wavelength=NM, /record.json, /log?lines=N, POST /stop.");
}

}  // namespace

void web_start(void) {
    {
        std::lock_guard<std::mutex> lk(S.m);
        S.logPath = journal_log_path();
    }
    notify_start_from_env();
    bool off = false;
    WebServerConfig cfg;
    std::string err;
    const char *spec = getenv("VRIM_HTTP");
    if (!web_parse_listen(spec, &off, &cfg.address, &cfg.port, &err)) {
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
    std::string addr = "http://" + host + ":" + std::to_string(gServer->port()) + "/";
    {
        std::lock_guard<std::mutex> lk(S.m);
        S.address = addr;
    }
    log_line("status page: %s%s", addr.c_str(), gToken.empty() ? "" : " (token needed from outside this computer and for STOP)");
}

void web_stop(void) {
    if (gServer) {
        gServer->stop();
        delete gServer;
        gServer = nullptr;
    }
    notify_stop();
    notify_poll();
    std::lock_guard<std::mutex> lk(S.m);
    S.address.clear();
}

std::string web_address(void) {
    std::lock_guard<std::mutex> lk(S.m);
    return S.address;
}

void web_publish_status(const char *text, const char *alert) {
    notify_poll();
    double now = Timer();
    Progress &pm = progress_map(), &ps = progress_scan();
    Progress &p = pm.active() ? pm : ps;
    int scanFaults = journal_scan_fault_count();
    {
        std::lock_guard<std::mutex> lk(S.m);
        S.status = text ? text : "";
        S.alert = alert ? alert : "";
        S.running = journal_scan_running() || gMapRunning;
        if (S.running) {
            parse_where(journal_where(), S);
            S.elapsed = p.elapsed(now);
            S.left = p.active() ? p.left(now) : 0;
            S.faults = scanFaults;
            if (!S.alert.empty()) S.latestFault = S.alert;
        }
    }
    if (!gMapRunning) return;
    if (!gFirstFaultSent && journal_fault_count() > gMapFaultsAtStart) {
        gFirstFaultSent = true;
        send_event("first fault", {{"fault", alert ? alert : ""}, {"position", S.position}});
    }
    if (now - gLastBeat >= kHeartbeat) {
        gLastBeat = now;
        std::lock_guard<std::mutex> lk(S.m);
        send_event("heartbeat", {{"position", S.position}, {"of", S.of}, {"left", std::round(S.left)}});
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
    {
        std::lock_guard<std::mutex> lk(S.m);
        S.map = true;
        S.running = true;
        S.mapPath = gMapName;
        S.position = first;
        S.of = total;
        S.mapFaults.clear();
        S.blocks.clear();
        S.drift.clear();
        S.latestFault.clear();
    }
    send_event("map started", {{"position", first}, {"of", total}, {"left", std::round(progress_map().left(Timer()))}});
}

void web_map_position(int k, int total) {
    std::lock_guard<std::mutex> lk(S.m);
    S.position = k;
    S.of = total;
}

void web_map_block(int k, int xRead, int yRead, int n, const std::vector<std::string> &faults) {
    if (k < 0 || k >= VRIM_ROWS) return;
    if (n < 0) n = 0;
    if (n > VRIM_POINTS) n = VRIM_POINTS;
    BlockSeen b;
    b.k = k;
    b.x = xRead;
    b.y = yRead;
    b.wl.assign(wl[0], wl[0] + n);
    b.qe.assign(qe[k], qe[k] + n);
    std::lock_guard<std::mutex> lk(S.m);
    S.specWl = b.wl;
    S.specQe = b.qe;
    S.specCur.assign(tok[k], tok[k] + n);
    for (const std::string &f : faults) S.mapFaults.push_back("position " + std::to_string(k) + ": " + f);
    S.blocks.push_back(std::move(b));
}

void web_map_block_values(int k, int xRead, int yRead, const std::vector<int> &wl, const std::vector<float> &qe,
                          const std::vector<float> &cur, const std::vector<std::string> &faults) {
    BlockSeen b;
    b.k = k;
    b.x = xRead;
    b.y = yRead;
    b.wl = wl;
    b.qe = qe;
    std::lock_guard<std::mutex> lk(S.m);
    S.specWl = wl;
    S.specQe = qe;
    S.specCur = cur;
    for (const std::string &f : faults) S.mapFaults.push_back("position " + std::to_string(k) + ": " + f);
    S.blocks.push_back(std::move(b));
}

void web_map_drift(const std::vector<DriftCheck> &checks) {
    std::lock_guard<std::mutex> lk(S.m);
    S.drift = checks;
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
    int position = 0, of = 0;
    {
        std::lock_guard<std::mutex> lk(S.m);
        S.map = false;
        S.running = journal_scan_running();
        position = S.position;
        of = S.of;
    }
    if (!by.empty()) {
        record_stopped_by(by.c_str());
        log_line("%s stopped by %s at position %d of %d", gMapKind.c_str(), by.c_str(), position, of);
        send_event("map stopped", {{"by", by}, {"position", position}, {"of", of}});
    } else {
        send_event("map finished", {{"position", position}, {"of", of}});
    }
}

void web_map_event(const char *event, const char *detail) {
    int position = 0, of = 0;
    {
        std::lock_guard<std::mutex> lk(S.m);
        position = S.position;
        of = S.of;
    }
    send_event(event ? event : "", {{"detail", detail ? detail : ""}, {"position", position}, {"of", of}});
}

std::string web_stopped_by(void) { return gStoppedBy; }
