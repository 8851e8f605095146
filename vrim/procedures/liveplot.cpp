// Spectra that grow on their graphs while they are measured: each point is drawn as it comes, the
// row's curve is completed in place when the row ends; in a map the earlier positions fade to the
// grey band, so that the QE graph shows the position being measured over the band of the rest.
#include <vector>

#include "platform/panel/liveplot.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/procedures/procedures.h"
#include "vrim/store.h"

namespace {
// The row's curve with its first `count` points: its points replaced in place while it grows (only
// the coloured curves are drawn again, not the grey band behind them), a new curve for the row's
// first point.
void replace_curve(int graph, int *handle, const int *x, const float *y, int count, int colour) {
    if (*handle != 0 && SetPlotPoints(p1h, graph, *handle, x, y, count) == 0) return;
    int h = PlotXY(p1h, graph, x, y, count, VAL_INTEGER, VAL_FLOAT, VAL_THIN_LINE, VAL_EMPTY_SQUARE, VAL_SOLID, 1,
                   colour);
    *handle = h > 0 ? h : 0;
}
}  // namespace

void live_spectrum_point(int row, int count) {
    if (row < 0 || row >= VRIM_ROWS || count < 1 || count > VRIM_POINTS) return;
    if (row == 0) {
        replace_curve(GRAPH_REFERENCE, &plh[0], wl[0], tok[0], count, VAL_RED);
        return;
    }
    // The QE as the row's end will compute it, drawn only: the store's QE row changes when the
    // row is whole (a stopped scan leaves the earlier one).
    std::vector<float> q((size_t)count);
    for (int i = 0; i < count; i++) q[(size_t)i] = qe_point(qe[0][i], tok[row][i], tok[0][i]);
    replace_curve(GRAPH_SAMPLE, &plh[row], wl[row], tok[row], count, VAL_RED);
    replace_curve(GRAPH_QE, &plqeh[row], wl[row], q.data(), count, VAL_BLUE);
}

void live_discard_row(int row) {
    if (row < 1 || row >= VRIM_ROWS) return;
    if (plh[row] != 0) DeleteGraphPlot(p1h, GRAPH_SAMPLE, plh[row], 1);
    if (plqeh[row] != 0) DeleteGraphPlot(p1h, GRAPH_QE, plqeh[row], 1);
    plh[row] = 0;
    plqeh[row] = 0;
}

void live_quick_point(int count) {
    if (count < 1 || count > VRIM_POINTS) return;
    replace_curve(GRAPH_SAMPLE, &plh[1], wl[1], tok[1], count, VAL_RED);
}

void live_fade_row(int row) {
    if (row < 1 || row >= VRIM_ROWS) return;
    if (plqeh[row] != 0) SetPlotAttribute(p1h, GRAPH_QE, plqeh[row], ATTR_TRACE_COLOR, VAL_LT_GRAY);
    if (plh[row] != 0) SetPlotAttribute(p1h, GRAPH_SAMPLE, plh[row], ATTR_TRACE_COLOR, VAL_LT_GRAY);
    plh[row] = 0;
    plqeh[row] = 0;
}
