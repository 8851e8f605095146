// Settings file: JSON through nlohmann::json.
#include "formats/settingsfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <sstream>

#include <nlohmann/json.hpp>

using ojson = nlohmann::ordered_json;

const char kSettingsFileName[] = "vrim-settings.json";

// ordered_json keeps the keys in the order they are set here, and each axis's travel becomes a
// [low, high] array. The replace handler substitutes bytes that are not valid UTF-8 instead of
// throwing.
std::string settingsfile_encode(const StationSettings &s) {
    ojson j;
    j["sample_id"] = s.sampleId;
    j["operator"] = s.operatorName;
    j["notes"] = s.notes;
    ojson t = ojson::object();
    const char *axes[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; a++) t[axes[a]] = {s.travel[(size_t)a][0], s.travel[(size_t)a][1]};
    j["travel_microsteps"] = t;
    j["last_map_folder"] = s.lastMapFolder;
    j["last_table_folder"] = s.lastTableFolder;
    return j.dump(2, ' ', false, ojson::error_handler_t::replace) + "\n";
}

int settingsfile_read(const std::string &path, StationSettings *out, std::string *err) {
    *out = StationSettings();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return 0;
        if (err) *err = "cannot read " + path + ": " + strerror(errno);
        return -1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    // Values are built in this local copy and moved to *out only after the whole file has parsed,
    // so any failure leaves *out at the defaults set first.
    StationSettings s;
    try {
        ojson j = ojson::parse(ss.str());
        if (!j.is_object()) throw std::runtime_error("not a JSON object");
        // get throws on a value of another type. The catch below turns that, like any parse error,
        // into -1 with the path and the message.
        if (j.contains("sample_id")) s.sampleId = j["sample_id"].get<std::string>();
        if (j.contains("operator")) s.operatorName = j["operator"].get<std::string>();
        if (j.contains("notes")) s.notes = j["notes"].get<std::string>();
        if (j.contains("travel_microsteps")) {
            const ojson &t = j["travel_microsteps"];
            const char *axes[3] = {"x", "y", "z"};
            for (int a = 0; a < 3; a++) {
                // An axis left out keeps its default travel.
                if (!t.contains(axes[a])) continue;
                const ojson &v = t[axes[a]];
                if (!v.is_array() || v.size() != 2) throw std::runtime_error(std::string("travel of ") + axes[a] + " is not [low, high]");
                int lo = v.at(0).get<int>(), hi = v.at(1).get<int>();
                // Equal ends are refused too: [100, 100] fails, [100, 101] passes.
                if (!(lo < hi)) throw std::runtime_error(std::string("travel of ") + axes[a] + ": the low end is not below the high end");
                s.travel[(size_t)a] = {lo, hi};
            }
        }
        if (j.contains("last_map_folder")) s.lastMapFolder = j["last_map_folder"].get<std::string>();
        if (j.contains("last_table_folder")) s.lastTableFolder = j["last_table_folder"].get<std::string>();
    } catch (const std::exception &e) {
        if (err) *err = path + ": " + e.what();
        return -1;
    }
    *out = s;
    return 0;
}

int settingsfile_write(const std::string &path, const StationSettings &s, std::string *err) {
    // The text goes to path.tmp first, so a failed write or rename leaves the file at path as it
    // was, and the temporary file is removed.
    std::string tmp = path + ".tmp";
    std::string text = settingsfile_encode(s);
    FILE *f = fopen(tmp.c_str(), "wb");
    if (!f) {
        if (err) *err = "cannot write " + tmp + ": " + strerror(errno);
        return -1;
    }
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose can flush buffered data, so its failure also counts as a failed write.
    if (fclose(f) != 0) ok = false;
    if (!ok) {
        if (err) *err = "writing " + tmp + " failed: " + strerror(errno);
        remove(tmp.c_str());
        return -1;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);  // replaces the old file in one step, on Windows too
    if (ec) {
        if (err) *err = "cannot rename " + tmp + " to " + path + ": " + ec.message();
        remove(tmp.c_str());
        return -1;
    }
    return 0;
}
