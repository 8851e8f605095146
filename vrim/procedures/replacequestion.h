// The question before a map replaces an existing file: the map scan and the uniformity map ask the
// same, so that a file holding anything is never overwritten without the operator's word.
#pragma once

// pfile was chosen as an existing file for a new map named `name` ("Map scan", "Uniformity map").
// When it holds measured blocks, is not a map file, or is a map whose first block cannot be read,
// asks whether to replace it, saying what it holds, and logs the answer. Returns true when the
// map may write over it (an empty file, or the operator's OK), false when it must not start.
bool replace_question(const char *name, const char *pfile);

// The file's own name in path, after its last folder separator (a backslash too on Windows); the
// messages and pop-ups name a map by it.
const char *base_name(const char *path);
