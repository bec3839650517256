/*
 * Gathers a raster's grid and band descriptions through GDAL into strings of its own, which
 * outlive the dataset. The path is first tested for being a raster, then GDAL is started, the
 * dataset opened, and its grid and each band's items copied before it is closed. A band's own item
 * wins; where that is empty, the entry at the band's position in the dataset's ENVI list stands
 * in. A path that is no raster, or that GDAL cannot open, gives a default RasterMetadata.
 */
#include "raster_metadata.h"

#include <gdal.h>

#include "gdal_session.h"
#include "raster_import.h"

namespace formats {

namespace {

std::string item_or_empty(GDALMajorObjectH object, const char* name, const char* domain = nullptr) {
  const char* value = GDALGetMetadataItem(object, name, domain);
  return value != nullptr ? value : "";
}

// The entries of an ENVI list "{a, b, c}", trimmed.
std::vector<std::string> envi_list(const std::string& text) {
  std::vector<std::string> entries;
  std::string entry;
  auto flush = [&] {
    const size_t first = entry.find_first_not_of(" \t\r\n");
    const size_t last = entry.find_last_not_of(" \t\r\n");
    // A blank entry stays as "", so later ones keep their band's position: "{450, , 470}" gives
    // "450", "" and "470".
    entries.push_back(first == std::string::npos ? "" : entry.substr(first, last - first + 1));
    entry.clear();
  };
  for (char c : text) {
    if (c == '{' || c == '}') continue;
    if (c == ',') {
      flush();
    } else {
      entry += c;
    }
  }
  // No comma follows the last entry, so it is flushed here; empty text gives no entries, but "{}"
  // gives one empty entry.
  if (!text.empty()) flush();
  return entries;
}

// An entry of the dataset's ENVI list `name`, for drivers that do not give
// it per band.
std::string envi_entry(GDALDatasetH dataset, const char* name, size_t band) {
  const std::vector<std::string> entries = envi_list(item_or_empty(dataset, name, "ENVI"));
  return band < entries.size() ? entries[band] : "";
}

std::string band_item(GDALDatasetH dataset, GDALRasterBandH band, const char* name, size_t index) {
  std::string value = item_or_empty(band, name);
  return value.empty() ? envi_entry(dataset, name, index) : value;
}

}  // namespace

RasterMetadata read_raster_metadata(const char* path) {
  RasterMetadata metadata;
  if (!is_raster_file(path)) return metadata;
  start_gdal();
  fold_gdal_warnings_about(path);
  GDALDatasetH dataset = GDALOpenEx(raster_name_to_open(path).c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr,
                                    nullptr, nullptr);
  if (dataset == nullptr) {
    // Folding began before the open, so this early return has to end it too.
    tell_folded_gdal_warnings(false);
    return metadata;
  }
  metadata.has_geotransform = GDALGetGeoTransform(dataset, metadata.geotransform) == CE_None;
  const char* projection = GDALGetProjectionRef(dataset);
  metadata.projection = projection != nullptr ? projection : "";
  const std::string units = item_or_empty(dataset, "wavelength_units", "ENVI");
  for (int b = 1; b <= GDALGetRasterCount(dataset); ++b) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, b);
    // GDAL counts bands from 1, the ENVI lists from 0.
    const size_t index = static_cast<size_t>(b - 1);
    BandMetadata entry;
    entry.name = GDALGetDescription(band);
    entry.wavelength = band_item(dataset, band, "wavelength", index);
    entry.fwhm = band_item(dataset, band, "fwhm", index);
    entry.wavelength_units = item_or_empty(band, "wavelength_units");
    if (entry.wavelength_units.empty()) entry.wavelength_units = units;
    metadata.bands.push_back(entry);
  }
  GDALClose(dataset);
  tell_folded_gdal_warnings(false);
  return metadata;
}

}  // namespace formats
