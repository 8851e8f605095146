// Pop-ups: the file dialog, messages and questions, each answered by the operator or, while a
// scripted operator runs, from its queue of answers; an end request closes an open dialog as if
// cancelled.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/core/endrequest.h"
#include "platform/panel/filenames.h"
#include "platform/panel/ui_panel.h"

// Shows the file dialog, messages and questions, each either as a Qt dialog or, while op_active()
// reports a scripted operator, answered from op_take_answer's queue and logged on stdout. Every
// modal dialog gets a 50 ms timer that rejects it once EndRequestReceived() is true, so an end
// request reads as Cancel. Messages and questions first hand their kind, title and text to
// g_popupObserver. The non-blocking question keeps its state in g_question, g_questionAnswer and
// g_questionTitle: QuestionOpen resets them, QuestionPoll fills in the answer from the queue or an
// end request, and QuestionClose takes the box away.
PopupObserver g_popupObserver = nullptr;
RowDumper g_rowDumper = nullptr;

namespace {

// Whether this layer has set the override cursor, so that each setOverrideCursor here is paired
// with exactly one restoreOverrideCursor on Qt's cursor stack.
bool g_waitCursor = false;

// While a modal dialog waits for the operator, an end request closes it as if cancelled.
void rejectOnEndRequest(QDialog *dlg, QTimer *t) {
    // Each caller declares the timer after its dialog in the same scope, so the timer is destroyed
    // first and never fires on a destroyed dialog.
    QObject::connect(t, &QTimer::timeout, dlg, [dlg]() {
        if (EndRequestReceived()) dlg->reject();
    });
    // reject() ends exec() with Rejected, which each caller maps to its cancel result.
    t->start(50);
}

// Copies a chosen path into the caller's 300-character buffer; false when it does not fit (a cut
// path would name a different file).
bool putPath(const std::string &s, char path[]) {
    // A null buffer means the caller wants only the result code, so there is nothing to refuse.
    if (!path) return true;
    // 299 characters and the NUL fill the 300; a 300-character path is refused and leaves the
    // buffer empty.
    if (s.size() > 299) {
        fprintf(stderr, "panel: file path longer than 299 characters refused: %s\n", s.c_str());
        path[0] = 0;
        return false;
    }
    memcpy(path, s.c_str(), s.size() + 1);
    return true;
}

}  // namespace

int FileSelectPopup(const char *defaultDirectory, const char *defaultFileSpec, const char *fileTypeList,
                    const char *title, int buttonLabel, int restrictDirectory, int restrictExtension,
                    int allowCancel, int allowMakeDirectory, char path[]) {
    // Emptied first so that every cancel or refusal below leaves an empty path.
    if (path) path[0] = 0;
    std::string chosen;
    if (op_active()) {
        // The scripted operator answers from its queue of file answers.
        int a = op_take_answer('f', &chosen);
        if (a == 'c') return VAL_NO_FILE_SELECTED;
        // Any other result, 0 when the next queued answer is not a file answer, counts as a
        // cancel.
        if (a != 'f') {
            fprintf(stderr, "operator: no file answer queued for \"%s\"; cancelled\n", title ? title : "");
            return VAL_NO_FILE_SELECTED;
        }
    } else {
        QString spec = defaultFileSpec ? QString::fromLocal8Bit(defaultFileSpec) : QString();
        QStringList filters;
        QString types = fileTypeList ? QString::fromLocal8Bit(fileTypeList) : QString();
        QStringList pats;
        // A default spec with a wildcard, e.g. "*.csv", becomes the first pattern; a plain name is
        // instead proposed as the file.
        if (spec.contains('*')) pats << spec;
        // The type list is split on ';', trimmed and deduplicated: spec "*.csv" with list "*.csv;
        // *.txt" gives "Files (*.csv *.txt)", then always "All files (*)".
        for (const QString &p : types.split(';', Qt::SkipEmptyParts))
            if (!pats.contains(p.trimmed())) pats << p.trimmed();
        if (!pats.isEmpty()) filters << QString("Files (%1)").arg(pats.join(' '));
        filters << "All files (*)";
        QFileDialog dlg(QApplication::activeWindow(), title ? QString::fromLocal8Bit(title) : QString());
        // A null or empty directory opens the current directory.
        QString dir = defaultDirectory && *defaultDirectory ? QString::fromLocal8Bit(defaultDirectory) : QString(".");
        dlg.setDirectory(dir);
        dlg.setNameFilters(filters);
        if (!spec.isEmpty() && !spec.contains('*')) dlg.selectFile(spec);
        // Save and Select accept any name; any other label, Load included, requires an existing
        // file.
        if (buttonLabel == VAL_SAVE_BUTTON) {
            dlg.setAcceptMode(QFileDialog::AcceptSave);
            dlg.setFileMode(QFileDialog::AnyFile);
        } else if (buttonLabel == VAL_SELECT_BUTTON) {
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setFileMode(QFileDialog::AnyFile);
        } else {
            dlg.setAcceptMode(QFileDialog::AcceptOpen);
            dlg.setFileMode(QFileDialog::ExistingFile);
        }
        dlg.setLabelText(QFileDialog::Accept, buttonLabel == VAL_SAVE_BUTTON     ? "Save"
                                              : buttonLabel == VAL_SELECT_BUTTON ? "Select"
                                                                                 : "Load");
        dlg.setOption(QFileDialog::ReadOnly, !allowMakeDirectory);  // no new folders from the dialog
        dlg.setOption(QFileDialog::DontUseNativeDialog);  // labels and patterns as given, on any desktop
        std::string ext = ui_save_extension(defaultFileSpec, fileTypeList);
        // Qt appends the default suffix only when the typed name has none.
        if ((restrictExtension || buttonLabel == VAL_SAVE_BUTTON) && !ext.empty())
            dlg.setDefaultSuffix(QString::fromLocal8Bit(ext.c_str()));
        QTimer endWatch;
        rejectOnEndRequest(&dlg, &endWatch);
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return VAL_NO_FILE_SELECTED;
        chosen = dlg.selectedFiles().first().toLocal8Bit().toStdString();
    }
    // Scripted and typed answers both pass through ui_with_default_extension, so a queued path is
    // completed like a chosen one.
    chosen = ui_with_default_extension(chosen, defaultFileSpec, buttonLabel, fileTypeList);
    if (!putPath(chosen, path)) return VAL_NO_FILE_SELECTED;
    // Checked after the extension is added, so the result describes the file actually written to
    // path.
    return QFileInfo::exists(QString::fromLocal8Bit(chosen.c_str())) ? VAL_EXISTING_FILE_SELECTED
                                                                      : VAL_NEW_FILE_SELECTED;
}

namespace {

// Shared by MessagePopup and ReminderPopup; always returns 0.
int showMessage(int kind, const char *title, const char *message) {
    const char *t = title ? title : "";
    const char *m = message ? message : "";
    // The observer is told before the log line or dialog, so it sees scripted messages too.
    if (g_popupObserver) g_popupObserver(kind, t, m);
    if (op_active()) {
        // Acknowledged by the scripted operator: an "answer ok" is used up if one is queued.
        std::string none;
        // The result is ignored: the message counts as acknowledged whether or not an "answer ok"
        // was queued.
        op_take_answer('o', &none);
        printf("popup: %s: %s\n", t, m);
        fflush(stdout);
        return 0;
    }
    QMessageBox box(QMessageBox::Information, QString::fromLocal8Bit(t), QString::fromLocal8Bit(m), QMessageBox::Ok,
                    QApplication::activeWindow());
    QTimer endWatch;
    rejectOnEndRequest(&box, &endWatch);
    box.exec();
    return 0;
}

}  // namespace

int MessagePopup(const char *title, const char *message) { return showMessage(REMINDER_NONE, title, message); }

int ReminderPopup(int kind, const char *title, const char *message) { return showMessage(kind, title, message); }

int ConfirmPopup(const char *title, const char *message) {
    const char *t = title ? title : "";
    const char *m = message ? message : "";
    if (g_popupObserver) g_popupObserver(REMINDER_NONE, t, m);
    if (op_active()) {
        // Answered by the scripted operator's next "answer ok" or "answer cancel"; without one,
        // the question is declined, which never destroys anything.
        std::string none;
        // Kind 'q' takes 'o' or 'n'; any other result is logged as "cancel (none queued)" and
        // returns 0.
        int a = op_take_answer('q', &none);
        printf("popup: %s: %s\nanswer: %s\n", t, m, a == 'o' ? "ok" : a == 'n' ? "cancel" : "cancel (none queued)");
        fflush(stdout);
        return a == 'o' ? 1 : 0;
    }
    // After an end request no dialog is shown and the question is declined.
    if (EndRequestReceived()) return 0;
    QMessageBox box(QMessageBox::Question, QString::fromLocal8Bit(t), QString::fromLocal8Bit(m),
                    QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    // Cancel is the default, so Enter declines.
    box.setDefaultButton(QMessageBox::Cancel);
    QTimer endWatch;
    rejectOnEndRequest(&box, &endWatch);
    // Only the Ok button gives 1; a rejection by an end request or a closed window gives 0.
    return box.exec() == QMessageBox::Ok ? 1 : 0;
}

namespace {
// The box deletes itself on close (WA_DeleteOnClose) and the QPointer then reads null, so
// QuestionClose never touches a freed box.
QPointer<QMessageBox> g_question;  // the open non-blocking question, if any
int g_questionAnswer = -1;          // its answer: -1 none yet, 1 OK, 0 Cancel
// Kept for QuestionPoll's log line when a scripted answer arrives.
std::string g_questionTitle;
}  // namespace

void QuestionOpen(const char *title, const char *message) {
    // Closing before resetting the answer matters: closing the old box emits its finished signal,
    // which writes g_questionAnswer, and the reset below discards that.
    QuestionClose();
    const char *t = title ? title : "";
    const char *m = message ? message : "";
    g_questionAnswer = -1;
    g_questionTitle = t;
    if (g_popupObserver) g_popupObserver(REMINDER_NONE, t, m);
    // No box under a scripted operator; QuestionPoll takes the answer from the queue later.
    if (op_active()) {
        printf("popup: %s: %s\n", t, m);
        fflush(stdout);
        return;
    }
    // Without a widget application no box can be shown, so the question is answered Cancel at
    // once.
    if (!qobject_cast<QApplication *>(QApplication::instance())) {
        g_questionAnswer = 0;
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, QString::fromLocal8Bit(t), QString::fromLocal8Bit(m),
                                QMessageBox::Ok | QMessageBox::Cancel, QApplication::activeWindow());
    box->setDefaultButton(QMessageBox::Cancel);
    box->setModal(false);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // finished fires for any close (Escape, the window's close, QuestionClose); only the OK button
    // yields 1.
    QObject::connect(box, &QMessageBox::finished, [box](int) {
        g_questionAnswer = box->clickedButton() == box->button(QMessageBox::Ok) ? 1 : 0;
    });
    g_question = box;
    box->show();
}

int QuestionPoll(void) {
    // Taken only while unanswered; when the next queued answer is not a question answer the value
    // stays -1 and the queue is tried again on the next poll.
    if (g_questionAnswer < 0 && op_active()) {
        std::string none;
        int a = op_take_answer('q', &none);
        if (a == 'o' || a == 'n') {
            g_questionAnswer = a == 'o' ? 1 : 0;
            printf("answer: %s: %s\n", g_questionTitle.c_str(), a == 'o' ? "ok" : "cancel");
            fflush(stdout);
        }
    }
    // An end request answers Cancel only while no answer exists; an earlier OK stands.
    if (g_questionAnswer < 0 && EndRequestReceived()) g_questionAnswer = 0;
    return g_questionAnswer;
}

void QuestionClose(void) {
    if (g_question) g_question->close();
    g_question = nullptr;
}

int SetWaitCursor(int on) {
    // Without a widget application there is no cursor to change; the result is 0 either way.
    if (!qobject_cast<QApplication *>(QApplication::instance())) return 0;
    if (on && !g_waitCursor) QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!on && g_waitCursor) QApplication::restoreOverrideCursor();
    // Repeating the same state changes nothing, so this layer adds at most one level to the cursor
    // stack.
    g_waitCursor = on != 0;
    return 0;
}

void SetPopupObserver(PopupObserver fn) { g_popupObserver = fn; }
void SetRowDumper(RowDumper fn) { g_rowDumper = fn; }
