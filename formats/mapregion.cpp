// Uniformity over part of a map (see mapregion.h).
#include "formats/mapregion.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

namespace {
// Returns the largest finite value of pts, or -INFINITY when none is finite (also for empty pts),
// so callers test top > 0 before using it.
double largest(const std::vector<MapPoint> &pts) {
    double top = -INFINITY;
    for (const MapPoint &p : pts)
        if (std::isfinite(p.value)) top = std::max(top, p.value);
    return top;
}
}  // namespace

std::vector<bool> mapedge_flags(const std::vector<MapPoint> &pts, const MapGrid &g) {
    std::vector<bool> edge(pts.size(), false);
    double top = largest(pts);
    // With no positive value, or a grid without cells, nothing is flagged and every entry stays
    // false.
    if (!(top > 0) || g.nx <= 0 || g.ny <= 0) return edge;
    double floor = 0.01 * top;
    // These are the cells holding at least one position with signal; being a set, several
    // positions falling in one cell count once.
    std::set<std::pair<int, int>> lit;
    for (const MapPoint &p : pts)
        if (std::isfinite(p.value) && p.value > floor)
            lit.insert({mapgrid_cell(p.x, g.x0, g.dx, g.nx), mapgrid_cell(p.y, g.y0, g.dy, g.ny)});
    // A neighbour outside the grid counts as unlit, so every lit position on the grid's border is
    // an edge cell.
    auto litAt = [&](int i, int j) {
        return i >= 0 && j >= 0 && i < g.nx && j < g.ny && lit.count({i, j}) > 0;
    };
    for (size_t k = 0; k < pts.size(); k++) {
        const MapPoint &p = pts[k];
        if (!(std::isfinite(p.value) && p.value > floor)) continue;
        // Example: in a 3 × 3 grid with every cell lit, only cell (1, 1) has four lit neighbours,
        // so 8 of the 9 positions are flagged.
        int i = mapgrid_cell(p.x, g.x0, g.dx, g.nx), j = mapgrid_cell(p.y, g.y0, g.dy, g.ny);
        // An axis of one cell has no neighbours along it: a single row is not all edge.
        bool open = (g.nx > 1 && (!litAt(i - 1, j) || !litAt(i + 1, j))) ||
                    (g.ny > 1 && (!litAt(i, j - 1) || !litAt(i, j + 1)));
        edge[k] = open;
    }
    return edge;
}

MapStats mapregion_stats(const std::vector<MapPoint> &pts, const MapRegion &region, const std::vector<bool> *leaveOut) {
    MapStats s;
    s.mean = s.sd = s.min = s.max = s.spread = NAN;
    double top = largest(pts);
    std::vector<double> v;
    for (size_t k = 0; k < pts.size(); k++) {
        const MapPoint &p = pts[k];
        if (!std::isfinite(p.value) || !region.contains(p.x, p.y)) continue;
        // A leaveOut shorter than pts leaves the points past its end in.
        if (leaveOut && k < leaveOut->size() && (*leaveOut)[k]) continue;
        // total counts every finite point in the region, including those under the floor; n counts
        // only those kept in v.
        s.total++;
        if (top > 0 && p.value > 0.01 * top) v.push_back(p.value);
    }
    if (v.empty()) return s;
    s.n = (int)v.size();
    double sum = 0;
    for (double x : v) sum += x;
    s.mean = sum / s.n;
    double ss = 0;
    for (double x : v) ss += (x - s.mean) * (x - s.mean);
    // This is the population deviation, dividing by n; a single point gives sd 0 and spread 0.
    s.sd = std::sqrt(ss / s.n);
    s.min = *std::min_element(v.begin(), v.end());
    s.max = *std::max_element(v.begin(), v.end());
    // Example: values 90, 100 and 110 give mean 100 and spread (110 − 90) / 100 = 0.2.
    s.spread = (s.max - s.min) / s.mean;
    return s;
}
