// The sample, operator and notes fields and the settings file that keeps them (see whowhat.h).
#include "vrim/whowhat.h"

#include "formats/maprecord.h"
#include "platform/panel/mapview.h"
#include "platform/panel/userint.h"
#include "vrim/app.h"
#include "vrim/controls.h"
#include "vrim/observe/journal.h"
#include "vrim/settings.h"

namespace {

std::string *field_of(int control) {
    StationSettings &s = station_settings();
    switch (control) {
    case SAMPLE_ID:
        return &s.sampleId;
    case OPERATOR_NAME:
        return &s.operatorName;
    case NOTES:
        return &s.notes;
    default:
        return nullptr;
    }
}

const char *name_of(int control) {
    return control == SAMPLE_ID ? "sample" : control == OPERATOR_NAME ? "operator" : "notes";
}

// Blanks at either end are what a field shows but no one meant; control characters would break
// the log's one-line entries.
std::string tidy(const char *text) {
    std::string s;
    for (const char *c = text; *c; c++) s += ((unsigned char)*c < 0x20 || *c == 0x7f) ? ' ' : *c;
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

// A text cut at the buffer's end may end inside a UTF-8 character: that part is dropped.
void drop_cut_character(std::string *s) {
    size_t n = s->size(), lead = n;
    for (size_t k = 0; k < 4 && k < n; k++)
        if (((unsigned char)(*s)[n - 1 - k] & 0xC0) != 0x80) {
            lead = n - 1 - k;
            break;
        }
    if (lead == n) return;
    unsigned char c = (unsigned char)(*s)[lead];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    if (lead + len > n) s->resize(lead);
}

}  // namespace

void who_what_show(void) {
    for (int control : {SAMPLE_ID, OPERATOR_NAME, NOTES}) SetCtrlVal(p1h, control, field_of(control)->c_str());
}

void who_what_taken(int control) {
    std::string *field = field_of(control);
    if (!field) return;
    // A field holds at most 200 characters (the panel file), up to four bytes each in UTF-8.
    char text[1024];
    if (GetCtrlVal(p1h, control, text, (int)sizeof text) != 0) return;
    std::string raw = text;
    drop_cut_character(&raw);
    std::string now = tidy(raw.c_str());
    if (now != text) SetCtrlVal(p1h, control, now.c_str());
    if (now == *field) return;
    *field = now;
    log_line("settings: %s \"%s\"", name_of(control), now.c_str());
    station_settings_save();
}

std::string who_what_text(void) {
    const StationSettings &s = station_settings();
    std::string t;
    auto add = [&t](const char *name, const std::string &v) {
        if (v.empty()) return;
        t += std::string(t.empty() ? "" : ", ") + name + " \"" + v + "\"";
    };
    add("sample", s.sampleId);
    add("operator", s.operatorName);
    add("notes", s.notes);
    return t;
}

void who_what_into(MapRecordDoc *doc) {
    const StationSettings &s = station_settings();
    doc->sampleId = s.sampleId;
    doc->operatorName = s.operatorName;
    doc->notes = s.notes;
}

void who_what_resumed(MapRecordDoc *doc) {
    if (!doc->sampleId.empty() || !doc->operatorName.empty() || !doc->notes.empty()) return;
    who_what_into(doc);
}

void who_what_to_view(const MapRecordDoc &doc) {
    MapViewSetWho(p1h, MAP_VIEW, doc.sampleId.c_str(), doc.operatorName.c_str(), doc.notes.c_str());
}
