// Names typed into a save dialog.
#pragma once
#include <string>

// The extension a save dialog gives a bare name, without its '.': that of the file spec when it is
// a single "*.ext", else that of the type list when it is one "*.ext", else that of the name the
// dialog is opened with ("map-2.dat" gives "dat"); "" when none of them names one.
std::string ui_save_extension(const char *fileSpec, const char *typeList);

// The path a save dialog hands on: a new file whose name (the part after the last separator) has
// no '.' gets the dialog's extension (ui_save_extension), so that it shows under the dialog's own
// filter the next time. Paths that exist, names with an extension, other dialogs (buttonLabel not
// VAL_SAVE_BUTTON) and dialogs without one extension are left as they are.
std::string ui_with_default_extension(const std::string &path, const char *fileSpec, int buttonLabel,
                                      const char *typeList = nullptr);
