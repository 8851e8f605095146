// Names typed into a save dialog.
#include "platform/panel/filenames.h"

#include <QFileInfo>
#include <QString>
#include <cstring>

#include "platform/panel/userint.h"

std::string ui_with_default_extension(const std::string &path, const char *spec, int buttonLabel) {
    if (buttonLabel != VAL_SAVE_BUTTON || path.empty() || !spec) return path;
    if (std::strncmp(spec, "*.", 2) != 0 || !spec[2] || std::strpbrk(spec + 2, "*?;. ")) return path;
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return path;
    // An existing file is what the operator chose, even without an extension.
    if (QFileInfo::exists(QString::fromLocal8Bit(path.c_str()))) return path;
    return path + (spec + 1);
}
