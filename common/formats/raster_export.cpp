#include "raster_export.h"

#include <cpl_string.h>
#include <gdal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>

#include "failure.h"
#include "file_names.h"
#include "gdal_session.h"
#include "output_file.h"
#include "probe.h"
#include "thread_share.h"

namespace formats {

namespace {

// GDAL writes an ENVI header beside the data file it creates.
std::string gdal_envi_header(const std::string& data_path) { return data_path + ".hdr"; }

// The export under way. A failure that unwinds past it (one met while the
// source makes a later slab of bands) closes the dataset and takes the
// temporary files away, GDAL's header beside them included, as
// abandon_export does.
struct Export {
  const char* path = nullptr;  // as the user named it, for the messages
  std::string temp_path;       // the data file until it is published; "" after
  GDALDatasetH dataset = nullptr;
  Export() = default;
  Export(const Export&) = delete;
  Export& operator=(const Export&) = delete;
  ~Export() { discard(); }
  void discard() {
    if (dataset != nullptr) GDALClose(dataset);
    dataset = nullptr;
    if (!temp_path.empty()) {
      discard_output(temp_path);
      unlink(gdal_envi_header(temp_path).c_str());
    }
    temp_path.clear();
  }
};

[[noreturn]] void abandon_export(Export& out, const std::string& problem) {
  out.discard();
  fail_stdout(kStatusFailure, "Error writing raster file %s: %s\n", out.path, problem.c_str());
}

// Returns a copy, because abandon_export closes the dataset before it prints, and a failure
// reported during that close would replace the remembered text.
std::string gdal_problem(const char* fallback) {
  return last_gdal_failure().empty() ? std::string(fallback) : last_gdal_failure();
}

// The GeoTIFF's tiles: 256 KiB of floats each, small enough for a window to
// be read without inflating much beyond it, large enough that the deflate
// threads have work in each.
constexpr int32_t kTileSide = 256;

// The threads GDAL deflates the tiles on: those of the run, each holding a
// tile and its compressed form (GDAL's own buffers), no more than there are
// tiles. Tiles are compressed on their own, so the decoded content is the
// same for every count. The straightforward build deflates on one.
int deflate_threads(int32_t rows, int32_t cols, int32_t bands) {
#if defined(VELKARO_STRAIGHTFORWARD)
  (void)rows, (void)cols, (void)bands;
  return 1;
#else
  const int64_t tiles = ((int64_t{rows} + kTileSide - 1) / kTileSide) * ((int64_t{cols} + kTileSide - 1) / kTileSide) *
                        int64_t{bands};
  const int64_t tile_bytes = int64_t{kTileSide} * kTileSide * static_cast<int64_t>(sizeof(float));
  return threads_for_pieces(tiles, 2 * tile_bytes);
#endif
}

char** creation_options(CubeFormat format, int threads) {
  char** options = nullptr;
  if (format == CubeFormat::kGeoTiff) {
    options = CSLSetNameValue(options, "TILED", "YES");
    options = CSLSetNameValue(options, "BLOCKXSIZE", std::to_string(kTileSide).c_str());
    options = CSLSetNameValue(options, "BLOCKYSIZE", std::to_string(kTileSide).c_str());
    if (threads > 1) options = CSLSetNameValue(options, "NUM_THREADS", std::to_string(threads).c_str());
    options = CSLSetNameValue(options, "COMPRESS", "DEFLATE");
    options = CSLSetNameValue(options, "PREDICTOR", "3");
    options = CSLSetNameValue(options, "INTERLEAVE", "BAND");
    // IF_SAFER allows for a compression that falls short of its promise.
    options = CSLSetNameValue(options, "BIGTIFF", "IF_SAFER");
  } else {
    options = CSLSetNameValue(options, "INTERLEAVE", "BSQ");
    // The header goes beside the temporary name, not onto another file's.
    options = CSLSetNameValue(options, "SUFFIX", "ADD");
  }
  return options;
}

void create_dataset(Export& out, CubeFormat format, const std::string& data_path, int32_t rows, int32_t cols,
                    int32_t bands, int threads) {
  if (!reserve_output(data_path.c_str(), out.temp_path)) {
    out.temp_path.clear();
    abandon_export(out, std::string("cannot create it: ") + std::strerror(errno));
  }
  GDALDriverH driver = GDALGetDriverByName(format == CubeFormat::kGeoTiff ? "GTiff" : "ENVI");
  if (driver == nullptr) abandon_export(out, "GDAL lacks the driver for this format");
  char** options = creation_options(format, threads);
  out.dataset = GDALCreate(driver, out.temp_path.c_str(), cols, rows, bands, GDT_Float32, options);
  CSLDestroy(options);
  if (out.dataset == nullptr) abandon_export(out, gdal_problem("GDAL cannot create it"));
}

// The ENVI list "{a, b, c}" of one field of every band; "" when no band has it.
template <typename Field>
std::string envi_list(const std::vector<BandMetadata>& bands, Field field) {
  std::string list;
  bool any = false;
  for (const BandMetadata& band : bands) {
    list += list.empty() ? "{" : ", ";
    // A band without a value still takes its place as 0, so that positions keep matching bands:
    // "450", "" and "470" give "{450, 0, 470}".
    list += field(band).empty() ? "0" : field(band);
    any = any || !field(band).empty();
  }
  return any ? list + "}" : "";
}

void describe_bands(Export& out, CubeFormat format, const RasterMetadata& metadata, int32_t bands) {
  // Metadata for a different number of bands is dropped whole, since its entries could not be
  // matched to the cube's bands.
  if (metadata.bands.size() != static_cast<size_t>(bands)) return;
  for (int32_t b = 0; b < bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(out.dataset, b + 1);
    const BandMetadata& entry = metadata.bands[b];
    if (!entry.name.empty()) GDALSetDescription(band, entry.name.c_str());
    if (format != CubeFormat::kGeoTiff) continue;
    if (!entry.wavelength.empty()) GDALSetMetadataItem(band, "wavelength", entry.wavelength.c_str(), nullptr);
    if (!entry.fwhm.empty()) GDALSetMetadataItem(band, "fwhm", entry.fwhm.c_str(), nullptr);
    if (!entry.wavelength_units.empty()) {
      GDALSetMetadataItem(band, "wavelength_units", entry.wavelength_units.c_str(), nullptr);
    }
  }
  // The ENVI header holds these as lists over the bands.
  if (format != CubeFormat::kEnvi) return;
  const std::string wavelengths = envi_list(metadata.bands, [](const BandMetadata& m) { return m.wavelength; });
  const std::string fwhms = envi_list(metadata.bands, [](const BandMetadata& m) { return m.fwhm; });
  if (!wavelengths.empty()) GDALSetMetadataItem(out.dataset, "wavelength", wavelengths.c_str(), "ENVI");
  if (!fwhms.empty()) GDALSetMetadataItem(out.dataset, "fwhm", fwhms.c_str(), "ENVI");
  // The units are one field for the whole file, so the first band's stand for the rest. The size
  // test above makes front() valid as long as the cube has a band.
  const std::string& units = metadata.bands.front().wavelength_units;
  if (!units.empty()) GDALSetMetadataItem(out.dataset, "wavelength_units", units.c_str(), "ENVI");
}

// The setters' results are not tested: a failure GDAL reports stays remembered and stops the
// export after the dataset is closed.
void georeference(Export& out, const RasterMetadata& metadata) {
  if (metadata.has_geotransform) GDALSetGeoTransform(out.dataset, const_cast<double*>(metadata.geotransform));
  if (!metadata.projection.empty()) GDALSetProjection(out.dataset, metadata.projection.c_str());
}

// The rows converted and handed to GDAL at a time: a row of tiles of a
// GeoTIFF, about 4 MiB of an ENVI file, so that no copy of a whole band is
// held beside the cube.
int32_t strip_rows(CubeFormat format, int32_t rows, int32_t cols) {
  if (format == CubeFormat::kGeoTiff) return std::min(rows, kTileSide);
  const int64_t row_bytes = int64_t{cols} * static_cast<int64_t>(sizeof(float));
  return static_cast<int32_t>(std::clamp<int64_t>((int64_t{4} << 20) / row_bytes, 1, rows));
}

// Rows [first, first + count) of one band as floats, NaN where no target pixel lies.
void convert_strip(const int32_t* band_samples, const uint8_t* no_data, int64_t first_pixel, int64_t pixels,
                   double sample_scale, float* values) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const int32_t* samples = band_samples + first_pixel;
  for (int64_t i = 0; i < pixels; ++i) {
    values[i] = no_data != nullptr && no_data[first_pixel + i] != 0 ? nan : static_cast<float>(samples[i] / sample_scale);
  }
}

// The bands in order, band b's samples given by `band_samples(b)`; each is
// written a strip at a time.
template <typename BandSamples>
void write_bands(Export& out, CubeFormat format, BandSamples band_samples, int32_t rows, int32_t cols,
                 int32_t bands, const std::vector<uint8_t>* no_data, double sample_scale) {
  const int32_t strip = strip_rows(format, rows, cols);
  // Freed also when a failure of band_samples unwinds past it.
  const OwnedBlock<float> values_block(zalloc_array<float>(int64_t{strip} * cols));
  float* values = values_block.get();
  if (values == nullptr) abandon_export(out, "not enough memory for a band");
  const uint8_t* marks = no_data != nullptr ? no_data->data() : nullptr;
  for (int32_t b = 0; b < bands; ++b) {
    const int32_t* samples = band_samples(b);
    GDALRasterBandH band = GDALGetRasterBand(out.dataset, b + 1);
    bool written = GDALSetRasterNoDataValue(band, std::nan("")) == CE_None;
    for (int32_t first = 0; written && first < rows; first += strip) {
      const int32_t count = std::min(strip, rows - first);
      convert_strip(samples, marks, int64_t{first} * cols, int64_t{count} * cols, sample_scale, values);
      written = GDALRasterIO(band, GF_Write, 0, first, cols, count, values, cols, count, GDT_Float32, 0, 0) == CE_None;
    }
    // GDAL's block cache would otherwise keep the blocks of many bands, up to
    // a copy of the whole cube; each band leaves it once written.
    written = written && GDALFlushRasterCache(band) == CE_None;
    if (!written) abandon_export(out, gdal_problem("a band cannot be written"));
  }
}

// Whether every tile of a GeoTIFF band lies within the file.
bool tiles_within(GDALRasterBandH band, int32_t rows, int32_t cols, int64_t file_bytes) {
  for (int32_t y = 0; y < (rows + kTileSide - 1) / kTileSide; ++y) {
    for (int32_t x = 0; x < (cols + kTileSide - 1) / kTileSide; ++x) {
      const std::string at = std::to_string(x) + "_" + std::to_string(y);
      const char* offset = GDALGetMetadataItem(band, ("BLOCK_OFFSET_" + at).c_str(), "TIFF");
      const char* size = GDALGetMetadataItem(band, ("BLOCK_SIZE_" + at).c_str(), "TIFF");
      if (offset == nullptr || size == nullptr) return false;
      const long long start = std::atoll(offset), length = std::atoll(size);
      if (start <= 0 || length <= 0 || start > file_bytes - length) return false;
    }
  }
  return true;
}

// The closed file opened again: its grid and bands, and all of its samples
// present (every GeoTIFF tile within the file, an ENVI file of every byte),
// before it may take its name.
bool read_back_whole(const std::string& temp_path, CubeFormat format, int32_t rows, int32_t cols, int32_t bands) {
  int64_t file_bytes = 0;
  if (!mat_internal::regular_file_size(temp_path.c_str(), file_bytes)) return false;
  const char* const drivers[] = {format == CubeFormat::kGeoTiff ? "GTiff" : "ENVI", nullptr};
  GDALDatasetH dataset = GDALOpenEx(temp_path.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, drivers, nullptr, nullptr);
  if (dataset == nullptr) return false;
  bool whole = GDALGetRasterXSize(dataset) == cols && GDALGetRasterYSize(dataset) == rows &&
               GDALGetRasterCount(dataset) == bands;
  if (format == CubeFormat::kEnvi) {
    whole = whole && file_bytes == int64_t{rows} * cols * bands * static_cast<int64_t>(sizeof(float));
  }
  for (int32_t b = 0; whole && format == CubeFormat::kGeoTiff && b < bands; ++b) {
    whole = tiles_within(GDALGetRasterBand(dataset, b + 1), rows, cols, file_bytes);
  }
  GDALClose(dataset);
  return whole;
}

// GDAL's header names the temporary data file in its description; the
// published header names the data file it describes, and takes its name
// the checked way.
void publish_envi_header(Export& out, const EnviNames& names) {
  const std::string written = gdal_envi_header(out.temp_path);
  std::ifstream in(written, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) abandon_export(out, "its header cannot be read back");
  const std::string temp_name = base_name(out.temp_path);
  for (size_t at = text.find(temp_name); at != std::string::npos; at = text.find(temp_name, at)) {
    text.replace(at, temp_name.size(), base_name(names.data));
  }
  OutputFile header;
  if (!open_output(header, names.header.c_str()) || std::fwrite(text.data(), 1, text.size(), header.stream) !=
                                                         text.size() ||
      !close_output(header, Durability::kSynced)) {
    abandon_export(out, std::string("its header cannot be written: ") + std::strerror(errno));
  }
  // GDAL's own header goes only once the new one is closed; before that, a failure leaves its
  // removal to abandon_export.
  unlink(written.c_str());
}

}  // namespace

// "a/x.hdr" gives data "a/x.img" and keeps the header name as typed; "a/x.dat" gives header
// "a/x.hdr", and "a/x" does too.
EnviNames envi_names(const std::string& path) {
  const size_t length = path.size();
  if (length > 4 && strcasecmp(path.c_str() + length - 4, ".hdr") == 0) {
    return EnviNames{without_extension(path) + ".img", path};
  }
  return EnviNames{path, without_extension(path) + ".hdr"};
}

namespace {

// The file made, its bands written by `write(out)`, closed, synced, read
// back and put in place.
template <typename WriteBands>
void export_raster(const char* path, CubeFormat format, int32_t rows, int32_t cols, int32_t bands,
                   const RasterMetadata& metadata, WriteBands write) {
  start_gdal();
  forget_gdal_failures();
  Export out;
  out.path = path;
  const EnviNames names = envi_names(path);
  const std::string data_path = format == CubeFormat::kEnvi ? names.data : std::string(path);
  const int threads = format == CubeFormat::kGeoTiff ? deflate_threads(rows, cols, bands) : 1;
  create_dataset(out, format, data_path, rows, cols, bands, threads);
  georeference(out, metadata);
  describe_bands(out, format, metadata, bands);
  write(out);
  GDALClose(out.dataset);
  out.dataset = nullptr;
  // GDAL reports a write that failed while the file was flushed and closed.
  if (!last_gdal_failure().empty()) abandon_export(out, last_gdal_failure());
  if (!sync_file(out.temp_path)) abandon_export(out, std::string("cannot sync it: ") + std::strerror(errno));
  if (!read_back_whole(out.temp_path, format, rows, cols, bands)) {
    abandon_export(out, gdal_problem("it is not whole when read back"));
  }
  if (format == CubeFormat::kEnvi) publish_envi_header(out, names);
  const std::string temp_path = out.temp_path;
  out.temp_path.clear();
  if (!publish_output(temp_path, data_path.c_str())) {
    abandon_export(out, std::string("cannot put it in place: ") + std::strerror(errno));
  }
}

}  // namespace

void export_raster_cube(const char* path, CubeFormat format, const int32_t* cube, int32_t rows, int32_t cols,
                        int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data) {
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  export_raster(path, format, rows, cols, bands, metadata, [&](Export& out) {
    write_bands(out, format, [&](int32_t b) { return cube + int64_t{b} * pixels; }, rows, cols, bands, no_data,
                metadata.sample_scale);
  });
}

void export_raster_cube(const char* path, CubeFormat format, const BandSource& source, int32_t rows, int32_t cols,
                        int32_t bands, const RasterMetadata& metadata, const std::vector<uint8_t>* no_data) {
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  const int64_t held_bands = std::clamp<int64_t>(source.bands_at_once, 1, std::max<int32_t>(bands, 1));
  export_raster(path, format, rows, cols, bands, metadata, [&](Export& out) {
    OwnedBlock<int32_t> slab(zalloc_array<int32_t>(held_bands * pixels));
    if (slab.get() == nullptr) abandon_export(out, "not enough memory for the bands written at once");
    int64_t first_held = 0;
    const auto band_samples = [&](int32_t b) {
      if (b == 0 || b - first_held >= held_bands) {
        first_held = b;
        source.fill(b, std::min<int64_t>(held_bands, bands - b), slab.get());
      }
      return slab.get() + (b - first_held) * pixels;
    };
    write_bands(out, format, band_samples, rows, cols, bands, no_data, metadata.sample_scale);
  });
}

}  // namespace formats
