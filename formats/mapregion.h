// Uniformity over part of a map: the positions inside a rectangle the operator chose, and the
// edge cells of the area with signal (cells the detector only partly covers, whose low values
// would otherwise dominate (max − min) / mean). Plain arithmetic on the view's points.
#pragma once
#include <vector>

#include "formats/mapdata.h"

// A rectangle of the map in microsteps, edges included; `set` false means the whole map.
struct MapRegion {
    bool set = false;
    double x0 = 0, x1 = 0;  // microsteps, x0 <= x1
    double y0 = 0, y1 = 0;  // microsteps, y0 <= y1
    bool contains(double x, double y) const { return !set || (x >= x0 && x <= x1 && y >= y0 && y <= y1); }
};

// For each point, whether it is an edge cell: a position with signal (finite, above 1 % of the
// largest value of pts) of which at least one of the four neighbouring cells of grid g holds no
// position with signal or lies outside the grid. Points without signal are never edge cells.
std::vector<bool> mapedge_flags(const std::vector<MapPoint> &pts, const MapGrid &g);

// Uniformity figures over the points inside region (all points when it is not set), leaving out
// the points flagged in `leaveOut` when it is given (same length as pts). The signal floor is 1 %
// of the largest value of the whole map, so that a region in a dim corner is not judged against
// itself.
MapStats mapregion_stats(const std::vector<MapPoint> &pts, const MapRegion &region,
                         const std::vector<bool> *leaveOut = nullptr);
