// Names typed into a save dialog.
#pragma once
#include <string>

// The path a save dialog hands on: a new file whose name (the part after the last separator) has
// no '.' gets the extension of pattern ("*.dat" gives ".dat"), so that it shows under the dialog's
// own filter the next time. Paths that exist, names with an extension, other dialogs
// (buttonLabel not VAL_SAVE_BUTTON) and specs that are not a single "*.ext" are left as they are.
std::string ui_with_default_extension(const std::string &path, const char *pattern, int buttonLabel);
