// HDF5 export of a map file.
#include "formats/hdf5/maph5.h"

#include "formats/mapdata.h"

#include <hdf5.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Closes an HDF5 identifier when it goes out of scope.
struct H5Id {
    // A negative id marks a creation that failed; the destructor then calls no closer, so a failed
    // H5Tcopy, H5Screate or H5Acreate2 is never passed to its close function.
    hid_t id = -1;
    herr_t (*close)(hid_t) = nullptr;
    H5Id(hid_t i, herr_t (*c)(hid_t)) : id(i), close(c) {}
    ~H5Id() {
        if (id >= 0 && close) close(id);
    }
    // Copying is deleted so that each identifier has one owner and is closed once, when that owner
    // leaves scope.
    H5Id(const H5Id &) = delete;
    H5Id &operator=(const H5Id &) = delete;
    bool ok() const { return id >= 0; }
};

// Writes a scalar fixed-length string attribute whose type is sized to the text. Returns false
// when the type copy, the attribute creation or the write fails.
bool put_string_attr(hid_t obj, const char *name, const std::string &value) {
    H5Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (!type.ok()) return false;
    // An empty value still gets a size of 1, because a fixed-length string type of size 0 is not
    // accepted.
    H5Tset_size(type.id, value.empty() ? 1 : value.size());
    H5Tset_strpad(type.id, H5T_STR_NULLTERM);
    // The dataspace is not checked on its own: if it failed, H5Acreate2 fails with it and the
    // attribute check below returns false.
    H5Id space(H5Screate(H5S_SCALAR), H5Sclose);
    H5Id attr(H5Acreate2(obj, name, type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr.ok()) return false;
    const char *text = value.empty() ? "" : value.c_str();
    return H5Awrite(attr.id, type.id, text) >= 0;
}

// Writes v as a scalar when n is 0, otherwise as a one-dimensional array of n elements. fileType
// is the layout stored in the file and memType is the layout of v in memory; HDF5 converts between
// them.
bool put_num_attr(hid_t obj, const char *name, hid_t fileType, hid_t memType, const void *v, hsize_t n) {
    H5Id space(n == 0 ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, &n, nullptr), H5Sclose);
    H5Id attr(H5Acreate2(obj, name, fileType, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose);
    if (!attr.ok()) return false;
    return H5Awrite(attr.id, memType, v) >= 0;
}

// A dataset of rank 1 or 2 with its units and, when given, a description.
bool put_dataset(hid_t file, const char *name, int rank, const hsize_t *dims, hid_t fileType,
                 hid_t memType, const void *data, const char *units, const char *description = nullptr) {
    // Data is row-major. With dims {np, n}, element (b, i) sits at data[b * n + i], which is how
    // every caller fills its buffers.
    H5Id space(H5Screate_simple(rank, dims, nullptr), H5Sclose);
    if (!space.ok()) return false;
    H5Id ds(H5Dcreate2(file, name, fileType, space.id, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    if (!ds.ok()) return false;
    // H5S_ALL writes the whole dataspace, so data must hold the product of dims elements of
    // memType.
    if (H5Dwrite(ds.id, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) < 0) return false;
    if (!put_string_attr(ds.id, "units", units)) return false;
    return !description || put_string_attr(ds.id, "description", description);
}

}  // namespace

// Forwards with null quality, so a file written this way has no spreads datasets.
int maph5_write(const char *path, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec,
                const std::string *recordJson, std::string *err) {
    return maph5_write(path, blocks, rec, recordJson, nullptr, err);
}

namespace {
// The datasets a spreads file adds.
bool put_quality(hid_t file, const std::vector<MapBlock> &blocks, const std::vector<std::vector<MapQualityRow>> &q,
                 const MapRecordDoc *rec) {
    // The row width n comes from the first block's records, as in the main writer, so these
    // datasets line up with sample_qe.
    hsize_t np = blocks.size(), n = blocks.empty() ? 0 : blocks.front().rec.size();
    std::vector<double> sd(np * n, NAN), us(np * n, NAN), ur(np * n, NAN), corr(np * n, NAN), refSd(n, NAN);
    // Both loops are bounded by the quality rows as well, so a block with no quality rows, or with
    // fewer than n, keeps NaN in the rest of its row.
    for (hsize_t b = 0; b < np && b < q.size(); b++)
        for (hsize_t i = 0; i < n && i < q[b].size(); i++) {
            sd[b * n + i] = q[b][i].sampleSd;
            us[b * n + i] = q[b][i].uStat;
            ur[b * n + i] = q[b][i].uRef;
            corr[b * n + i] = q[b][i].corrected;
            // The reference spread is per wavelength and is read only from the first block's rows.
            if (b == 0) refSd[i] = q[b][i].refSd;
        }
    hsize_t d1[1] = {n}, d2[2] = {np, n};
    bool ok = put_dataset(file, "sample_current_sd_A", 2, d2, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, sd.data(), "A") &&
              put_dataset(file, "reference_current_sd_A", 1, d1, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, refSd.data(), "A") &&
              put_dataset(file, "sample_qe_u_stat", 2, d2, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, us.data(), "1") &&
              put_dataset(file, "sample_qe_u_ref", 2, d2, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, ur.data(), "1") &&
              put_dataset(file, "sample_qe_drift_corrected", 2, d2, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, corr.data(), "1");
    // Without a record, or with a record that has no checks, the drift datasets are left out. A
    // record with 3 checks gives drift_time and drift_ratio of length 3.
    if (!ok || !rec || rec->drift.empty()) return ok;  // no checks: no drift datasets
    hsize_t dk[1] = {rec->drift.size()};
    std::vector<double> dt, dr;
    for (const DriftCheck &c : rec->drift) {
        dt.push_back(c.time);
        dr.push_back(c.ratio);
    }
    return put_dataset(file, "drift_time", 1, dk, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, dt.data(),
                       "s since 1970-01-01T00:00:00Z") &&
           put_dataset(file, "drift_ratio", 1, dk, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, dr.data(), "1");
}
}  // namespace

int maph5_write(const char *path, const std::vector<MapBlock> &blocks, const MapRecordDoc *rec,
                const std::string *recordJson, const std::vector<std::vector<MapQualityRow>> *quality,
                std::string *err) {
    // Turns off HDF5's automatic error printing on the default stack, so a failure reaches the
    // caller only through *err and the return value.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // failures are reported here, once
    // Fills *err only when err is not null, and always yields -1.
    auto fail = [&](const char *what) {
        if (err) *err = std::string("cannot write ") + path + ": " + what;
        return -1;
    };
    hsize_t np = blocks.size();
    // With no blocks, np and n are both 0: every dataset is written with zero length, and the
    // first block is never read.
    hsize_t n = blocks.empty() ? 0 : blocks.front().rec.size();

    std::vector<double> wlnm(n);
    std::vector<float> refQe(n), refCur(n);
    for (hsize_t i = 0; i < n; i++) {
        const MapRecord &r = blocks.front().rec[i];
        // Wavelengths are kept in tenths of a nanometre, so a stored 6500 is written as 650.0 nm.
        wlnm[i] = r.wl / 10.0;
        refQe[i] = r.refQe;
        refCur[i] = r.refCur;
    }
    std::vector<float> qe(np * n, NAN), cur(np * n, NAN), off(np);
    // X and Y are interleaved per block: X of block b is at 2b and Y at 2b + 1, matching the {np,
    // 2} dataspace.
    std::vector<int32_t> index(np), req(np * 2), read(np * 2);
    std::vector<int64_t> t(np);
    // What the numbers do not say, as the CSV's flags: a point without a measured QE (its stored
    // sample_qe is the file's 0 or NaN, no measurement; a point the block does not hold counts as
    // one) and an axis whose read-back was not read (position_read_back holds the requested value).
    std::vector<uint8_t> noQe(np * n, 1), readUnknown(np * 2, 0);
    std::vector<int> match;
    if (rec) match = maprecord_match(blocks, *rec);
    for (hsize_t b = 0; b < np; b++) {
        const MapBlock &mb = blocks[b];
        // The loop is bounded by this block's own records, so a shorter block leaves NaN in qe and
        // cur and 1 in no_qe for its missing points.
        for (hsize_t i = 0; i < n && i < mb.rec.size(); i++) {
            qe[b * n + i] = mb.rec[i].sampleQe;
            cur[b * n + i] = mb.rec[i].sampleCur;
            noQe[b * n + i] = maprecord_has_qe(mb.rec[i]) ? 0 : 1;
        }
        // Without a record, or for a block with no matching entry, both axes keep 0, because
        // nothing else can tell.
        if (rec && match[b] >= 0)
            for (int a = 0; a < 2; a++)
                readUnknown[2 * b + (hsize_t)a] = rec->blocks[(size_t)match[b]].readBackKnown[(size_t)a] ? 0 : 1;
        index[b] = mb.hdr.index;
        req[2 * b] = mb.hdr.xReq;
        req[2 * b + 1] = mb.hdr.yReq;
        read[2 * b] = mb.hdr.xRead;
        read[2 * b + 1] = mb.hdr.yRead;
        off[b] = mb.hdr.offPos;
        t[b] = mb.hdr.time;
    }

    // The inner scope closes the file through H5Id before remove() runs on failure, so the removal
    // never acts on a file that is still open.
    bool ok;
    {
        H5Id file(H5Fcreate(path, H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
        if (!file.ok()) return fail("the file cannot be created");
        hsize_t d1[1] = {n}, dp[1] = {np}, d2[2] = {np, n}, dxy[2] = {np, 2};
        ok = put_dataset(file.id, "wavelength_nm", 1, d1, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, wlnm.data(), "nm") &&
             put_dataset(file.id, "sample_qe", 2, d2, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, qe.data(), "1") &&
             put_dataset(file.id, "sample_current_A", 2, d2, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, cur.data(), "A") &&
             put_dataset(file.id, "reference_qe", 1, d1, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, refQe.data(), "1") &&
             put_dataset(file.id, "reference_current_A", 1, d1, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, refCur.data(), "A") &&
             put_dataset(file.id, "position_index", 1, dp, H5T_STD_I32LE, H5T_NATIVE_INT32, index.data(), "1") &&
             put_dataset(file.id, "position_requested", 2, dxy, H5T_STD_I32LE, H5T_NATIVE_INT32, req.data(), "microsteps") &&
             put_dataset(file.id, "position_read_back", 2, dxy, H5T_STD_I32LE, H5T_NATIVE_INT32, read.data(), "microsteps") &&
             put_dataset(file.id, "dark_offset_A", 1, dp, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, off.data(), "A") &&
             put_dataset(file.id, "time", 1, dp, H5T_STD_I64LE, H5T_NATIVE_INT64, t.data(), "s since 1970-01-01T00:00:00Z") &&
             put_dataset(file.id, "no_qe", 2, d2, H5T_STD_U8LE, H5T_NATIVE_UINT8, noQe.data(), "1",
                         "1 where the point has no measured QE (no reference light, or no sample current): "
                         "sample_qe there is not a measurement") &&
             put_dataset(file.id, "read_back_unknown", 2, dxy, H5T_STD_U8LE, H5T_NATIVE_UINT8, readUnknown.data(), "1",
                         "1 where the stage's position was not read back after the block (X, Y): "
                         "position_read_back there is the requested position");
        // The guard np > 0 is needed because the offset comes from blocks.front(). Passing n = 0
        // to put_num_attr makes the attribute a scalar.
        if (ok && np > 0) {
            float offRef = blocks.front().hdr.offRef;
            ok = put_num_attr(file.id, "reference_dark_offset_A", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, &offRef, 0);
        }
        if (ok && rec) {
            ok = put_string_attr(file.id, "program", rec->program) && put_string_attr(file.id, "version", rec->version) &&
                 put_string_attr(file.id, "started", rec->started) && put_string_attr(file.id, "updated", rec->updated) &&
                 put_string_attr(file.id, "state", rec->state) && put_string_attr(file.id, "sample_id", rec->sampleId) &&
                 put_string_attr(file.id, "operator", rec->operatorName) && put_string_attr(file.id, "notes", rec->notes);
            // stopped_by is written only when the record names one, so it is the one record string
            // that can be absent.
            if (ok && !rec->stoppedBy.empty()) ok = put_string_attr(file.id, "stopped_by", rec->stoppedBy);
            // Each setting becomes a scalar float64 attribute named "settings." followed by its
            // key. The loop ends at the first failure, and ok carries that failure on.
            for (const auto &kv : rec->settings) {
                if (!ok) break;
                std::string name = "settings." + kv.first;
                ok = put_num_attr(file.id, name.c_str(), H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, &kv.second, 0);
            }
            // The point count is copied into an int32_t so that its memory matches
            // H5T_NATIVE_INT32.
            int32_t pts = rec->refPoints;
            ok = ok && put_string_attr(file.id, "reference.table", rec->refTable) &&
                 put_string_attr(file.id, "reference.sha256", rec->refSha256) &&
                 put_num_attr(file.id, "reference.points", H5T_STD_I32LE, H5T_NATIVE_INT32, &pts, 0) &&
                 put_string_attr(file.id, "reference.scanned", rec->refScanned);
            // Faults per block, matched as the view matches them.
            std::vector<int32_t> faults(np, 0);
            std::string text;
            // Blocks are matched to record entries exactly as in the flags above, so a fault count
            // and its fault text belong to the same entry.
            std::vector<int> m = maprecord_match(blocks, *rec);
            for (hsize_t b = 0; b < np; b++) {
                if (m[b] < 0) continue;
                const MapRecordBlock &rb = rec->blocks[(size_t)m[b]];
                faults[b] = rb.faults;
                // Each fault line is numbered by the entry's position index, not by the block's
                // place in the file.
                for (const std::string &t : rb.faultText) text += "index " + std::to_string(rb.index) + ": " + t + "\n";
            }
            // Skipped when there are no blocks, because an n of 0 would make a scalar attribute
            // and read from an empty vector.
            if (ok && np > 0) ok = put_num_attr(file.id, "faults", H5T_STD_I32LE, H5T_NATIVE_INT32, faults.data(), np);
            ok = ok && put_string_attr(file.id, "fault_text", text);
            if (ok && recordJson) ok = put_string_attr(file.id, "record", *recordJson);
        }
        if (ok && quality) ok = put_quality(file.id, blocks, *quality, rec);
        // A failed flush counts as a failed write, so the file is removed rather than left
        // half-written.
        if (ok && H5Fflush(file.id, H5F_SCOPE_LOCAL) < 0) ok = false;
    }
    if (!ok) {
        remove(path);
        return fail("an HDF5 write failed");
    }
    return 0;
}
