// Text indicators that never clip what they say: the label grows to the height its wrapped text
// needs at its width (re-fitted when the window is resized), and a link after the alert opens
// what the program attaches to it (the faults list), shown in a table that can be cleared.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/panel/ui_panel.h"
#include "platform/panel/userint.h"

namespace {

// Fits the height of text-indicator labels to their word-wrapped text and routes their link clicks
// to the handler kept in g_linkHandler. ui_watch_text_height prepares a label once: unlimited
// maximum height, vertical policy Minimum, a FitFilter that refits it on each resize, and a
// linkActivated connection that calls the handler with the label's panel and control.
// SetTextLinkHandler repaints every text control of every panel with the new handler. TablePopup
// shows rows in a modal read-only table and reports whether its extra button was pressed.
TextLinkHandler g_linkHandler = nullptr;

class FitFilter : public QObject {
public:
    using QObject::QObject;
    // Resize is when the width, and so the wrapped height, changes; returning the base result lets
    // the label still handle the event.
    bool eventFilter(QObject *obj, QEvent *ev) override {
        if (ev->type() == QEvent::Resize)
            if (auto *l = qobject_cast<QLabel *>(obj)) ui_fit_text_height(l);
        return QObject::eventFilter(obj, ev);
    }
};

}  // namespace

void ui_fit_text_height(QLabel *l) {
    if (!l) return;
    int w = l->contentsRect().width();
    if (w <= 0) w = std::max(l->width(), 200);
    // The frame and contents margins, floored at 0 below.
    int margins = l->height() - l->contentsRect().height();
    // The wrapped height at the current width; when it is not positive the size hint is used
    // instead.
    int need = l->heightForWidth(l->width());
    if (need <= 0) need = l->sizeHint().height();
    // Never less than one line plus margins, so an empty label keeps one line of room.
    need = std::max(need, l->fontMetrics().lineSpacing() + std::max(margins, 0));
    // Set only on change: each set makes the layout run again and can resize the label, which
    // comes back here through the filter.
    if (l->minimumHeight() != need) l->setMinimumHeight(need);
}

void ui_watch_text_height(QLabel *l, int panel, int control) {
    // A lifted ceiling and a Minimum policy let the layout give the label its fitted height or
    // more.
    l->setMaximumHeight(QWIDGETSIZE_MAX);
    QSizePolicy sp = l->sizePolicy();
    sp.setVerticalPolicy(QSizePolicy::Minimum);
    l->setSizePolicy(sp);
    // The filter is parented to the label and is deleted with it.
    l->installEventFilter(new FitFilter(l));
    // The link's text is ignored; the handler gets only the panel and control.
    QObject::connect(l, &QLabel::linkActivated, l, [panel, control](const QString &) {
        if (g_linkHandler) g_linkHandler(panel, control);
    });
}

bool ui_text_link_set(void) { return g_linkHandler != nullptr; }

int SetTextLinkHandler(TextLinkHandler handler) {
    g_linkHandler = handler;
    for (const auto &kv : ui_panels())
        for (auto &c : kv.second->ctrls)
            if (c.second.kind == CtrlKind::Text) ui_paint_text(c.second);
    return 0;
}

int TablePopup(const char *title, const std::vector<std::string> &headers,
               const std::vector<std::vector<std::string>> &rows, const char *clearLabel) {
    if (op_active()) return 0;  // a scripted session reads the log instead
    QDialog dlg(QApplication::activeWindow());
    dlg.setWindowTitle(QString::fromUtf8(title ? title : ""));
    // Parented to the dialog, so it is freed when the dialog leaves scope.
    auto *t = new QTableWidget((int)rows.size(), (int)headers.size(), &dlg);
    QStringList h;
    for (const auto &s : headers) h << QString::fromUtf8(s.c_str());
    t->setHorizontalHeaderLabels(h);
    for (size_t r = 0; r < rows.size(); r++)
        for (size_t c = 0; c < rows[r].size() && c < headers.size(); c++) {
            auto *it = new QTableWidgetItem(QString::fromUtf8(rows[r][c].c_str()));
            // Enabled and selectable but not editable.
            it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            t->setItem((int)r, (int)c, it);
        }
    t->horizontalHeader()->setStretchLastSection(true);
    t->resizeColumnsToContents();
    t->setWordWrap(true);
    t->scrollToBottom();
    auto *box = new QDialogButtonBox(QDialogButtonBox::Close, &dlg);
    bool cleared = false;
    if (clearLabel && *clearLabel) {
        QPushButton *clear = box->addButton(QString::fromUtf8(clearLabel), QDialogButtonBox::ResetRole);
        // cleared and dlg are captured by reference; both live until exec() returns.
        QObject::connect(clear, &QPushButton::clicked, &dlg, [&] {
            cleared = true;
            dlg.accept();
        });
    }
    // Close has the reject role and emits rejected; the reset-role button emits neither accepted
    // nor rejected, hence its own connection above.
    QObject::connect(box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    auto *v = new QVBoxLayout(&dlg);
    v->addWidget(t);
    v->addWidget(box);
    dlg.resize(900, 400);
    dlg.exec();
    return cleared ? 1 : 0;
}
