// The table of libvelkaro_raster.so: common/formats/'s raster functions, as
// this module's own copies (it is linked with -Bsymbolic) define them.
#include "geo_warp.h"
#include "quicklook_png.h"
#include "raster_export.h"
#include "raster_module.h"

extern "C" const formats::RasterModule* velkaro_raster_module() {
  static const formats::RasterModule table = {
      formats::gdal_takes_for_raster, formats::import_raster_file,  formats::read_raster_metadata,
      formats::export_raster_cube,    formats::write_quicklook_png,
      formats::find_geo_overlap,      formats::write_geo_window,
      formats::warp_registered_target, formats::fit_target_pixels,
      formats::export_raster_cube,    formats::import_raster_file_in_own_type,
  };
  return &table;
}
