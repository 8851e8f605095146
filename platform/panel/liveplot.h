// Curves that grow while they are measured.
#pragma once

// Replaces the points of a curve of a graph (handle from PlotXY) by the n points (x[i], y[i]),
// keeping its colour and style; drawn at once, the grey curves only when the axes change.
// Returns 0, UIEInvalidPanel / UIEInvalidControl for no such graph, UIEInvalidPlot for no such
// curve, UIEOutOfRange for n < 0 or missing arrays.
int SetPlotPoints(int panel, int graph, int plotHandle, const int *x, const float *y, int n);
