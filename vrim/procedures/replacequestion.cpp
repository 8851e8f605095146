// The replace question shared by the maps (see replacequestion.h).
#include "vrim/procedures/replacequestion.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "platform/panel/userint.h"
#include "vrim/observe/journal.h"

const char *base_name(const char *path) {
    const char *b = strrchr(path, '/');
#ifdef _WIN32
    const char *w = strrchr(path, '\\');
    if (w && (!b || w > b)) b = w;
#endif
    return b ? b + 1 : path;
}

bool replace_question(const char *name, const char *pfile) {
    // "the map scan did not start": the name as it reads inside a sentence.
    char lower[80];
    snprintf(lower, sizeof lower, "%s", name);
    lower[0] = (char)tolower((unsigned char)lower[0]);
    // Anything but a regular file loads as no blocks here and is refused by the writer after.
    static MapBlocks old;  // kept between calls: a large map's blocks are not allocated twice
    mapfile_load(pfile, &old);
    size_t blocks = old.blocks.size();
    size_t bytes = old.fileBytes;
    int stop = old.stop;
    old.blocks.clear();
    if (blocks > 0) {
        char q[600];
        snprintf(q, sizeof q, "%s holds %zu measured position%s. Replace it?\nResume it instead with Resume map%s",
                 base_name(pfile), blocks, blocks == 1 ? "" : "s", "\xe2\x80\xa6");
        int ok = ConfirmPopup(name, q);
        log_line("%s: %s holds %zu measured positions; %s", name, pfile, blocks,
                 ok == 1 ? "replaced at the operator's word" : (std::string("kept: the ") + lower + " did not start").c_str());
        return ok == 1;
    }
    if (bytes == 0 || stop == MAPREAD_IO) return true;
    // Not a map, or a map whose first block cannot be read: still something the operator may want.
    std::string what = "not a map file";
    MapRecordDoc rec;
    std::string recErr;
    if (maprecord_read(maprecord_path(pfile), &rec, &recErr) == 0) {
        char b[200];
        snprintf(b, sizeof b, "a map whose first block is damaged; its record lists %zu block%s", rec.blocks.size(),
                 rec.blocks.size() == 1 ? "" : "s");
        what = b;
    }
    char q[700];
    snprintf(q, sizeof q, "%s holds %zu bytes: %s. Replace it?", base_name(pfile), bytes, what.c_str());
    int ok = ConfirmPopup(name, q);
    log_line("%s: %s holds %zu bytes (%s); %s", name, pfile, bytes, what.c_str(),
             ok == 1 ? "replaced at the operator's word" : (std::string("kept: the ") + lower + " did not start").c_str());
    return ok == 1;
}
