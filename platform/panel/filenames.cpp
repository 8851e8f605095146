// Names typed into a save dialog.
#include "platform/panel/filenames.h"

#include <QFileInfo>
#include <QString>
#include <cstring>

#include "platform/panel/userint.h"

namespace {

// "dat" for a single "*.dat"; "" for anything else ("*.dat;*.bin", "*", "map.*").
std::string single_pattern_ext(const char *p) {
    if (!p || std::strncmp(p, "*.", 2) != 0 || !p[2] || std::strpbrk(p + 2, "*?;. ")) return std::string();
    return p + 2;
}

}  // namespace

std::string ui_save_extension(const char *fileSpec, const char *typeList) {
    std::string ext = single_pattern_ext(fileSpec);
    if (ext.empty()) ext = single_pattern_ext(typeList);
    if (ext.empty() && fileSpec && !std::strpbrk(fileSpec, "*?;/\\")) {
        // A name offered in the dialog ("map-2.dat"): a name typed over it keeps its kind.
        const char *dot = std::strrchr(fileSpec, '.');
        if (dot && dot != fileSpec && dot[1] && !std::strchr(dot + 1, ' ')) ext = dot + 1;
    }
    return ext;
}

std::string ui_with_default_extension(const std::string &path, const char *fileSpec, int buttonLabel,
                                      const char *typeList) {
    if (buttonLabel != VAL_SAVE_BUTTON || path.empty()) return path;
    std::string ext = ui_save_extension(fileSpec, typeList);
    if (ext.empty()) return path;
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name.find('.') != std::string::npos) return path;
    // An existing file is what the operator chose, even without an extension.
    if (QFileInfo::exists(QString::fromLocal8Bit(path.c_str()))) return path;
    return path + "." + ext;
}
