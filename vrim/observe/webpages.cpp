/*
 * Builds the pages of a small status web view of the running scan from a PageSnapshot: a JSON
 * status record, an HTML page that reloads itself every 10 seconds, a PNG picture of the map at
 * one wavelength, and the tail of the log file. MapPicture keeps the map's positions and quantum
 * efficiencies in arrays of atomics, so put can write a position while a page reads the same
 * picture without a lock. page_index_html links to the picture, the JSON and the log by their
 * paths and formats times with progress_hms, as the status line does. Each function returns the
 * whole body as one string.
 */
#include "vrim/observe/webpages.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>

#include <nlohmann/json.hpp>

#include "formats/maprecord.h"
#include "platform/core/clock.h"
#include "vrim/observe/progress.h"

namespace {

// This caps the read at the last 256 KiB, so a long session's log is never read whole; the
// requested lines come from within that window.
const long kLogTailBytes = 256 * 1024;  // bytes of the log's end /log looks at

// This escapes the characters that would break element text or a double-quoted attribute. Every
// status, fault and path text goes through it before entering the page.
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

}  // namespace

// A negative n gives an empty picture. Each position gets a row of w.size() values, stored row by
// row. All values are NaN and seen is false until put fills the row, so pages skip unfilled
// positions.
MapPicture::MapPicture(int n, const std::vector<int> &w)
    : positions(n > 0 ? n : 0), wl(w), seen_(new std::atomic<bool>[(size_t)positions]),
      x_(new std::atomic<int>[(size_t)positions]), y_(new std::atomic<int>[(size_t)positions]),
      q_(new std::atomic<float>[(size_t)positions * w.size()]) {
    for (int k = 0; k < positions; k++) seen_[(size_t)k] = false, x_[(size_t)k] = 0, y_[(size_t)k] = 0;
    for (size_t i = 0; i < (size_t)positions * w.size(); i++) q_[i] = std::numeric_limits<float>::quiet_NaN();
}

void MapPicture::put(int k, int x, int y, const std::vector<int> &w, const std::vector<float> &qe) {
    // A k outside the picture is ignored. Columns are matched by wavelength value, not by index:
    // picture wl {4000, 4100, 4200} with w {4100, 4200} and qe {0.5, 0.6} stores NaN, 0.5, 0.6.
    if (k < 0 || k >= positions) return;
    x_[(size_t)k].store(x, std::memory_order_relaxed);
    y_[(size_t)k].store(y, std::memory_order_relaxed);
    for (size_t c = 0; c < wl.size(); c++) {
        float v = std::numeric_limits<float>::quiet_NaN();  // a wavelength this block lacks
        for (size_t i = 0; i < w.size() && i < qe.size(); i++)
            if (w[i] == wl[c]) {
                v = qe[i];
                break;
            }
        q_[(size_t)k * wl.size() + c].store(v, std::memory_order_relaxed);
    }
    // This is stored last with release order, so a reader that loads seen_ with acquire and finds
    // it true also sees the x, y and values written above.
    seen_[(size_t)k].store(true, std::memory_order_release);
}

std::string page_status_json(const PageSnapshot &S) {
    // ordered_json keeps the keys in the order they are set here.
    nlohmann::ordered_json j;
    j["state"] = S.running ? "running" : "idle";
    j["scan"] = S.kind;
    j["status"] = S.status;
    j["position"] = S.position;
    j["of"] = S.of;
    j["point"] = S.point;
    j["points"] = S.points;
    j["wavelength"] = S.wavelength;
    // Times are rounded to whole seconds, as the page shows them.
    j["elapsed"] = std::round(S.elapsed);
    j["left"] = std::round(S.left);
    j["faults"] = S.faults;
    j["latestFault"] = S.latestFault;
    j["map"] = S.mapPath;
    nlohmann::ordered_json d = nlohmann::ordered_json::array();
    if (S.drift)
        for (const DriftCheck &c : *S.drift)
            d.push_back({{"time", c.time}, {"after_position", c.afterPosition}, {"ratio", c.ratio}});
    j["drift"] = d;
    // The output has no indentation and keeps non-ASCII as UTF-8; invalid UTF-8 in a status or
    // fault text is replaced rather than thrown on.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string page_map_png(const PageSnapshot &S, double nm) {
    const int W = 480, H = 360;  // pixels
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // With no picture, the image holds only the caption with the requested wavelength and 0
    // positions.
    const MapPicture *m = S.picture.get();
    // The column nearest to nm.
    int col = -1;
    if (m)
        for (size_t i = 0; i < m->wl.size(); i++)
            if (col < 0 || std::fabs(m->wl[i] / 10.0 - nm) < std::fabs(m->wl[(size_t)col] / 10.0 - nm)) col = (int)i;
    struct Cell {
        int x, y;   // microsteps
        double q;   // QE, NaN unmeasured
    };
    std::vector<Cell> cells;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
    if (m && col >= 0)
        for (int k = 0; k < m->positions; k++) {
            if (!m->seen(k)) continue;
            Cell c{m->x(k), m->y(k), (double)m->qe(k, (size_t)col)};
            // The first seen cell starts the bounding box, and later cells widen it.
            if (cells.empty()) minX = maxX = c.x, minY = maxY = c.y;
            minX = std::min(minX, c.x), maxX = std::max(maxX, c.x), minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
            cells.push_back(c);
        }
    // lo and hi span only finite values, so unmeasured cells do not stretch the colour scale. With
    // no finite value, the caption omits the scale.
    double lo = INFINITY, hi = -INFINITY;
    for (const Cell &c : cells)
        if (std::isfinite(c.q)) lo = std::min(lo, c.q), hi = std::max(hi, c.q);
    p.setPen(Qt::black);
    double shown = col >= 0 ? m->wl[(size_t)col] / 10.0 : nm;
    QString scale = std::isfinite(lo) ? QString(", QE %1 (blue) to %2 (red)").arg(lo, 0, 'g', 4).arg(hi, 0, 'g', 4) : QString();
    p.drawText(8, 18, QString("QE at %1 nm, %2 positions%3").arg(shown, 0, 'f', 1).arg(cells.size()).arg(scale));
    // About sqrt(n)+1 cells fit across, then the size is halved: 100 cells give 360 / 11 / 2 = 16
    // pixels, never below 2. A single cell is 40 pixels.
    int cell = cells.size() > 1 ? std::max(2, std::min(W, H) / ((int)std::sqrt((double)cells.size()) + 1) / 2) : 40;
    // The cells' centres span the picture below the caption, whole cells inside it.
    const int left = cell / 2 + 4, right = W - cell / 2 - 4, top = 28 + cell / 2, bottom = H - cell / 2 - 4;
    // A zero span along an axis (one row or column of positions) puts every cell on the picture's
    // middle line for that axis.
    double sx = maxX > minX ? (double)(right - left) / (maxX - minX) : 0;
    double sy = maxY > minY ? (double)(bottom - top) / (maxY - minY) : 0;
    for (const Cell &c : cells) {
        int cx = sx > 0 ? left + (int)((c.x - minX) * sx) : W / 2;
        // Larger y is drawn higher, since image rows grow downward.
        int cy = sy > 0 ? bottom - (int)((c.y - minY) * sy) : (top + bottom) / 2;
        QColor colour(200, 200, 200);
        if (std::isfinite(c.q)) {
            // The hue runs from 0.66 (blue) at lo to 0 (red) at hi. When all values are equal, f
            // is 0.5; unmeasured cells stay grey.
            double f = hi > lo ? (c.q - lo) / (hi - lo) : 0.5;
            colour = QColor::fromHsvF((1.0 - f) * 0.66, 0.85, 0.95);
        }
        p.fillRect(cx - cell / 2, cy - cell / 2, cell, cell, colour);
    }
    // The painter is ended before the image is encoded, so all drawing is in the saved PNG.
    p.end();
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    // The string is built from data and size, so zero bytes in the PNG are kept.
    return std::string(out.constData(), (size_t)out.size());
}

std::string page_log_tail(const std::string &path, int lines) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "";
    f.seekg(0, std::ios::end);
    long size = (long)f.tellg();
    long from = size > kLogTailBytes ? size - kLogTailBytes : 0;
    f.seekg(from);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // When reading starts mid-file, the first partial line is dropped. With no newline in the
    // window, nothing is returned.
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

std::string page_index_html(const PageSnapshot &S, double nm) {
    double total = S.elapsed + S.left;
    // The bar shows elapsed as a share of elapsed plus left: 300 s and 900 s give 25 %. With no
    // time known, a running scan shows 0 % and an idle one 100 %.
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
    if (S.mapFaultCount == 0 || !S.mapFaults) h += "<p>none</p>";
    else {
        // When the count exceeds the list kept, the page says how many faults there are in all and
        // how many are listed.
        if ((size_t)S.mapFaultCount > S.mapFaults->size())
            h += "<p>" + std::to_string(S.mapFaultCount) + " in all; the latest " + std::to_string(S.mapFaults->size()) +
                 ":</p>";
        h += "<ul>";
        for (const std::string &f : *S.mapFaults) h += "<li>" + html_escape(f) + "</li>";
        h += "</ul>";
    }
    if (S.drift && !S.drift->empty()) {
        const std::vector<DriftCheck> &drift = *S.drift;
        h += "<h3>Drift of the lamp</h3><table><tr><td>check</td><td>time</td><td>after position</td>"
             "<td>of the start</td></tr>";
        // Only the latest 50 checks are shown, each numbered by its place in the whole list, so
        // numbers stay the same as older rows drop off.
        size_t from = drift.size() > 50 ? drift.size() - 50 : 0;
        for (size_t i = from; i < drift.size(); i++) {
            const DriftCheck &c = drift[i];
            char row[240], of[48] = "no reading";
            // A ratio of 0.985 shows as "0.985 (-1.5 %)"; a non-finite ratio shows as "no
            // reading".
            if (std::isfinite(c.ratio)) snprintf(of, sizeof of, "%.3f (%+.1f %%)", c.ratio, (c.ratio - 1.0) * 100.0);
            snprintf(row, sizeof row, "<tr><td>%zu</td><td>%s</td><td>%d</td><td>%s</td></tr>", i + 1,
                     iso8601_local((long long)c.time).c_str(), c.afterPosition, of);
            h += row;
        }
        h += "</table>";
    }
    char nmText[32];
    // One formatted text feeds the heading, the form's value and the picture's query, so the image
    // shown matches its heading.
    snprintf(nmText, sizeof nmText, "%.1f", nm);
    h += "<h3>Map at " + std::string(nmText) + " nm</h3><form><input name=\"wavelength\" value=\"" +
         std::string(nmText) + "\" size=\"6\"> nm <button>show</button></form>";
    h += "<img alt=\"map\" src=\"/map.png?wavelength=" + std::string(nmText) + "\">";
    h += "<h3>Latest spectrum</h3>";
    if (!S.spectrum || S.spectrum->wl.empty()) h += "<p>none yet</p>";
    else {
        const Spectrum &sp = *S.spectrum;
        h += "<table><tr><td>nm</td><td>current (A)</td><td>QE</td></tr>";
        // A point not measured (a failed reading) shows as such, never as a number.
        auto cell = [](const std::vector<float> &v, size_t i) {
            char t[32] = "no value";
            if (i < v.size() && std::isfinite(v[i])) snprintf(t, sizeof t, "%.4g", (double)v[i]);
            return std::string(t);
        };
        for (size_t i = 0; i < sp.wl.size(); i++) {
            char nmCell[24];
            // Wavelengths are in tenths of a nanometre: 5325 shows as 532.5.
            snprintf(nmCell, sizeof nmCell, "%.1f", sp.wl[i] / 10.0);
            h += "<tr><td>" + std::string(nmCell) + "</td><td>" + cell(sp.cur, i) + "</td><td>" + cell(sp.qe, i) +
                 "</td></tr>";
        }
        h += "</table>";
    }
    h += "<p><a href=\"/status.json\">status.json</a> · <a href=\"/record.json\">record.json</a> · "
         "<a href=\"/log?lines=50\">log</a></p></body></html>\n";
    return h;
}

