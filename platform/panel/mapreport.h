// The map view's palettes and its picture for a report (mapreport.cpp).
#pragma once
#include <QImage>
#include <QString>

class QCPColorGradient;
class QCustomPlot;

// Palettes of the map view. Viridis-like is perceptually uniform (equal steps of value look like
// equal steps of colour, and it reads in grey); the rainbow is kept for those used to it.
enum MapPalette { MAPPAL_VIRIDIS = 0, MAPPAL_RAINBOW = 1 };
const char *mappal_name(int palette);
// The gradient of a palette; values that are not a number are drawn transparent.
QCPColorGradient mapview_gradient(int palette);

// Scale of a current for the spectra plot: the factor that brings |maxAbs| amperes to a readable
// number and the unit that goes with it ("pA", "nA", "µA", "mA", "A").
void mapview_current_unit(double maxAbs, double *factor, QString *unit);

// A report picture w × h: the title lines at the top, the plot (map and colour scale, without the
// view's controls) in the middle, the text (uniformity figures) wrapped below it.
QImage mapview_report_image(QCustomPlot *plot, const QString &title, const QString &subtitle, const QString &text,
                            int w, int h);
