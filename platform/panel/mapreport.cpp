// The map view's palettes and its picture for a report.
#include "platform/panel/mapreport.h"

#include <qcustomplot.h>

#include <QPainter>
#include <algorithm>
#include <cmath>

const char *mappal_name(int palette) { return palette == MAPPAL_RAINBOW ? "rainbow" : "viridis"; }

QCPColorGradient mapview_gradient(int palette) {
    QCPColorGradient g;
    if (palette == MAPPAL_RAINBOW) {
        g = QCPColorGradient(QCPColorGradient::gpJet);
    } else {
        // Samples of the viridis map; linear steps between them stay close to its uniform lightness.
        g.clearColorStops();
        g.setColorInterpolation(QCPColorGradient::ciRGB);
        g.setColorStopAt(0.00, QColor(0x44, 0x01, 0x54));
        g.setColorStopAt(0.13, QColor(0x48, 0x24, 0x75));
        g.setColorStopAt(0.25, QColor(0x41, 0x44, 0x87));
        g.setColorStopAt(0.38, QColor(0x35, 0x5f, 0x8d));
        g.setColorStopAt(0.50, QColor(0x2a, 0x78, 0x8e));
        g.setColorStopAt(0.63, QColor(0x21, 0x91, 0x8c));
        g.setColorStopAt(0.75, QColor(0x22, 0xa8, 0x84));
        g.setColorStopAt(0.88, QColor(0x7a, 0xd1, 0x51));
        g.setColorStopAt(1.00, QColor(0xfd, 0xe7, 0x25));
    }
    // A cell without a measured value is drawn grey: "no data", never a colour of the scale.
    g.setNanHandling(QCPColorGradient::nhNanColor);
    g.setNanColor(QColor(170, 170, 170));
    return g;
}

void mapview_current_unit(double maxAbs, double *factor, QString *unit) {
    static const struct {
        double below;  // A
        double factor;
        const char *unit;
    } kUnits[] = {{1e-9, 1e12, "pA"}, {1e-6, 1e9, "nA"}, {1e-3, 1e6, "\u00b5A"}, {1.0, 1e3, "mA"}};
    *factor = 1;
    *unit = "A";
    if (!std::isfinite(maxAbs)) return;
    for (const auto &u : kUnits)
        if (maxAbs < u.below) {
            *factor = u.factor;
            *unit = QString::fromUtf8(u.unit);
            return;
        }
}

QImage mapview_report_image(QCustomPlot *plot, const QString &title, const QString &subtitle, const QString &text,
                            int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont big = plot->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    QFont small = plot->font();
    const int margin = 8;
    int y = margin;
    p.setPen(Qt::black);
    p.setFont(big);
    QRect tr = p.boundingRect(QRect(margin, y, w - 2 * margin, h), Qt::AlignHCenter | Qt::TextWordWrap, title);
    p.drawText(tr, Qt::AlignHCenter | Qt::TextWordWrap, title);
    y = tr.bottom() + 2;
    p.setFont(small);
    if (!subtitle.isEmpty()) {
        QRect sr = p.boundingRect(QRect(margin, y, w - 2 * margin, h), Qt::AlignHCenter | Qt::TextWordWrap, subtitle);
        p.drawText(sr, Qt::AlignHCenter | Qt::TextWordWrap, subtitle);
        y = sr.bottom() + 4;
    }
    QRect textBox = p.boundingRect(QRect(margin, 0, w - 2 * margin, h), Qt::AlignLeft | Qt::TextWordWrap, text);
    int plotH = h - y - textBox.height() - 2 * margin;
    // The plot at the size its axes were fitted to (its viewport: the widget, or the part of it
    // a picture uses), scaled as a whole: a new size would distort one microstep as long on X as
    // on Y.
    int vw = plot->viewport().width(), vh = plot->viewport().height();
    if (plotH > 50 && vw > 0 && vh > 0) {
        double scale = std::min(double(w - 2 * margin) / vw, double(plotH) / vh);
        QPixmap pm = plot->toPixmap(vw, vh, scale);
        int pw = (int)std::lround(vw * scale), ph = (int)std::lround(vh * scale);
        p.drawPixmap(QRect((w - pw) / 2, y, pw, ph), pm);
        y += ph + margin;
    }
    p.drawText(QRect(margin, y, w - 2 * margin, h - y), Qt::AlignLeft | Qt::TextWordWrap, text);
    return img;
}
