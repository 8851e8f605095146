// The QE map view: the value of every position of a map at one wavelength, drawn on the grid of
// cells the positions span (QCustomPlot colour map with a labelled colour scale, axes in
// microsteps), with the quantity and wavelength chosen on the view, the uniformity figures of the
// positions with signal, marks on positions with faults, the position under the mouse, and the
// spectra of a clicked position in a small plot beside the map. The same widget draws the panel's
// view and the offscreen pictures of the map tool.
#pragma once

#include <QRectF>
#include <QWidget>
#include <string>

#include "formats/mapdata.h"
#include "formats/mapregion.h"

class QCustomPlot;
class QCPAxis;
class QCPColorMap;
class QCPColorScale;
class QCPGraph;
class QCPItemRect;
class QTimer;
class QCPErrorBars;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QDoubleSpinBox;
class QLabel;
class QSlider;

class MapView : public QWidget {
    Q_OBJECT
public:
    explicit MapView(QWidget *parent = nullptr);

    // Forgets the map; the view shows "no map".
    void clear();
    // Adds one block (a map being measured) with the faults of its position; redraws at the next
    // event processing.
    void addBlock(const MapBlock &b, int faults);
    // Redraws now what blocks added since the last redraw changed (a large map being measured is
    // redrawn a few times a second, not at every block: each redraw goes over every position).
    void flush();
    // Shows the outline of a raster about to be measured (corners in microsteps) until the next
    // outline or a whole map is shown.
    void setOutline(double x0, double y0, double x1, double y1);
    // Shows a whole map (blocks of a file; faults from its record when rec is not null).
    void setMap(const std::vector<MapBlock> &blocks, const MapRecordDoc *rec);
    // Chooses the wavelength nearest to nm among the map's; returns the one chosen in tenths of a
    // nanometre, 0 when the map is empty (the wish is kept for the next map).
    float setWavelengthNm(double nm);
    void setQuantity(int quantity);
    // The QE's relative uncertainty (%) and drift-corrected QE of block b (map order), per record.
    void setQuality(int block, const std::vector<double> &uRelPercent, const std::vector<double> &corrected);
    // The lamp's drift checks of the map: minutes since the start value and the ratio to it; the
    // small drift plot shows them (hidden while there are none).
    void setDrift(const std::vector<double> &minutes, const std::vector<double> &ratio);
    // The position whose spectra the small plot shows (block order), -1 for none.
    void selectBlock(int block);
    // Shows or hides the small plot of the selected position's spectra (shown by default).
    void setSpectraShown(bool on);
    // Palette (MapPalette of mapreport.h): viridis-like by default, the rainbow as a choice.
    void setPalette(int palette);
    int palette() const { return palette_; }
    // Colour scale automatic (from the smallest to the largest value shown) or locked to lo … hi
    // in the quantity's unit, so that maps compared side by side use the same colours. A lock
    // with hi <= lo or limits that are not numbers is refused (false; nothing changes).
    bool setScaleLocked(bool locked, double lo = 0, double hi = 0);
    bool scaleLocked() const { return scaleLocked_; }
    // The colour scale's range as drawn.
    void scaleRange(double *lo, double *hi) const;
    // Uniformity over a region of the map (microsteps), as the operator drags it on the map; an
    // unset region (a click without a drag, or a double click) means the whole map.
    void setRegion(const MapRegion &r);
    const MapRegion &region() const { return region_; }
    // For each position shown, whether it is an edge cell (mapedge_flags), and the figures of the
    // region without the edge cells.
    const std::vector<bool> &edgeCells() const { return edge_; }
    const MapStats &innerStats() const { return inner_; }
    // Name of what the view shows (a map file's name), for its title and the saved picture.
    void setTitle(const QString &name);
    // Who measured what (a map's record: sample, operator, notes; empty texts are left out), for
    // the title and subtitle. setMap with a record and clear() set it too.
    void setWho(const QString &sample, const QString &operatorName, const QString &notes);
    // "<name>: <quantity> at <wavelength> nm" (without the name when none was given), then
    // " — sample <sample>" when one is known.
    QString titleText() const;
    // "measured <date and time of the first block>, N positions", then "; operator <name>" and
    // "; notes: <notes>" when known; "" when there is nothing to say.
    QString reportSubtitle() const;
    // The uniformity figures as the view shows them below the map.
    QString figuresText() const;
    // The picture for a report, w × h: title, subtitle, map with its colour scale and the
    // figures, without the view's controls.
    QImage reportImage(int w, int h);
    // Pixels per microstep along X and along Y of the map as drawn (equal: the cells are square).
    double pixelsPerStepX() const;
    double pixelsPerStepY() const;

    const MapData &data() const { return data_; }
    float wavelength() const { return wl_; }  // tenths of a nanometre, 0 with no map
    int quantity() const { return quantity_; }
    int selectedBlock() const { return selected_; }
    // The positions as shown and their uniformity figures.
    const std::vector<MapPoint> &points() const { return pts_; }
    const MapStats &stats() const { return stats_; }
    // Text of the position under the mouse, as the view shows it (a hint when none is).
    QString hoverText() const;
    // Describes block b at the view's wavelength, as hovering over it shows it.
    QString describe(int block) const;

    // Writes one line "index x y value" per position shown. Returns 0, or -1 when the file
    // cannot be written.
    int dump(const char *path) const;
    // Redraws everything now and saves the report picture (reportImage) at the view's size as a
    // PNG. Returns 0, or -1 on failure.
    int savePng(const char *path);

signals:
    void blockClicked(int block);

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;
    void showEvent(QShowEvent *ev) override;

private:
    void rebuild();         // points, grid, cells, marks, stats and labels from data_
    void showSpectra();     // the small plot of the selected position
    void syncControls();    // slider and field from wl_
    void fitAxes();         // axes over extent_, one microstep as long on X as on Y
    static void setTicks(QCPAxis *axis, int count);  // at least `count` ticks, nice steps
    int blockAt(const QPoint &pixel) const;  // block under a pixel of the map plot, -1 for none
    void buildReportControls();  // palette, scale lock and title (constructor)
    void applyScale();           // colour range and palette onto the colour map
    void regionDrag(QEvent *ev); // a drag on the map chooses the uniformity region

    MapData data_;
    QString sample_, operator_, notes_;  // who measured what (setWho)
    std::vector<MapPoint> pts_;
    MapStats stats_;
    MapGrid grid_;
    QRectF extent_;            // microsteps: the cells' outer edges
    float wl_ = 0;             // tenths of a nanometre
    double wantNm_ = 650.0;    // nm, the wavelength asked for (kept across maps)
    int quantity_ = MAPQ_QE;
    int selected_ = -1;
    int hover_ = -1;
    bool syncing_ = false;     // the controls are being set from the view
    bool spectraShown_ = true; // the small plot shows once a position is chosen

    bool dirty_ = false;              // blocks were added since the last redraw
    QTimer *redraw_ = nullptr;        // the next redraw of a large map being measured
    QCPItemRect *outline_ = nullptr;  // a raster's outline before it is measured
    QCustomPlot *plot_ = nullptr;
    QCPColorMap *map_ = nullptr;
    QCPColorScale *scale_ = nullptr;
    QCPGraph *faultMarks_ = nullptr;
    QCPGraph *selMark_ = nullptr;
    QCustomPlot *spectra_ = nullptr;
    QCPGraph *specQe_ = nullptr;
    QCPGraph *specCur_ = nullptr;
    QCPErrorBars *specQeErr_ = nullptr;
    QCustomPlot *driftPlot_ = nullptr;   // drift factor against time
    QCPGraph *driftGraph_ = nullptr;  // the QE's statistical standard uncertainty on the spectra
    QComboBox *quantityBox_ = nullptr;
    QSlider *wlSlider_ = nullptr;
    QDoubleSpinBox *wlField_ = nullptr;
    QLabel *statsLabel_ = nullptr;
    QLabel *hoverLabel_ = nullptr;

    int palette_ = 0;           // MapPalette
    bool scaleLocked_ = false;
    double lockLo_ = 0, lockHi_ = 1;  // the quantity's unit
    double autoLo_ = 0, autoHi_ = 1;  // the values' range
    MapRegion region_;
    std::vector<bool> edge_;
    MapStats inner_;
    QString name_;
    QPoint dragFrom_;
    bool dragging_ = false;
    QComboBox *paletteBox_ = nullptr;
    QCheckBox *lockBox_ = nullptr;
    QLineEdit *lockLoEdit_ = nullptr;
    QLineEdit *lockHiEdit_ = nullptr;
    QLabel *titleLabel_ = nullptr;
    QCPItemRect *regionRect_ = nullptr;
    QCPGraph *edgeMarks_ = nullptr;
};

// Panel access for the program: the map view is a control of kind "mapview" on the panel. Each
// returns 0, or UIEInvalidPanel / UIEInvalidControl when there is no such panel or view.
int MapViewClear(int panel, int control);
// The view's outline of a raster (MapView::setOutline).
int MapViewSetOutline(int panel, int control, double x0, double y0, double x1, double y1);
int MapViewAddBlock(int panel, int control, const MapBlock *b, int faults);
int MapViewSetMap(int panel, int control, const std::vector<MapBlock> *blocks, const MapRecordDoc *rec);
int MapViewSetWavelength(int panel, int control, double nm);
int MapViewSetDrift(int panel, int control, const std::vector<double> *minutes, const std::vector<double> *ratio);
int MapViewSetQuality(int panel, int control, int block, const std::vector<double> *uRelPercent,
                      const std::vector<double> *corrected);
// Names what the view shows (a map file), for its title and its picture.
int MapViewSetTitle(int panel, int control, const char *name);
// Names the sample, operator and notes of what the view shows (MapView::setWho; UTF-8).
int MapViewSetWho(int panel, int control, const char *sample, const char *operatorName, const char *notes);
// The block the operator last chose on the view (clicked, or a scripted map-click) into *out:
// 0; 1 when no block is chosen, *out untouched. A click on a position is an EVENT_COMMIT on the
// view's control, so that the program hears of it in its event loop.
int MapViewChosenBlock(int panel, int control, MapBlock *out);
// Brings the view to the front when it sits on a tab of the panel.
int MapViewBringForward(int panel, int control);
// -1 when the image or the file cannot be written.
int MapViewSavePng(int panel, int control, const char *path);
int MapViewDump(int panel, int control, const char *path);
// The panel's first map view, or null (the scripted operator's map actions use it).
MapView *mapview_of_panel(int panel);
