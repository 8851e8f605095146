// Control values and attributes: what the program reads and writes (writes raise no event and
// paint at once), the text of a value for the scripted operator's dumps, and how numeric
// indicators, lamps and text indicators are painted.
#include <QAbstractButton>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/core/clock.h"
#include "platform/panel/curveplot.h"
#include "platform/panel/mapview.h"
#include "platform/panel/ui_panel.h"

// A double held to the int range and rounded (an absurd value must not become an undefined one).
int ui_to_int(double v) {
    // NaN is checked first because clamp cannot order it and would pass it through to lround.
    // Otherwise 3e10 becomes 2147483647, and -2.5 becomes -3, since lround rounds halves away from
    // zero.
    if (std::isnan(v)) return 0;
    return (int)std::lround(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Colour comes from the widget's "onColor" property, with a fixed green when that is unset. Any
// nonzero value counts as on. The radius is half the smaller side, so a 16x12 label gets 6px
// corners and looks round.
void ui_paint_led(UiControl &c) {
    auto *l = qobject_cast<QLabel *>(c.w);
    if (!l) return;
    QString on = c.w->property("onColor").toString();
    if (on.isEmpty()) on = "#30d040";
    QString col = c.value != 0 ? on : QString("#404040");
    l->setStyleSheet(QString("background-color: %1; border: 1px solid #202020; border-radius: %2px;")
                         .arg(col)
                         .arg(std::min(l->width(), l->height()) / 2));
}

// Digits come from the widget's "digits" property, or 4 when it is absent. The cursor goes back to
// 0 so a field too narrow for the text still shows its start.
void ui_show_eng(UiControl &c) {
    auto *e = qobject_cast<QLineEdit *>(c.w);
    if (!e) return;
    int digits = c.w->property("digits").isValid() ? c.w->property("digits").toInt() : 4;
    e->setText(QString::fromStdString(ui_eng(c.value, c.unit.toStdString().c_str(), digits)));
    e->setCursorPosition(0);
}

void ui_paint_text(UiControl &c) {
    auto *l = qobject_cast<QLabel *>(c.w);
    if (!l) return;
    // Shown as markup only to colour the alert; both parts are escaped, so they stay plain text.
    auto html = [](const QString &t) { return t.toHtmlEscaped().replace('\n', "<br>"); };
    QString out = html(c.text);
    if (!c.alert.isEmpty())
        out += (c.text.isEmpty() ? QString() : QString("<br>")) + "<span style=\"color:#d00000;\">" + html(c.alert) +
               "</span>";
    // The link is added only when there is an alert and ui_text_link_set() reports true.
    if (!c.alert.isEmpty() && ui_text_link_set()) out += " <a href=\"faults\">faults list\u2026</a>";
    l->setText(out);
    // Height is refitted after the text is set, because an alert adds lines.
    ui_fit_text_height(l);
    if (l->isVisible()) l->repaint();
}


// *err is written only on failure, so callers set it to 0 first. A control whose widget is null
// counts as invalid.
UiControl *ui_ctrl(int panel, int control, int *err) {
    UiPanel *p = ui_panel(panel);
    if (!p) {
        *err = UIEInvalidPanel;
        return nullptr;
    }
    UiControl *c = p->find(control);
    if (!c || !c->w) {
        *err = UIEInvalidControl;
        return nullptr;
    }
    return c;
}

std::string ui_eng(double v, const char *unit, int digits) {
    static const char *prefix[] = {"y", "z", "a", "f", "p", "n", "u", "m", "", "k", "M", "G", "T", "P", "E", "Z", "Y"};
    char buf[64];
    if (digits < 1) digits = 1;
    if (digits > 15) digits = 15;
    // A reading that did not come (not a number) is said as such, never as a figure.
    if (std::isnan(v)) return "no value";
    if (!std::isfinite(v)) {
        snprintf(buf, sizeof buf, "%s %s", v > 0 ? "inf" : "-inf", unit);
        return buf;
    }
    if (v == 0) {
        snprintf(buf, sizeof buf, "0 %s", unit);
        return buf;
    }
    // floor keeps the mantissa's magnitude in [1, 1000), and prefix[e3 + 8] maps e3 = 0 to the
    // empty prefix.
    int e3 = (int)std::floor(std::log10(std::fabs(v)) / 3.0);
    double m = v / std::pow(10.0, 3 * e3);
    // Rounding to the digits may carry into the next power of a thousand (999.96 -> 1000).
    int intDigits = std::fabs(m) >= 100 ? 3 : std::fabs(m) >= 10 ? 2 : 1;
    int dec = std::max(0, digits - intDigits);
    char tmp[48];
    snprintf(tmp, sizeof tmp, "%.*f", dec, m);
    // Example of the carry: 999.96 with 4 digits prints "1000.0". e3 then becomes 1 and m becomes
    // 0.99996, which gives "1.000 kV".
    if (std::fabs(atof(tmp)) >= 1000) {
        e3++;
        m = v / std::pow(10.0, 3 * e3);
        dec = std::max(0, digits - 1);
    }
    if (e3 < -8 || e3 > 8) {
        snprintf(buf, sizeof buf, "%.*e %s", digits - 1, v, unit);
        return buf;
    }
    snprintf(buf, sizeof buf, "%.*f %s%s", dec, m, prefix[e3 + 8], unit);
    return buf;
}


int ui_set_value(UiPanel *p, UiControl *c, double v) {
    QWidget *w = c->w;
    if (!w) return UIEInvalidControl;
    // The blocker stops the widget's change signals, so a program write raises no callback.
    QSignalBlocker block(w);
    switch (c->kind) {
    case CtrlKind::NumericInt:
        if (auto *s = qobject_cast<QSpinBox *>(w)) s->setValue(ui_to_int(v));
        break;
    case CtrlKind::NumericDouble:
        if (auto *s = qobject_cast<QDoubleSpinBox *>(w)) s->setValue(v);
        break;
    case CtrlKind::Eng:
        c->value = v;
        ui_show_eng(*c);
        break;
    case CtrlKind::Led:
        // Stored as 0 or 1, so a read back after writing 5 gives 1.
        c->value = v != 0;
        ui_paint_led(*c);
        break;
    case CtrlKind::Switch:
        if (auto *b = qobject_cast<QAbstractButton *>(w)) b->setChecked(v != 0);
        break;
    // Ring values match item data first. If items carry data and none matches, the write is out of
    // range. Only data-less rings treat the value as an index, so v = 2 selects the third item
    // when count > 2.
    case CtrlKind::Ring:
        if (auto *r = qobject_cast<QComboBox *>(w)) {
            int idx = r->findData(ui_to_int(v));
            if (idx < 0 && r->itemData(0).isValid()) return UIEOutOfRange;
            if (idx < 0) idx = ui_to_int(v);
            if (idx < 0 || idx >= r->count()) return UIEOutOfRange;
            r->setCurrentIndex(idx);
        }
        break;
    default:
        return UIEInvalidControl;
    }
    // Painted now: the program may block in an instrument call right after writing.
    if (w->isVisible()) w->repaint();
    return 0;
}

// Returns false, leaving *v untouched, when the widget is not the type its kind expects. Each
// success uses a comma expression to assign and then return true.
bool ui_get_value(const UiControl *c, double *v) {
    QWidget *w = c->w;
    if (!w) return false;
    switch (c->kind) {
    case CtrlKind::NumericInt:
        if (auto *s = qobject_cast<QSpinBox *>(w)) return *v = s->value(), true;
        return false;
    case CtrlKind::NumericDouble:
        if (auto *s = qobject_cast<QDoubleSpinBox *>(w)) return *v = s->value(), true;
        return false;
    case CtrlKind::Eng:
    case CtrlKind::Led:
        *v = c->value;
        return true;
    case CtrlKind::Switch:
        if (auto *b = qobject_cast<QAbstractButton *>(w)) return *v = b->isChecked() ? 1 : 0, true;
        return false;
    case CtrlKind::Ring:
        if (auto *r = qobject_cast<QComboBox *>(w)) {
            // Mirrors the write: item data when present, otherwise the index.
            QVariant d = r->currentData();
            *v = d.isValid() ? d.toInt() : r->currentIndex();
            return true;
        }
        return false;
    case CtrlKind::Timer:
        *v = c->enabled ? 1 : 0;
        return true;
    case CtrlKind::MapView:
        // The blocks the view holds, so that a script can wait for a map's nth position.
        if (auto *m = qobject_cast<MapView *>(w)) return *v = m->data().blockCount(), true;
        return false;
    default:
        return false;
    }
}

// Graphs, maps and tables report counts of curves, points and rows rather than a value. Text is
// flattened to one line so each dump entry stays on a single line.
QString ui_value_text(const UiControl *c) {
    double v;
    if (c->kind == CtrlKind::Graph) {
        auto *g = qobject_cast<CurvePlot *>(c->w);
        return g ? QString::number(g->curveCount()) : QString();
    }
    if (c->kind == CtrlKind::MapView) {
        auto *m = qobject_cast<MapView *>(c->w);
        return m ? QString::number(m->points().size()) : QString();
    }
    if (c->kind == CtrlKind::Table) {
        auto *t = qobject_cast<QTableWidget *>(c->w);
        return t ? QString::number(t->rowCount()) : QString();
    }
    if (c->kind == CtrlKind::Entry) return QString(c->text).replace('\n', ' ');
    if (c->kind == CtrlKind::Text) {
        QString t = c->text;
        if (!c->alert.isEmpty()) t += " | " + c->alert;
        // "\r\n" is replaced first so a Windows line break becomes one space, not two.
        return t.replace("\r\n", " ").replace('\n', ' ').replace('\r', ' ');
    }
    if (!ui_get_value(c, &v)) return QString();
    // 'g' with 10 significant digits keeps fractions for double and Eng kinds. Every other kind
    // prints as an integer.
    if (c->kind == CtrlKind::NumericDouble || c->kind == CtrlKind::Eng) return QString::number(v, 'g', 10);
    return QString::number(ui_to_int(v));
}

// Used for float and double targets only, with a plain cast. A null target still validates the
// control and its value.
template <class T>
static int getVal(int panel, int control, T *value) {
    int err = 0;
    UiControl *c = ui_ctrl(panel, control, &err);
    if (!c) return err;
    double v;
    if (!ui_get_value(c, &v)) return UIEInvalidControl;
    if (value) *value = (T)v;
    return 0;
}
// The int overload rounds through ui_to_int instead of truncating, so 2.7 reads as 3, not 2.
int GetCtrlVal(int panel, int control, int *value) {
    int err = 0;
    UiControl *c = ui_ctrl(panel, control, &err);
    if (!c) return err;
    double v;
    if (!ui_get_value(c, &v)) return UIEInvalidControl;
    if (value) *value = ui_to_int(v);
    return 0;
}
int GetCtrlVal(int panel, int control, float *value) { return getVal(panel, control, value); }
int GetCtrlVal(int panel, int control, double *value) { return getVal(panel, control, value); }

int SetCtrlVal(int panel, int control, int value) { return SetCtrlVal(panel, control, (double)value); }
int SetCtrlVal(int panel, int control, double value) {
    int err = 0;
    UiControl *c = ui_ctrl(panel, control, &err);
    if (!c) return err;
    // The panel is looked up again here because ui_ctrl returns only the control.
    return ui_set_value(ui_panel(panel), c, value);
}

// Only Text and Entry controls carry a string. Any other kind becomes UIEInvalidControl, even
// though the control exists.
static UiControl *textCtrl(int panel, int control, int *err) {
    UiControl *c = ui_ctrl(panel, control, err);
    if (c && c->kind != CtrlKind::Text && c->kind != CtrlKind::Entry) {
        *err = UIEInvalidControl;
        return nullptr;
    }
    return c;
}

int SetCtrlVal(int panel, int control, const char *text) {
    int err = 0;
    UiControl *c = textCtrl(panel, control, &err);
    if (!c) return err;
    if (!text) return UIEOutOfRange;
    c->text = QString::fromUtf8(text);
    // Entry controls show the text in their line edit and have no alert painting.
    if (c->kind == CtrlKind::Entry) {
        if (auto *e = qobject_cast<QLineEdit *>(c->w)) e->setText(c->text);
        return 0;
    }
    ui_paint_text(*c);
    return 0;
}

// size counts the terminator, so at most size - 1 bytes are copied.
int GetCtrlVal(int panel, int control, char *text, int size) {
    int err = 0;
    UiControl *c = textCtrl(panel, control, &err);
    if (!c) return err;
    if (!text || size < 1) return UIEOutOfRange;
    QByteArray b = c->text.toUtf8();
    int n = std::min<int>(b.size(), size - 1);
    while (n > 0 && n < b.size() && (b[n] & 0xC0) == 0x80) n--;  // no character cut in half
    memcpy(text, b.constData(), n);
    text[n] = 0;
    return 0;
}

int SetCtrlTextAlert(int panel, int control, const char *alert) {
    int err = 0;
    UiControl *c = textCtrl(panel, control, &err);
    if (!c) return err;
    // A null alert clears it. The alert is stored on Entry controls too, but only Text controls
    // paint it.
    c->alert = alert ? QString::fromUtf8(alert) : QString();
    if (c->kind == CtrlKind::Text) ui_paint_text(*c);
    return 0;
}

int SetCtrlAttribute(int panel, int control, int attribute, int value) {
    int err = 0;
    UiControl *c = ui_ctrl(panel, control, &err);
    if (!c) return err;
    switch (attribute) {
    case ATTR_ENABLED:
        if (c->kind == CtrlKind::Timer) {
            bool on = value != 0;
            // due is reset only on an off-to-on change. Enabling a timer that is already on keeps
            // its schedule.
            if (on && !c->enabled) c->due = Timer() + c->interval;  // a full interval after switching on
            c->enabled = on;
        } else {
            c->w->setEnabled(value != 0);
        }
        return 0;
    case ATTR_DIMMED:
        if (c->kind == CtrlKind::Timer) return UIEInvalidControl;
        // Dimmed is the inverse of enabled on the widget, so setting either attribute changes the
        // other.
        c->w->setEnabled(value == 0);
        if (c->w->isVisible()) c->w->repaint();
        return 0;
    case ATTR_INTERVAL:
        if (c->kind != CtrlKind::Timer || value <= 0) return UIEOutOfRange;
        c->interval = value;
        // A new interval restarts the countdown from now for a running timer. A stopped timer
        // picks it up when next enabled.
        if (c->enabled) c->due = Timer() + c->interval;
        return 0;
    default:
        return UIEOutOfRange;
    }
}

int GetCtrlAttribute(int panel, int control, int attribute, int *value) {
    int err = 0;
    UiControl *c = ui_ctrl(panel, control, &err);
    if (!c) return err;
    int v;
    switch (attribute) {
    case ATTR_ENABLED:
        // Timers report their own flag. Other controls report the widget's state, which
        // ATTR_DIMMED also changes.
        v = c->kind == CtrlKind::Timer ? c->enabled : c->w->isEnabled();
        break;
    case ATTR_DIMMED:
        v = !c->w->isEnabled();
        break;
    case ATTR_INTERVAL:
        if (c->kind != CtrlKind::Timer) return UIEOutOfRange;
        v = (int)std::lround(c->interval);
        break;
    default:
        return UIEOutOfRange;
    }
    // A null value pointer is accepted; the call then only checks that the control and attribute
    // exist.
    if (value) *value = v;
    return 0;
}
