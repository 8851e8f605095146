// The QE map view on QCustomPlot's colour map.
#include "platform/panel/mapview.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSlider>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/panel/mapreport.h"
#include "platform/panel/ui_panel.h"

namespace {

QString value_text(double v, int quantity) {
    if (!std::isfinite(v)) return "no value";
    if (quantity == MAPQ_CURRENT) return QString::fromStdString(ui_eng(v, "A", 4));
    if (quantity == MAPQ_RESPONSIVITY) return QString::number(v, 'g', 4) + " A/W";
    if (quantity == MAPQ_QE_U_REL) return QString::number(v, 'g', 3) + " %";
    return QString::number(v, 'g', 4);
}

}  // namespace

MapView::MapView(QWidget *parent) : QWidget(parent) {
    plot_ = new QCustomPlot(this);
    plot_->setMinimumSize(260, 200);
    plot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    plot_->xAxis->setLabel("X (microsteps)");
    plot_->yAxis->setLabel("Y (microsteps)");
    plot_->xAxis->ticker()->setTickCount(4);
    plot_->yAxis->ticker()->setTickCount(4);
    map_ = new QCPColorMap(plot_->xAxis, plot_->yAxis);
    map_->setInterpolate(false);
    map_->setTightBoundary(false);
    scale_ = new QCPColorScale(plot_);
    plot_->plotLayout()->addElement(0, 1, scale_);
    scale_->setType(QCPAxis::atRight);
    scale_->axis()->ticker()->setTickCount(5);
    map_->setColorScale(scale_);
    map_->setGradient(mapview_gradient(palette_));
    auto *group = new QCPMarginGroup(plot_);
    plot_->axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, group);
    scale_->setMarginGroup(QCP::msBottom | QCP::msTop, group);

    faultMarks_ = plot_->addGraph();
    faultMarks_->setLineStyle(QCPGraph::lsNone);
    faultMarks_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, QPen(Qt::red, 2), Qt::NoBrush, 9));
    edgeMarks_ = plot_->addGraph();
    edgeMarks_->setLineStyle(QCPGraph::lsNone);
    edgeMarks_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssSquare, QPen(QColor(0xC0, 0xC0, 0xC0), 1), Qt::NoBrush, 5));
    selMark_ = plot_->addGraph();
    selMark_->setLineStyle(QCPGraph::lsNone);
    selMark_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, QPen(Qt::black, 2), Qt::NoBrush, 13));

    spectra_ = new QCustomPlot(this);
    spectra_->setMinimumSize(200, 160);
    spectra_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    spectra_->xAxis->setLabel("wavelength (nm)");
    spectra_->yAxis->setLabel("sample QE");
    spectra_->yAxis2->setLabel("sample current (A)");
    spectra_->yAxis2->setVisible(true);
    spectra_->yAxis2->setTickLabels(true);
    specQe_ = spectra_->addGraph(spectra_->xAxis, spectra_->yAxis);
    specQe_->setPen(QPen(QColor(0x00, 0x00, 0xFF)));
    specQe_->setName("QE");
    specQeErr_ = new QCPErrorBars(spectra_->xAxis, spectra_->yAxis);
    specQeErr_->setDataPlottable(specQe_);
    specQeErr_->setPen(QPen(QColor(0x00, 0x00, 0xFF)));
    specQeErr_->removeFromLegend();
    specCur_ = spectra_->addGraph(spectra_->xAxis, spectra_->yAxis2);
    specCur_->setPen(QPen(QColor(0xFF, 0x00, 0x00)));
    specCur_->setName("current");
    spectra_->legend->setVisible(true);
    spectra_->legend->setFont(QFont(font().family(), 8));
    spectra_->xAxis->ticker()->setTickCount(4);
    spectra_->yAxis->ticker()->setTickCount(5);
    spectra_->yAxis2->ticker()->setTickCount(5);
    spectra_->plotLayout()->insertRow(0);
    spectra_->plotLayout()->addElement(0, 0, new QCPTextElement(spectra_, "", QFont(font().family(), 9)));
    // The legend in a row of its own under the plot, where it covers no curve.
    spectra_->axisRect()->insetLayout()->take(spectra_->legend);
    spectra_->plotLayout()->addElement(2, 0, spectra_->legend);
    spectra_->legend->setFillOrder(QCPLegend::foColumnsFirst);
    spectra_->plotLayout()->setRowStretchFactor(2, 0.001);

    driftPlot_ = new QCustomPlot(this);
    driftPlot_->setMinimumSize(200, 90);
    driftPlot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    driftPlot_->xAxis->setLabel("minutes since the map's start value");
    driftPlot_->yAxis->setLabel("lamp drift");
    driftGraph_ = driftPlot_->addGraph();
    driftGraph_->setPen(QPen(QColor(0x80, 0x40, 0x00)));
    driftGraph_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
    driftPlot_->setVisible(false);

    quantityBox_ = new QComboBox(this);
    quantityBox_->addItem("sample QE", MAPQ_QE);
    quantityBox_->addItem("sample current (A)", MAPQ_CURRENT);
    quantityBox_->addItem("responsivity (A/W)", MAPQ_RESPONSIVITY);
    quantityBox_->addItem("QE relative uncertainty (%)", MAPQ_QE_U_REL);
    quantityBox_->addItem("drift-corrected QE", MAPQ_QE_CORRECTED);
    quantityBox_->setToolTip("Quantity shown at each position");
    wlSlider_ = new QSlider(Qt::Horizontal, this);
    wlSlider_->setRange(0, 0);
    wlSlider_->setToolTip("Wavelength among the map's");
    wlField_ = new QDoubleSpinBox(this);
    wlField_->setRange(0, 100000);
    wlField_->setDecimals(1);
    wlField_->setSuffix(" nm");
    wlField_->setKeyboardTracking(false);
    wlField_->setToolTip("Wavelength shown; a typed value goes to the nearest of the map's");
    statsLabel_ = new QLabel(this);
    statsLabel_->setWordWrap(true);
    statsLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    hoverLabel_ = new QLabel(this);
    hoverLabel_->setMinimumHeight(hoverLabel_->fontMetrics().height());

    auto *controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Show", this));
    controls->addWidget(quantityBox_);
    controls->addSpacing(8);
    controls->addWidget(new QLabel("at", this));
    controls->addWidget(wlSlider_, 1);
    controls->addWidget(wlField_);
    buildReportControls();
    controls->addSpacing(8);
    controls->addWidget(paletteBox_);
    controls->addWidget(lockBox_);
    controls->addWidget(lockLoEdit_);
    controls->addWidget(lockHiEdit_);
    auto *plots = new QHBoxLayout;
    plots->addWidget(plot_, 3);
    auto *side = new QVBoxLayout;
    side->addWidget(spectra_, 3);
    side->addWidget(driftPlot_, 1);
    plots->addLayout(side, 2);
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(2, 2, 2, 2);
    v->setSpacing(2);
    v->addLayout(controls);
    v->addWidget(titleLabel_);
    v->addLayout(plots, 1);
    v->addWidget(statsLabel_);
    v->addWidget(hoverLabel_);

    connect(quantityBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this](int i) {
        if (!syncing_) setQuantity(quantityBox_->itemData(i).toInt());
    });
    connect(wlSlider_, &QSlider::valueChanged, this, [this](int i) {
        if (syncing_) return;
        std::vector<float> w = data_.wavelengths();
        if (i >= 0 && i < (int)w.size()) setWavelengthNm(w[(size_t)i] / 10.0);
    });
    connect(wlField_, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this](double nm) {
        if (!syncing_) setWavelengthNm(nm);
    });
    plot_->setMouseTracking(true);
    plot_->installEventFilter(this);
    rebuild();
}

void MapView::clear() {
    data_.clear();
    sample_.clear();
    operator_.clear();
    notes_.clear();
    selected_ = hover_ = -1;
    rebuild();
}

// Blocks of a map being measured up to which the view is redrawn at every block.
static const int kRedrawEveryBlock = 1000;
static const int kRedrawMs = 250;  // milliseconds between redraws of a larger map being measured

void MapView::addBlock(const MapBlock &b, int faults) {
    data_.addBlock(b);
    data_.setBlockFaults(data_.blockCount() - 1, faults);
    if (data_.blockCount() <= kRedrawEveryBlock) {
        rebuild();
        return;
    }
    dirty_ = true;
    if (!redraw_) {
        redraw_ = new QTimer(this);
        redraw_->setSingleShot(true);
        redraw_->setInterval(kRedrawMs);
        connect(redraw_, &QTimer::timeout, this, [this]() { flush(); });
    }
    if (!redraw_->isActive()) redraw_->start();
}

void MapView::flush() {
    if (dirty_) rebuild();
}

void MapView::setOutline(double x0, double y0, double x1, double y1) {
    if (!outline_) {
        outline_ = new QCPItemRect(plot_);
        outline_->setPen(QPen(Qt::darkBlue, 1.5, Qt::DashLine));
        outline_->setBrush(Qt::NoBrush);
    }
    outline_->topLeft->setCoords(std::min(x0, x1), std::max(y0, y1));
    outline_->bottomRight->setCoords(std::max(x0, x1), std::min(y0, y1));
    outline_->setVisible(true);
    if (data_.blockCount() == 0) {
        // An empty view is fitted to the outline, with a margin of a twentieth of its size.
        double w = std::fabs(x1 - x0), hgt = std::fabs(y1 - y0);
        double m = std::max(std::max(w, hgt) / 20.0, 1.0);
        extent_ = QRectF(std::min(x0, x1) - m, std::min(y0, y1) - m, w + 2 * m, hgt + 2 * m);
        fitAxes();
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

void MapView::setQuality(int block, const std::vector<double> &uRelPercent, const std::vector<double> &corrected) {
    data_.setQuality(block, uRelPercent, corrected);
    if (quantity_ == MAPQ_QE_U_REL || quantity_ == MAPQ_QE_CORRECTED) rebuild();
}

void MapView::setDrift(const std::vector<double> &minutes, const std::vector<double> &ratio) {
    QVector<double> x(minutes.begin(), minutes.end()), y(ratio.begin(), ratio.end());
    // The start value itself: ratio 1 at minute 0.
    if (!x.isEmpty()) {
        x.prepend(0.0);
        y.prepend(1.0);
    }
    driftGraph_->setData(x, y, true);
    driftPlot_->setVisible(x.size() > 1);
    if (x.size() > 1) {
        driftGraph_->rescaleAxes();
        QCPRange r = driftPlot_->yAxis->range();
        driftPlot_->yAxis->setRange(std::min(r.lower, 0.99), std::max(r.upper, 1.01));
    }
    if (isVisible()) driftPlot_->replot(QCustomPlot::rpQueuedReplot);
}

void MapView::setMap(const std::vector<MapBlock> &blocks, const MapRecordDoc *rec) {
    if (outline_) outline_->setVisible(false);
    data_.setBlocks(blocks);
    if (rec) {
        data_.setRecord(*rec);
        setWho(QString::fromStdString(rec->sampleId), QString::fromStdString(rec->operatorName),
               QString::fromStdString(rec->notes));
    }
    selected_ = hover_ = -1;
    rebuild();
}

float MapView::setWavelengthNm(double nm) {
    wantNm_ = nm;
    rebuild();
    return wl_;
}

void MapView::setQuantity(int quantity) {
    if (quantity < MAPQ_QE || quantity > MAPQ_LAST) quantity = MAPQ_QE;
    quantity_ = quantity;
    rebuild();
}

void MapView::selectBlock(int block) {
    selected_ = block >= 0 && block < data_.blockCount() ? block : -1;
    rebuild();
}

void MapView::setSpectraShown(bool on) {
    spectraShown_ = on;
    showSpectra();
}

void MapView::syncControls() {
    syncing_ = true;
    std::vector<float> w = data_.wavelengths();
    wlSlider_->setRange(0, w.empty() ? 0 : (int)w.size() - 1);
    for (size_t i = 0; i < w.size(); i++)
        if (w[i] == wl_) {
            wlSlider_->setValue((int)i);
            break;
        }
    wlField_->setValue(wl_ / 10.0);
    quantityBox_->setCurrentIndex(quantityBox_->findData(quantity_));
    syncing_ = false;
}

void MapView::rebuild() {
    dirty_ = false;
    wl_ = data_.nearestWavelength(wantNm_ * 10.0);
    pts_ = data_.points(wl_, quantity_);
    // The grid follows the positions: a block that lands outside it or between its cells changes it.
    MapGrid g = mapgrid_make(pts_);
    grid_ = g;
    stats_ = region_.set ? mapregion_stats(pts_, region_) : mapstats_of(pts_);
    edge_ = mapedge_flags(pts_, g);
    inner_ = mapregion_stats(pts_, region_, &edge_);
    QCPColorMapData *d = map_->data();
    int nx = std::max(g.nx, 1), ny = std::max(g.ny, 1);
    if (d->keySize() != nx || d->valueSize() != ny) d->setSize(nx, ny);
    // One cell per axis has no extent of its own: it spans one step of the other axis.
    double other = g.dx > 1 ? g.dx : (g.dy > 1 ? g.dy : 1000);
    double hx = g.nx > 1 ? 0 : 0.5 * (g.dy > 1 ? g.dy : other);
    double hy = g.ny > 1 ? 0 : 0.5 * (g.dx > 1 ? g.dx : other);
    d->setRange(QCPRange(g.x0 - hx, g.x0 + (g.nx - 1) * g.dx + hx), QCPRange(g.y0 - hy, g.y0 + (g.ny - 1) * g.dy + hy));
    d->fill(NAN);
    QVector<double> fx, fy;
    for (const MapPoint &p : pts_) {
        d->setCell(mapgrid_cell(p.x, g.x0, g.dx, g.nx), mapgrid_cell(p.y, g.y0, g.dy, g.ny), p.value);
        if (p.faults > 0) {
            fx.push_back(p.x);
            fy.push_back(p.y);
        }
    }
    faultMarks_->setData(fx, fy, true);
    QVector<double> ex, ey;
    for (size_t k = 0; k < pts_.size(); k++)
        if (k < edge_.size() && edge_[k]) {
            ex.push_back(pts_[k].x);
            ey.push_back(pts_[k].y);
        }
    edgeMarks_->setData(ex, ey, true);
    QVector<double> sx, sy;
    if (selected_ >= 0 && selected_ < (int)pts_.size()) {
        sx.push_back(pts_[(size_t)selected_].x);
        sy.push_back(pts_[(size_t)selected_].y);
    }
    selMark_->setData(sx, sy, true);

    // Colour scale over the finite values (a flat map gets a small span around its value).
    double lo = INFINITY, hi = -INFINITY;
    for (const MapPoint &p : pts_)
        if (std::isfinite(p.value)) {
            lo = std::min(lo, p.value);
            hi = std::max(hi, p.value);
        }
    if (!(lo <= hi)) lo = 0, hi = 1;
    if (hi == lo) {
        double pad = lo == 0 ? 1e-12 : std::fabs(lo) * 0.01;
        lo -= pad;
        hi += pad;
    }
    autoLo_ = lo;
    autoHi_ = hi;
    applyScale();
    QString wlText = wl_ > 0 ? QString::number(wl_ / 10.0, 'f', 1) + " nm" : QString("–");
    scale_->axis()->setLabel(QString("%1 at %2").arg(mapq_label(quantity_), wlText));
    if (pts_.empty()) {
        extent_ = QRectF(0, 0, 1, 1);
    } else {
        double ex = g.nx > 1 ? 0.5 * g.dx : hx, ey = g.ny > 1 ? 0.5 * g.dy : hy;
        extent_ = QRectF(g.x0 - ex, g.y0 - ey, (g.nx - 1) * g.dx + 2 * ex, (g.ny - 1) * g.dy + 2 * ey);
    }
    fitAxes();

    statsLabel_->setText(figuresText());
    titleLabel_->setText(titleText());
    hoverLabel_->setText(hoverText());
    syncControls();
    showSpectra();
    // A view on a tab not shown draws when it is shown (or saved), not at every block.
    if (isVisible()) plot_->replot(QCustomPlot::rpQueuedReplot);
}

void MapView::showEvent(QShowEvent *ev) {
    QWidget::showEvent(ev);
    fitAxes();
    plot_->replot(QCustomPlot::rpQueuedReplot);
    spectra_->replot(QCustomPlot::rpQueuedReplot);
}

void MapView::fitAxes() {
    // One microstep is as long on X as on Y, so the map keeps the shape of the detector's face.
    QRect r = plot_->axisRect()->rect();
    double w = std::max(r.width(), 1), h = std::max(r.height(), 1);
    double scale = std::max(extent_.width() / w, extent_.height() / h);  // microsteps per pixel
    QPointF c = extent_.center();
    plot_->xAxis->setRange(c.x() - 0.5 * scale * w, c.x() + 0.5 * scale * w);
    plot_->yAxis->setRange(c.y() - 0.5 * scale * h, c.y() + 0.5 * scale * h);
    // Positions in microsteps have six digits: a narrow map gets fewer ticks rather than labels
    // that run together, but always at least two, so that the scale can be read.
    setTicks(plot_->xAxis, std::max(2, std::min(5, (int)(w / 90))));
    setTicks(plot_->yAxis, std::max(2, std::min(5, (int)(h / 60))));
}

void MapView::showSpectra() {
    QVector<double> x, q, c, u;
    QString title;
    if (selected_ >= 0 && selected_ < data_.blockCount()) {
        const MapBlock &b = data_.blocks()[(size_t)selected_];
        for (size_t i = 0; i < b.rec.size(); i++) {
            const MapRecord &r = b.rec[i];
            x.push_back(r.wl / 10.0);
            q.push_back(r.sampleQe);
            c.push_back(r.sampleCur);
            // Error bars of one standard uncertainty where the spreads give one; none elsewhere.
            double rel = data_.quantity((size_t)selected_, i, MAPQ_QE_U_REL);
            u.push_back(std::isfinite(rel) ? std::fabs(r.sampleQe) * rel / 100.0 : 0.0);
        }
        title = QString("position %1 (X %2, Y %3)").arg(b.hdr.index).arg(pts_[(size_t)selected_].x).arg(pts_[(size_t)selected_].y);
    }
    // The current in pA or nA, as the panel's other graphs give it, not in powers of ten of amperes.
    double top = 0;
    for (double v : c)
        if (std::isfinite(v)) top = std::max(top, std::fabs(v));
    double factor = 1;
    QString unit;
    mapview_current_unit(top, &factor, &unit);
    for (double &v : c) v *= factor;
    spectra_->yAxis2->setLabel(QString("sample current (%1)").arg(unit));
    specQe_->setData(x, q, true);
    specQeErr_->setData(u);
    specCur_->setData(x, c, true);
    if (auto *t = qobject_cast<QCPTextElement *>(spectra_->plotLayout()->element(0, 0))) t->setText(title);
    // Until a position is chosen the map has the whole width.
    bool have = !x.isEmpty();
    spectra_->setVisible(have && spectraShown_);
    if (have) {
        specQe_->rescaleAxes();
        specCur_->rescaleAxes();
    }
    // Drawn at once: a queued replot of a view busy with a running map came seconds late.
    if (isVisible()) spectra_->replot(QCustomPlot::rpImmediateRefresh);
}

QString MapView::describe(int block) const {
    if (block < 0 || block >= (int)pts_.size()) return QString();
    const MapPoint &p = pts_[(size_t)block];
    QString s = QString("position %1: X %2, Y %3, %4 %5").arg(p.index).arg(p.x).arg(p.y).arg(mapq_label(quantity_), value_text(p.value, quantity_));
    if (p.faults > 0) s += QString(", %1 fault%2 in the record").arg(p.faults).arg(p.faults == 1 ? "" : "s");
    return s;
}

QString MapView::hoverText() const {
    if (hover_ < 0 && !pts_.empty() && selected_ < 0) return "Hover over a position for its values; click it for its spectra.";
    return describe(hover_);
}

int MapView::blockAt(const QPoint &pixel) const {
    if (pts_.empty()) return -1;
    double x = plot_->xAxis->pixelToCoord(pixel.x()), y = plot_->yAxis->pixelToCoord(pixel.y());
    int cx = mapgrid_cell(x, grid_.x0, grid_.dx, grid_.nx), cy = mapgrid_cell(y, grid_.y0, grid_.dy, grid_.ny);
    // Inside the map's cells only, and the last position drawn into the cell wins, as drawn.
    if (!plot_->axisRect()->rect().contains(pixel)) return -1;
    for (int b = (int)pts_.size() - 1; b >= 0; b--) {
        const MapPoint &p = pts_[(size_t)b];
        if (mapgrid_cell(p.x, grid_.x0, grid_.dx, grid_.nx) == cx && mapgrid_cell(p.y, grid_.y0, grid_.dy, grid_.ny) == cy) {
            double ex = grid_.nx > 1 ? grid_.dx : 1e300, ey = grid_.ny > 1 ? grid_.dy : 1e300;
            if (std::fabs(x - p.x) <= ex && std::fabs(y - p.y) <= ey) return b;
        }
    }
    return -1;
}

bool MapView::eventFilter(QObject *obj, QEvent *ev) {
    if (obj == plot_) {
        regionDrag(ev);
        if (ev->type() == QEvent::Resize) {
            // The axis rect gets its new size in the next layout pass, which the replot runs.
            plot_->plotLayout()->update(QCPLayoutElement::upLayout);
            fitAxes();
            plot_->replot(QCustomPlot::rpQueuedReplot);
        } else if (ev->type() == QEvent::MouseMove) {
            auto *me = static_cast<QMouseEvent *>(ev);
            int b = blockAt(me->pos());
            if (b != hover_) {
                hover_ = b;
                hoverLabel_->setText(hoverText());
                if (b >= 0)
                    QToolTip::showText(me->globalPosition().toPoint(), hoverText(), plot_);
                else
                    QToolTip::hideText();
            }
        } else if (ev->type() == QEvent::Leave) {
            hover_ = -1;
            hoverLabel_->setText(QString());
        } else if (ev->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(ev);
            int b = blockAt(me->pos());
            if (b >= 0) {
                selectBlock(b);
                emit blockClicked(b);
            }
        }
    }
    return QWidget::eventFilter(obj, ev);
}

int MapView::dump(const char *path) const {
    FILE *f = fopen(path, "w");
    if (!f) return -1;
    for (const MapPoint &p : pts_) fprintf(f, "%d %d %d %.9g\n", p.index, p.x, p.y, p.value);
    return fclose(f) == 0 ? 0 : -1;
}

int MapView::savePng(const char *path) {
    plot_->plotLayout()->update(QCPLayoutElement::upLayout);
    // A view never shown (offscreen tool, a tab not opened yet) lays itself out first.
    if (!isVisible()) {
        // On a tab not shown, the page keeps the size of its first layout: it takes the size of
        // the page shown, as the operator would see it.
        QWidget *page = this;
        while (page->parentWidget() && !qobject_cast<QStackedWidget *>(page->parentWidget())) page = page->parentWidget();
        if (auto *stack = qobject_cast<QStackedWidget *>(page->parentWidget())) {
            page->resize(stack->size());
            if (page->layout()) page->layout()->activate();
        } else if (width() < 200 || height() < 150) {
            resize(900, 560);
        }
        if (layout()) layout()->activate();
    }
    // A hidden widget's resize events wait until it is shown: the plot takes its laid-out size
    // now, so that the axes are fitted to the size the picture draws it at.
    // The picture's plot spans the picture's width (on screen the spectra may share it), and
    // takes the height the map needs: a map wider than the plot's shape would leave bands of
    // nothing above and below it. The view on screen keeps its size.
    int picW = std::max(width(), 200), picH = std::max(height(), 150);
    int vw = std::max(picW - 16, 100), vh = std::max(plot_->height(), 100);
    auto layOut = [&] {
        plot_->setViewport(QRect(0, 0, vw, vh));
        plot_->replot(QCustomPlot::rpImmediateRefresh);
        fitAxes();
    };
    layOut();
    QRect ar = plot_->axisRect()->rect();
    if (!pts_.empty() && ar.width() > 0 && extent_.width() > 0) {
        // The axis rect's height that gives the map's shape at the plot's width, at most as tall
        // as the picture is wide (a long narrow map is then fitted by its height).
        int want = (int)std::ceil(ar.width() * extent_.height() / extent_.width()) + (vh - ar.height()) + 4;
        want = std::clamp(want, 120, std::max(vh, vw));
        if (std::abs(want - vh) > 10) {
            picH = std::max(picH + want - vh, 150);
            vh = want;
            layOut();
        }
    }
    plot_->replot(QCustomPlot::rpImmediateRefresh);
    spectra_->replot(QCustomPlot::rpImmediateRefresh);
    // The figures may need fewer lines than the view's controls and labels took: the rows of
    // nothing below them are left out, all but a margin.
    QImage img = reportImage(picW, picH);
    int last = img.height() - 1;
    for (; last > 0; last--) {
        const QRgb *row = (const QRgb *)img.constScanLine(last);
        if (std::any_of(row, row + img.width(), [](QRgb c) { return (c & 0xFFFFFF) != 0xFFFFFF; })) break;
    }
    if (last + 9 < img.height()) img = img.copy(0, 0, img.width(), std::max(last + 9, 150));
    bool saved = img.save(QString::fromLocal8Bit(path), "PNG");
    plot_->setViewport(plot_->rect());
    plot_->replot(QCustomPlot::rpImmediateRefresh);
    fitAxes();
    plot_->replot(QCustomPlot::rpQueuedReplot);
    return saved ? 0 : -1;
}

// ---------------------------------------------------------------------------------------------

namespace {
MapView *view(int panel, int control, int *err) {
    UiPanel *p = ui_panel(panel);
    if (!p) {
        *err = UIEInvalidPanel;
        return nullptr;
    }
    UiControl *c = p->find(control);
    auto *v = c ? qobject_cast<MapView *>(c->w) : nullptr;
    *err = v ? 0 : UIEInvalidControl;
    return v;
}
}  // namespace

int MapViewClear(int panel, int control) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->clear();
    return err;
}

int MapViewSetOutline(int panel, int control, double x0, double y0, double x1, double y1) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->setOutline(x0, y0, x1, y1);
    return err;
}

int MapViewAddBlock(int panel, int control, const MapBlock *b, int faults) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->addBlock(*b, faults);
    return err;
}

int MapViewSetDrift(int panel, int control, const std::vector<double> *minutes, const std::vector<double> *ratio) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->setDrift(*minutes, *ratio);
    return err;
}

int MapViewSetQuality(int panel, int control, int block, const std::vector<double> *uRelPercent,
                      const std::vector<double> *corrected) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->setQuality(block, *uRelPercent, *corrected);
    return err;
}

int MapViewSetMap(int panel, int control, const std::vector<MapBlock> *blocks, const MapRecordDoc *rec) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->setMap(*blocks, rec);
    return err;
}

int MapViewSetWavelength(int panel, int control, double nm) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->setWavelengthNm(nm);
    return err;
}

int MapViewSetTitle(int panel, int control, const char *name) {
    int err;
    if (MapView *v = view(panel, control, &err)) v->setTitle(QString::fromLocal8Bit(name ? name : ""));
    return err;
}

int MapViewSetWho(int panel, int control, const char *sample, const char *operatorName, const char *notes) {
    int err;
    if (MapView *v = view(panel, control, &err))
        v->setWho(QString::fromUtf8(sample ? sample : ""), QString::fromUtf8(operatorName ? operatorName : ""),
                  QString::fromUtf8(notes ? notes : ""));
    return err;
}

int MapViewChosenBlock(int panel, int control, MapBlock *out) {
    int err;
    MapView *v = view(panel, control, &err);
    if (!v) return err;
    int b = v->selectedBlock();
    if (b < 0 || b >= (int)v->data().blocks().size()) return 1;
    *out = v->data().blocks()[(size_t)b];
    return 0;
}

int MapViewBringForward(int panel, int control) {
    int err;
    MapView *v = view(panel, control, &err);
    if (!v) return err;
    for (QWidget *w = v; w && w->parentWidget(); w = w->parentWidget()) {
        // A tab's page sits in the tab widget's stack, whose parent is the tab widget.
        if (auto *tabs = qobject_cast<QTabWidget *>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr)) {
            int i = tabs->indexOf(w);
            if (i >= 0) tabs->setCurrentIndex(i);
        }
    }
    return 0;
}

int MapViewSavePng(int panel, int control, const char *path) {
    int err;
    MapView *v = view(panel, control, &err);
    if (!v) return err;
    v->flush();
    return v->savePng(path);
}

int MapViewDump(int panel, int control, const char *path) {
    int err;
    MapView *v = view(panel, control, &err);
    if (!v) return err;
    v->flush();
    return v->dump(path);
}

MapView *mapview_of_panel(int panel) {
    UiPanel *p = ui_panel(panel);
    if (!p) return nullptr;
    for (auto &kv : p->ctrls)
        if (auto *v = qobject_cast<MapView *>(kv.second.w)) return v;
    return nullptr;
}
