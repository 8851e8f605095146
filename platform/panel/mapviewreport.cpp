// The map view's report side: palette, locked colour scale, the uniformity region dragged on the
// map, edge cells, the title and the picture saved for a report.
#include <qcustomplot.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDoubleValidator>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStringList>
#include <cmath>

#include "platform/panel/mapreport.h"
#include "platform/panel/mapview.h"
#include "platform/panel/ui_panel.h"

namespace {

// Formats one statistic for the figures line. A value that is not finite prints as a dash. Current
// goes through ui_eng with unit "A" and 4 digits. Responsivity gets 4 significant digits and "
// A/W". Any other quantity is a bare 4-digit number, so 0.123456 becomes "0.1235".
QString figure(double v, int quantity) {
    if (!std::isfinite(v)) return QString("–");
    if (quantity == MAPQ_CURRENT) return QString::fromStdString(ui_eng(v, "A", 4));
    if (quantity == MAPQ_RESPONSIVITY) return QString::number(v, 'g', 4) + " A/W";
    return QString::number(v, 'g', 4);
}

const int kDragPixels = 6;  // a press that moves less than this is a click

}  // namespace

// Must run after plot_ exists, because the region rectangle is created on it. The limit edits
// start disabled; only the lock handler and setScaleLocked enable them, and only while the box is
// checked.
void MapView::buildReportControls() {
    paletteBox_ = new QComboBox(this);
    // The item data carries the palette id. setPalette finds the row with findData, so the data
    // links combo and palette_, not the row order or the text.
    paletteBox_->addItem("viridis", MAPPAL_VIRIDIS);
    paletteBox_->addItem("rainbow", MAPPAL_RAINBOW);
    paletteBox_->setToolTip("Colours of the map: viridis (even steps, reads in grey) or the rainbow");
    lockBox_ = new QCheckBox("lock scale", this);
    lockBox_->setToolTip("Keep the colour scale at the limits typed beside it instead of the map's smallest to largest");
    lockLoEdit_ = new QLineEdit(this);
    lockHiEdit_ = new QLineEdit(this);
    for (QLineEdit *e : {lockLoEdit_, lockHiEdit_}) {
        // The validator only lets numbers through; the width fits a scientific number of the
        // sample's length.
        e->setValidator(new QDoubleValidator(e));
        e->setMaximumWidth(e->fontMetrics().horizontalAdvance("0.000000e-00"));
        e->setEnabled(false);
    }
    lockLoEdit_->setToolTip("Lower limit of the locked colour scale");
    lockHiEdit_->setToolTip("Upper limit of the locked colour scale");
    titleLabel_ = new QLabel(this);
    titleLabel_->setAlignment(Qt::AlignHCenter);
    QFont f = titleLabel_->font();
    f.setBold(true);
    titleLabel_->setFont(f);
    regionRect_ = new QCPItemRect(plot_);
    regionRect_->setPen(QPen(Qt::white, 1, Qt::DashLine));
    regionRect_->setVisible(false);

    // setPalette blocks this combo's signals while it moves the selection back, so this connection
    // cannot loop.
    connect(paletteBox_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this](int i) { setPalette(paletteBox_->itemData(i).toInt()); });
    auto applyLock = [this] {
        bool okLo = false, okHi = false;
        double lo = QLocale().toDouble(lockLoEdit_->text(), &okLo), hi = QLocale().toDouble(lockHiEdit_->text(), &okHi);
        if (!okLo) lo = lockLoEdit_->text().toDouble(&okLo);
        if (!okHi) hi = lockHiEdit_->text().toDouble(&okHi);
        lockLoEdit_->setEnabled(lockBox_->isChecked());
        lockHiEdit_->setEnabled(lockBox_->isChecked());
        // When the box is checked but a limit does not parse, or setScaleLocked refuses the pair,
        // the scale locks at the current automatic range instead. Typing 5 and 2 does this, since
        // hi must exceed lo. The texts are then rewritten with 4 significant digits, over the 6
        // that setScaleLocked wrote.
        if (!lockBox_->isChecked()) {
            setScaleLocked(false);
        } else if (!okLo || !okHi || !setScaleLocked(true, lo, hi)) {
            // The limits shown so far become the lock, so that checking the box freezes the colours.
            setScaleLocked(true, autoLo_, autoHi_);
            lockLoEdit_->setText(QString::number(autoLo_, 'g', 4));
            lockHiEdit_->setText(QString::number(autoHi_, 'g', 4));
        }
    };
    // All three sources share the checks above, so every way of changing the lock is validated the
    // same way.
    connect(lockBox_, &QCheckBox::toggled, this, applyLock);
    connect(lockLoEdit_, &QLineEdit::editingFinished, this, applyLock);
    connect(lockHiEdit_, &QLineEdit::editingFinished, this, applyLock);
}

void MapView::setPalette(int palette) {
    // Any id other than MAPPAL_RAINBOW falls back to viridis.
    palette_ = palette == MAPPAL_RAINBOW ? MAPPAL_RAINBOW : MAPPAL_VIRIDIS;
    if (paletteBox_) {
        // The blocker keeps a programmatic change from firing currentIndexChanged back into
        // setPalette.
        QSignalBlocker b(paletteBox_);
        paletteBox_->setCurrentIndex(paletteBox_->findData(palette_));
    }
    applyScale();
    // A queued replot merges several changes into one repaint; a hidden view is not replotted
    // here.
    if (isVisible()) plot_->replot(QCustomPlot::rpQueuedReplot);
}

bool MapView::setScaleLocked(bool locked, double lo, double hi) {
    // A lock needs finite limits with hi strictly above lo: lo = hi = 3 returns false and changes
    // nothing. Unlocking ignores lo and hi and keeps the earlier lock limits.
    if (locked && !(std::isfinite(lo) && std::isfinite(hi) && hi > lo)) return false;
    scaleLocked_ = locked;
    if (locked) {
        lockLo_ = lo;
        lockHi_ = hi;
    }
    // The widgets may not exist yet. Blocking lockBox_ stops toggled from running the lock handler
    // again while the box is synced.
    if (lockBox_) {
        QSignalBlocker b(lockBox_);
        lockBox_->setChecked(locked);
        lockLoEdit_->setEnabled(locked);
        lockHiEdit_->setEnabled(locked);
        if (locked) {
            lockLoEdit_->setText(QString::number(lo, 'g', 6));
            lockHiEdit_->setText(QString::number(hi, 'g', 6));
        }
    }
    applyScale();
    if (isVisible()) plot_->replot(QCustomPlot::rpQueuedReplot);
    return true;
}

void MapView::applyScale() {
    map_->setGradient(mapview_gradient(palette_));
    // Either the locked limits or autoLo_/autoHi_ become the colour scale range; autoLo_/autoHi_
    // are set elsewhere.
    scale_->setDataRange(scaleLocked_ ? QCPRange(lockLo_, lockHi_) : QCPRange(autoLo_, autoHi_));
}

// Reports the range actually applied to the colour scale, locked or automatic. Either pointer may
// be null.
void MapView::scaleRange(double *lo, double *hi) const {
    QCPRange r = scale_->dataRange();
    if (lo) *lo = r.lower;
    if (hi) *hi = r.upper;
}

void MapView::setRegion(const MapRegion &r) {
    region_ = r;
    // Corners are sorted so x0 <= x1 and y0 <= y1. The rectangle's topLeft takes the larger y,
    // matching the drag preview.
    if (region_.set) {
        if (region_.x0 > region_.x1) std::swap(region_.x0, region_.x1);
        if (region_.y0 > region_.y1) std::swap(region_.y0, region_.y1);
        regionRect_->topLeft->setCoords(region_.x0, region_.y1);
        regionRect_->bottomRight->setCoords(region_.x1, region_.y0);
    }
    regionRect_->setVisible(region_.set);
    // rebuild runs on every call, whether the region is set or not.
    rebuild();
}

// Press records the left-button start and clears dragging_. A move with the left button held only
// becomes a drag after kDragPixels of Manhattan distance: 3 px right and 2 px down is 5, still a
// click. Release commits only a drag. Double-click resets the region.
void MapView::regionDrag(QEvent *ev) {
    if (ev->type() == QEvent::MouseButtonPress) {
        auto *me = static_cast<QMouseEvent *>(ev);
        if (me->button() == Qt::LeftButton) dragFrom_ = me->pos();
        dragging_ = false;
    } else if (ev->type() == QEvent::MouseMove) {
        auto *me = static_cast<QMouseEvent *>(ev);
        if (!(me->buttons() & Qt::LeftButton)) return;
        // Once dragging, the threshold no longer applies, so moving back near the start keeps the
        // preview.
        if (!dragging_ && (me->pos() - dragFrom_).manhattanLength() < kDragPixels) return;
        dragging_ = true;
        double x0 = plot_->xAxis->pixelToCoord(dragFrom_.x()), y0 = plot_->yAxis->pixelToCoord(dragFrom_.y());
        double x1 = plot_->xAxis->pixelToCoord(me->pos().x()), y1 = plot_->yAxis->pixelToCoord(me->pos().y());
        // The preview puts the larger y at topLeft, as setRegion does.
        regionRect_->topLeft->setCoords(std::min(x0, x1), std::max(y0, y1));
        regionRect_->bottomRight->setCoords(std::max(x0, x1), std::min(y0, y1));
        regionRect_->setVisible(true);
        plot_->replot(QCustomPlot::rpQueuedReplot);
    } else if (ev->type() == QEvent::MouseButtonRelease && dragging_) {
        auto *me = static_cast<QMouseEvent *>(ev);
        dragging_ = false;
        // The corners stay unsorted here; setRegion orders them.
        MapRegion r;
        r.set = true;
        r.x0 = plot_->xAxis->pixelToCoord(dragFrom_.x());
        r.x1 = plot_->xAxis->pixelToCoord(me->pos().x());
        r.y0 = plot_->yAxis->pixelToCoord(dragFrom_.y());
        r.y1 = plot_->yAxis->pixelToCoord(me->pos().y());
        setRegion(r);
    } else if (ev->type() == QEvent::MouseButtonDblClick) {
        // The region is reset to a default-constructed MapRegion.
        setRegion(MapRegion());
    }
}

void MapView::setTitle(const QString &name) {
    name_ = name;
    // The title shows only the file-name part of name_, so a full path may be passed.
    titleLabel_->setText(titleText());
}

void MapView::setWho(const QString &sample, const QString &operatorName, const QString &notes) {
    // simplified() collapses runs of whitespace, newlines included, into single spaces, so each
    // field fits on one line. Only the sample reaches the title; the operator and notes go to the
    // subtitle.
    sample_ = sample.simplified();
    operator_ = operatorName.simplified();
    notes_ = notes.simplified();
    titleLabel_->setText(titleText());
}

QString MapView::titleText() const {
    // wl_ is divided by 10 and shown in nm, so 6328 shows as "632.8 nm"; wl_ <= 0 shows a dash.
    // With name_ "/data/scan.map" the result reads "scan.map: <quantity> at 632.8 nm".
    QString what = QString("%1 at %2").arg(mapq_label(quantity_),
                                           wl_ > 0 ? QString::number(wl_ / 10.0, 'f', 1) + " nm" : QString("–"));
    QString name = QFileInfo(name_).fileName();
    QString t = name.isEmpty() ? what : name + ": " + what;
    if (!sample_.isEmpty()) t += " — sample " + sample_;
    return t;
}

// The parts are joined by "; ". The time is the first block's header time, read as seconds since
// the epoch in local time. The result is empty with no blocks, no operator and no notes.
QString MapView::reportSubtitle() const {
    QStringList parts;
    if (data_.blockCount() > 0) {
        long long t = data_.blocks().front().hdr.time;
        parts << "measured " + QDateTime::fromSecsSinceEpoch(t).toString("yyyy-MM-dd HH:mm") +
                     QString(", %1 positions").arg(pts_.size());
    }
    if (!operator_.isEmpty()) parts << "operator " + operator_;
    if (!notes_.isEmpty()) parts << "notes: " + notes_;
    return parts.join("; ");
}

QString MapView::figuresText() const {
    if (pts_.empty()) return "No map: a map scan fills this view as it runs; \"Open map…\" shows a map file.";
    int faulty = 0, edges = 0;
    // A bool adds 1 for each true, counting faulty cells here and edge cells below.
    for (const MapPoint &p : pts_) faulty += p.faults > 0;
    for (bool e : edge_) edges += e;
    // The "region dragged" remark is added only while a region is set; stats_ supplies the count
    // of positions with signal.
    QString s = QString("%1 positions, %2 with signal (above 1 % of the largest)%3")
                    .arg(pts_.size())
                    .arg(stats_.n)
                    .arg(region_.set ? " in the region dragged" : "");
    if (stats_.n > 0)
        s += QString(": mean %1, s.d. %2, min %3, max %4, (max − min) / mean %5 %")
                 .arg(figure(stats_.mean, quantity_), figure(stats_.sd, quantity_), figure(stats_.min, quantity_),
                      figure(stats_.max, quantity_))
                 .arg(stats_.spread * 100.0, 0, 'f', 2);
    // The inner clause appears only when there are edge cells and the inner set still has
    // positions.
    if (edges > 0 && inner_.n > 0)
        s += QString("; without the %1 edge cells (grey squares): %2 positions, mean %3, s.d. %4, (max − min) / mean %5 %")
                 .arg(edges)
                 .arg(inner_.n)
                 .arg(figure(inner_.mean, quantity_), figure(inner_.sd, quantity_))
                 .arg(inner_.spread * 100.0, 0, 'f', 2);
    if (stats_.noData > 0) s += QString("; %1 without data (grey)").arg(stats_.noData);
    if (faulty) s += QString("; %1 with faults (red crosses)").arg(faulty);
    return s;
}

QImage MapView::reportImage(int w, int h) {
    // An immediate replot brings the plot up to date before it is handed to mapview_report_image
    // with the texts and the w×h size.
    plot_->replot(QCustomPlot::rpImmediateRefresh);
    return mapview_report_image(plot_, titleText(), reportSubtitle(), figuresText(), w, h);
}

double MapView::pixelsPerStepX() const {
    QCPRange r = plot_->xAxis->range();
    // Pixels per axis unit: 400 px across a range of 0 to 20 gives 20. A range that is not
    // positive gives 0.
    return r.size() > 0 ? plot_->axisRect()->width() / r.size() : 0;
}

double MapView::pixelsPerStepY() const {
    QCPRange r = plot_->yAxis->range();
    return r.size() > 0 ? plot_->axisRect()->height() / r.size() : 0;
}

void MapView::setTicks(QCPAxis *axis, int count) {
    // A step of 1, 2, 2.5 or 5 times a power of ten, the largest that still gives `count` ticks
    // inside the range (the automatic ticker may round a short range to a single tick).
    double span = axis->range().size();
    // The negated test also turns away a NaN span.
    if (!(span > 0)) return;
    double step = 0;
    // The powers of ten run down from the one at or below the span, trying 5, 2.5, 2 and 1 times
    // each. For the range 0 to 7 and count 3, p is 1. Then 5 gives floor(1.4) − 0 + 1 = 2 ticks,
    // while 2.5 gives floor(2.8) + 1 = 3, so the step is 2.5. The loop stops once p falls to
    // span·1e-6, and the ticker then stays unchanged.
    for (double p = std::pow(10.0, std::floor(std::log10(span))); p > span * 1e-6 && step == 0; p /= 10)
        for (double m : {5.0, 2.5, 2.0, 1.0})
            if (std::floor(axis->range().upper / (m * p)) - std::ceil(axis->range().lower / (m * p)) + 1 >= count) {
                step = m * p;
                break;
            }
    if (step <= 0) return;
    // The axis's ticker is reused when it is already fixed. Otherwise a new one replaces it, with
    // ssNone so the step is kept exactly as set.
    auto fixed = qSharedPointerDynamicCast<QCPAxisTickerFixed>(axis->ticker());
    if (!fixed) {
        fixed = QSharedPointer<QCPAxisTickerFixed>::create();
        fixed->setScaleStrategy(QCPAxisTickerFixed::ssNone);
        axis->setTicker(fixed);
    }
    fixed->setTickStep(step);
}
