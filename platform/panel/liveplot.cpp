// Curves that grow while they are measured (see liveplot.h).
#include "platform/panel/liveplot.h"

#include <vector>

#include "platform/panel/curveplot.h"
#include "platform/panel/ui_panel.h"
#include "platform/panel/userint.h"

// Widens the integer x and float y values into double arrays and hands them to the graph's
// setCurveData, whose refusal becomes UIEInvalidPlot; a lookup error from ui_ctrl is returned as
// it stands, and n of 0 accepts null arrays.
int SetPlotPoints(int panel, int graph, int plotHandle, const int *x, const float *y, int n) {
    int err = 0;
    UiControl *c = ui_ctrl(panel, graph, &err);
    if (!c) return err;
    auto *g = qobject_cast<CurvePlot *>(c->w);
    if (!g) return UIEInvalidControl;
    if (n < 0 || (n > 0 && (!x || !y))) return UIEOutOfRange;
    std::vector<double> xs((size_t)n), ys((size_t)n);
    for (int i = 0; i < n; i++) {
        xs[(size_t)i] = x[i];
        ys[(size_t)i] = y[i];
    }
    return g->setCurveData(plotHandle, xs.data(), ys.data(), n) ? 0 : UIEInvalidPlot;
}
