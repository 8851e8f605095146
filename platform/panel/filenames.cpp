// Names typed into a save dialog.
#include "platform/panel/filenames.h"

#include <QFileInfo>
#include <QString>
#include <cstring>

#include "platform/panel/userint.h"

std::string ui_with_default_extension(const std::string &path, const char *pattern, int buttonLabel) {
    if (buttonLabel != VAL_SAVE_BUTTON || path.empty() || !pattern) return path;
    if (std::strncmp(pattern, "*.", 2) != 0 || !pattern[2] || std::strpbrk(pattern + 2, "*?;. ")) return path;
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return path;
    // An existing file is what the operator chose, even without an extension.
    if (QFileInfo::exists(QString::fromLocal8Bit(path.c_str()))) return path;
    return path + (pattern + 1);
}
