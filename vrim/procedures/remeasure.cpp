// Re-measuring a map's faulty positions into a new file: the old file's good blocks are copied as
// they are, the positions whose blocks had faults (or had none) are measured again, each in the
// map's order, so that every position has exactly one block. The old file and its companions are
// only read.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "formats/mapspread.h"
#include "formats/mapwrite.h"
#include "formats/remeasureplan.h"
#include "formats/safefile.h"
#include "platform/panel/mapview.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/observe/liverecord.h"
#include "vrim/procedures/faultpolicy.h"
#include "vrim/procedures/mapcheck.h"
#include "vrim/procedures/procedures.h"
#include "vrim/procedures/spreadfile.h"
#include "vrim/store.h"

static const char kName[] = "Re-measure";
static const char kOldTitle[] = "Izberi binarno datoteko za meritve";
static const char kNewTitle[] = "Nova binarna datoteka za ponovljene meritve";
static const int kPathSize = 300;  // characters of a path chosen in the file dialog

namespace {
struct QuitHandback {
    ~QuitHandback() { hand_back_quit(); }
};

void refuse(const char *path, const std::string &why) {
    char msg[1200];
    snprintf(msg, sizeof msg, "%s cannot be measured again.\n%s\nNothing was changed.", path, why.c_str());
    log_line("%s refused for %s: %s", kName, path, why.c_str());
    MessagePopup(kName, msg);
}

// The whole file at path into *data; 0 or the errno (SAFEFILE_NOT_REGULAR for a device or FIFO,
// which is never read).
int read_whole(const char *path, std::vector<unsigned char> *data) {
    if (safefile_check_new_or_regular(path) == SAFEFILE_NOT_REGULAR) return SAFEFILE_NOT_REGULAR;
    std::ifstream in(path, std::ios::binary);
    if (!in) return errno ? errno : ENOENT;
    data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) return EIO;
    return 0;
}

// Whether a and b name one file (or a and a companion of b); false when b does not exist yet.
bool same_file(const std::string &a, const std::string &b) {
    std::error_code ec;
    for (const std::string &c : {a, maprecord_path(a), a + ".sd"})
        if (std::filesystem::exists(b, ec) && std::filesystem::equivalent(c, b, ec)) return true;
    return false;
}

// Block of the new file for position `at`, measured just now into store row at.index.
std::vector<unsigned char> measured_block(const ScanPosition &at, int n, int measured, int xRead, int yRead) {
    std::vector<MapRecord> rec((size_t)n);
    for (int i = 0; i < n; i++) {
        bool m = i < measured;
        rec[(size_t)i] = {(float)wl[0][i], tok[0][i], m ? tok[at.index][i] : NAN, qe[0][i],
                          m ? qe[at.index][i] : NAN};
    }
    MapHeader h{};
    h.index = at.index;
    h.xRead = xRead;
    h.yRead = yRead;
    h.xReq = at.x;
    h.yReq = at.y;
    h.offRef = tokoff[0];
    h.offPos = tokoff[at.index];
    h.time = (int32_t)time(nullptr);
    std::vector<unsigned char> buf;
    mapfile_encode_block(h, rec.data(), n, &buf);
    return buf;
}
}  // namespace

void do_remeasure_map(void) {
    QuitHandback handback;
    std::string why;
    if (!reference_current_matches(&why)) {
        log_line("%s refused: %s", kName, why.c_str());
        return;
    }
    char oldPath[kPathSize] = "";
    if (FileSelectPopup("", "*.dat", ".dat", kOldTitle, VAL_SELECT_BUTTON, 0, 0, 1, 1, oldPath) !=
        VAL_EXISTING_FILE_SELECTED)
        return;
    static std::vector<unsigned char> data;
    int err = read_whole(oldPath, &data);
    if (err) {
        refuse(oldPath, std::string("It cannot be read: ") + safefile_strerror(err) + ".");
        return;
    }
    static MapBlocks file;
    int st = mapfile_read_blocks(data.data(), data.size(), &file);
    if (file.blocks.empty() || st == MAPREAD_BAD_VERSION || st == MAPREAD_BAD_LENGTH) {
        refuse(oldPath, file.blocks.empty() ? std::string("It holds no whole block of a map.") : file.why + ".");
        return;
    }
    MapRecordDoc old;
    if (maprecord_read(maprecord_path(oldPath), &old, &why) != 0) {
        refuse(oldPath, "It has no record saying which blocks had faults: " + why + ".");
        return;
    }
    // Positions the operator chose on the map view while it showed this file are the list of
    // positions to measure again whatever their faults, when the operator says so.
    std::vector<int> marked = mapshow_chosen_of(oldPath);
    if (!marked.empty()) {
        std::string list;
        for (int k : marked) list += (list.empty() ? "" : ", ") + std::to_string(k);
        char q[600];
        snprintf(q, sizeof q, "Measure again also the position%s chosen on the map view (%s), whatever %s faults?",
                 marked.size() == 1 ? "" : "s", list.c_str(), marked.size() == 1 ? "its" : "their");
        int yes = ConfirmPopup(kName, q);
        log_line("%s: position%s %s chosen on the map view %s", kName, marked.size() == 1 ? "" : "s", list.c_str(),
                 yes == 1 ? "measured again at the operator's word" : "left to their faults");
        if (yes != 1) marked.clear();
    }
    RemeasurePlan plan;
    if (!remeasure_plan(file, old, marked, reference_sha256(), held_ref_count(), &plan, &why)) {
        refuse(oldPath, why);
        return;
    }
    log_line("%s: %s: %s", kName, oldPath, plan.message.c_str());

    char newPath[kPathSize] = "";
    // The dialog opens beside the old file with NAME-2.dat chosen.
    std::filesystem::path offer(remeasure_new_name(oldPath));
    int sel = FileSelectPopup(offer.parent_path().string().c_str(), offer.filename().string().c_str(), "*.dat",
                              kNewTitle, VAL_SAVE_BUTTON, 0, 0, 1, 1, newPath);
    if (sel != VAL_EXISTING_FILE_SELECTED && sel != VAL_NEW_FILE_SELECTED) return;
    if (same_file(oldPath, newPath)) {
        refuse(oldPath, std::string("The new file ") + newPath + " is the map file or one of its companions; "
                        "choose another name.");
        return;
    }
    std::error_code ec;
    if (std::filesystem::is_regular_file(newPath, ec) && std::filesystem::file_size(newPath, ec) > 0) {
        char q[600];
        snprintf(q, sizeof q, "%s already holds %llu bytes. Replace it?", newPath,
                 (unsigned long long)std::filesystem::file_size(newPath, ec));
        int ok = ConfirmPopup(kName, q);
        log_line("%s: %s exists; %s", kName, newPath, ok == 1 ? "replaced at the operator's word" : "kept");
        if (ok != 1) return;
    }

    MapPlan all;  // every position of the map, as its record lists them
    MapPlan again;  // those measured again
    for (const RemeasureStep &s : plan.steps) {
        ScanPosition p;
        p.index = s.index;
        p.x = s.xy[0];
        p.y = s.xy[1];
        all.positions.push_back(p);
        if (s.block < 0) again.positions.push_back(p);
    }
    std::string dir = std::filesystem::path(newPath).parent_path().string();
    {
        ScanSettings checked = scan_settings_read();
        checked.driftEvery = 0;  // measuring again makes no drift checks: the estimate counts none
        if (!map_check(kName, again, 1, checked, dir.empty() ? "." : dir.c_str())) return;
    }
    if (!scan_reminder(REMINDER_SAMPLE_CABLE, kName, "Switch the cable to measure the sample detector current!"))
        return;

    MapWriter w;
    err = mapwrite_open(&w, newPath, -1);
    if (!err) err = spreadfile_open(newPath, -1);
    if (err) {
        mapwrite_close(&w);
        char msg[600];
        snprintf(msg, sizeof msg, "Cannot open %s for writing: %s.\nNothing was measured.", newPath,
                 safefile_strerror(err));
        journal_fault("file", "open the map file for writing", "%s: %s", newPath, safefile_strerror(err));
        MessagePopup(kName, msg);
        return;
    }
    grey_curves();
    ScanSettings s = scan_settings_read();
    char extra[700];
    snprintf(extra, sizeof extra, "%d positions of %s measured again into %s", plan.measure, oldPath, newPath);
    scan_log_start(kName, s, extra);
    record_begin(newPath, s, all);
    // The old map's drift checks stay with the copied blocks, whose times they were measured among.
    record_doc().drift = old.drift;
    if (!old.drift.empty()) record_rewrite();
    MapSpreads oldSpreads;
    if (mapspread_load(mapspread_path(oldPath), &oldSpreads) < 0)
        log_line("%s: the spreads of %s cannot be read (%s); those of its copied blocks are unknown", kName, oldPath,
                 oldSpreads.why.c_str());
    mapshow_begin(nullptr);
    mapshow_title(newPath);
    FaultPolicy policy = fault_policy_read();
    std::string policyWhy;
    bool stopped = false, byPolicy = false;
    int n = held_ref_count();
    int failed = 0, cutErr = 0, remeasured = 0, lastDone = 0;
    // An old block goes into the new file byte for byte, with its record entry (or, for a block the
    // old record does not list, one saying its faults are unknown).
    auto copy_old = [&](int k, const RemeasureStep &step) {
        const MapBlock &b = file.blocks[(size_t)k];
        size_t end = (size_t)k + 1 < file.blocks.size() ? file.blocks[(size_t)k + 1].offset : file.wholeBytes;
        int e = mapwrite_block(&w, data.data() + b.offset, end - b.offset, &cutErr);
        if (!e) {
            // The old spreads go with their block; unknown only where the old file has none for it.
            bool have = (size_t)k < oldSpreads.blocks.size() && oldSpreads.blocks[(size_t)k].index == step.index &&
                        oldSpreads.blocks[(size_t)k].rec.size() == b.rec.size();
            e = have ? spreadfile_copy_block(oldSpreads.blocks[(size_t)k])
                     : spreadfile_block(step.index, (int)b.rec.size(), 0, true);
        }
        if (e) return e;
        MapRecordBlock entry;
        if ((size_t)k < old.blocks.size() && old.blocks[(size_t)k].index == step.index) {
            entry = old.blocks[(size_t)k];
        } else {
            entry.index = step.index;
            entry.requested = step.xy;
            entry.readBack = {b.hdr.xRead, b.hdr.yRead};
            entry.time = iso8601_local(b.hdr.time);
            entry.faults = 1;
            entry.faultText = {"its faults are unknown: the old record does not list this block"};
        }
        entry.run = "original";
        record_doc().blocks.push_back(entry);
        record_rewrite();
        return 0;
    };
    auto last_old_block = [&](int index) {
        int k = -1;
        for (size_t i = 0; i < file.blocks.size(); i++)
            if (file.blocks[i].hdr.index == index) k = (int)i;
        return k;
    };
    int left = plan.measure;  // positions still to measure again
    for (const RemeasureStep &step : plan.steps) {
        if (step.block >= 0 || stopped) {
            // Once the run has stopped, the positions left keep their old blocks, faults and all, so
            // that the new file still holds every position the old one did.
            int k = step.block >= 0 ? step.block : last_old_block(step.index);
            if (k >= 0) failed = copy_old(k, step);
            if (failed) break;
            continue;
        }
        ScanPosition at;
        at.index = step.index;
        at.x = step.xy[0];
        at.y = step.xy[1];
        if (lastDone > 0) live_fade_row(lastDone);
        SetCtrlVal(p1h, POSITION_INDEX, at.index);
        SetTableSelection(p1h, POSITIONS, MakeRect(at.index + 1, 1, 1, 2));
        journal_take_faults(nullptr);  // a block counts the faults of its own position only
        int measured = 0;
        bool readKnown[2] = {false, false};
        if (qescan(s, at, plan.measure, &measured, readKnown) != 0) {
            stopped = true;
            int k = last_old_block(step.index);
            if (k >= 0) failed = copy_old(k, step);
            if (failed) break;
            continue;
        }
        int xRead = 0, yRead = 0;  // microsteps, as qescan read them back
        GetCtrlVal(p1h, POS_X, &xRead);
        GetCtrlVal(p1h, POS_Y, &yRead);
        std::vector<unsigned char> buf = measured_block(at, n, measured, xRead, yRead);
        failed = mapwrite_block(&w, buf.data(), buf.size(), &cutErr);
        if (!failed) failed = spreadfile_block(at.index, n, measured, false);
        if (failed) break;
        lastDone = at.index;
        remeasured++;
        left--;
        std::vector<std::string> texts;
        journal_take_faults(&texts);
        int own = (int)texts.size();
        for (const std::string &t : reference_fault_texts()) texts.push_back("reference scan: " + t);
        log_line("%s: position %d measured again, requested X %d Y %d, read back X %d Y %d, %d fault%s", kName,
                 at.index, at.x, at.y, xRead, yRead, (int)texts.size(), texts.size() == 1 ? "" : "s");
        record_block(at.index, at.x, at.y, xRead, yRead, (long long)time(nullptr), texts, readKnown);
        record_doc().blocks.back().run = "re-measured";
        record_rewrite();
        mapshow_block(at.index, n, measured, xRead, yRead, at.x, at.y, (int)texts.size());
        // After the last position to measure nothing is left to stop or to wait for.
        if (left == 0) continue;
        int verdict = fault_policy_after(&policy, at.index, own, &policyWhy);
        if (verdict != FAULT_POLICY_CONTINUE) {
            stopped = true;
            byPolicy = verdict == FAULT_POLICY_STOPS;
            log_line("%s %s", kName, policyWhy.c_str());
        }
    }
    int written = w.blocks;
    spreadfile_close();
    int closeErr = mapwrite_close(&w);
    if (!failed) failed = closeErr;
    if (failed) journal_fault("file", "write a block of the map file", "%s: %s", newPath, strerror(failed));
    record_end(stopped || failed ? "stopped" : "finished",
               byPolicy ? "fault policy" : failed ? "write failure" : stopped ? "operator" : nullptr);
    char done[900];
    snprintf(done, sizeof done, "%d of %d positions measured again, %d blocks in %s%s%s%s", remeasured, plan.measure,
             written, newPath, failed ? "; writing failed: " : "", failed ? strerror(failed) : "",
             byPolicy ? ("; " + policyWhy).c_str() : "");
    scan_log_end(kName, byPolicy || failed ? JOURNAL_ENDED : stopped ? JOURNAL_STOPPED : JOURNAL_FINISHED, done);
    mapshow_begin(newPath);  // the view shows the new file whole
    mapshow_title(newPath);
    if (failed) {
        char msg[900];
        snprintf(msg, sizeof msg, "Writing %s failed: %s%s.\nIt holds %d whole blocks; %s is unchanged.", newPath,
                 strerror(failed), cutErr ? " (and its end may be a partial block)" : "", written, oldPath);
        MessagePopup(kName, msg);
    }
}
