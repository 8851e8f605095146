// The uniformity map's handlers: a raster measured at a few wavelengths per position into a map
// file (umap.cpp; its plan in umapplan.h).
#pragma once
#include "formats/mapfile.h"
#include "formats/maprecord.h"
#include "vrim/procedures/umapplan.h"

// The raster the panel's fields describe now (UMAP_X_FROM … UMAP_SERPENTINE).
UmapRaster umap_raster_read(void);
// A raster field or the wavelengths changed: the map view shows the raster's outline and the
// status line its count of positions and estimated duration, or why the fields make no map.
void umap_preview(void);
// UMAP_SCAN: checks the fields (a wavelength not in the reference table is refused with a message),
// asks for the file as the map scan does (same dialog, same replace question) and runs the map.
void do_umap_scan(void);
// Resume map with a file whose record is a uniformity map's: true when it was (resumed, or refused
// with a message); false when the record is not a uniformity map's and the map scan's resume
// applies. The raster and wavelengths come from the record; the reference from the first block.
bool umap_resume(const char *pfile, const MapBlocks &file, const MapRecordDoc &rec);
