#include "assembly.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "cube.h"
#include "failure.h"
#include "memory_budget.h"
#include "parallel.h"
#include "pgm.h"
#include "progress.h"
#include "quicklook.h"
#include "registered_output.h"
#include "cube_file.h"
#include "readmat_libmatio.h"
#include "reference/warp.h"
#include "run_record.h"
#include "warp.h"

namespace velkaro {

namespace {

struct Range {
  int32_t minimum;
  int32_t maximum;
};

Range band0_range(const int32_t* cube, int64_t pixels) {
  Range range{cube[0], cube[0]};
  for (int64_t i = 1; i < pixels; ++i) {
    if (cube[i] < range.minimum) range.minimum = cube[i];
    if (cube[i] > range.maximum) range.maximum = cube[i];
  }
  return range;
}

// The target's bands laid centred into a zero frame of rows x cols.
void lay_into_frame(const int32_t* target, int32_t rows_t, int32_t cols_t, int32_t* frame, int32_t rows,
                    int32_t cols, int32_t bands) {
  const int64_t row0 = (rows - rows_t) / 2;
  const int64_t col0 = (cols - cols_t) / 2;
  const int64_t target_band = static_cast<int64_t>(rows_t) * cols_t;
  const int64_t frame_band = static_cast<int64_t>(rows) * cols;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows_t; ++r) {
      const int32_t* source = target + b * target_band + r * cols_t;
      int32_t* destination = frame + b * frame_band + (row0 + r) * cols + col0;
      std::memcpy(destination, source, static_cast<size_t>(cols_t) * sizeof(int32_t));
    }
  }
}

// Bands [first_band, first_band + bands) of the target cube, in the type it
// is held in, laid centred into a zero frame of rows x cols as 32-bit samples.
template <typename Sample>
void lay_samples_into_frame(const ImportedCube& target, int64_t first_band, int32_t* frame, int32_t rows,
                            int32_t cols, int32_t bands) {
  const int32_t rows_t = target.rows();
  const int32_t cols_t = target.cols();
  const int64_t row0 = (rows - rows_t) / 2;
  const int64_t col0 = (cols - cols_t) / 2;
  const int64_t target_band = static_cast<int64_t>(rows_t) * cols_t;
  const int64_t frame_band = static_cast<int64_t>(rows) * cols;
  const Sample* samples = static_cast<const Sample*>(target.view().data) + first_band * target_band;
  for (int64_t b = 0; b < bands; ++b) {
    for (int64_t r = 0; r < rows_t; ++r) {
      const Sample* source = samples + b * target_band + r * cols_t;
      int32_t* destination = frame + b * frame_band + (row0 + r) * cols + col0;
      for (int64_t c = 0; c < cols_t; ++c) destination[c] = static_cast<int32_t>(source[c]);
    }
  }
}

void lay_cube_into_frame(const ImportedCube& target, int64_t first_band, int32_t* frame, int32_t rows, int32_t cols,
                         int32_t bands) {
  if (target.type() == PixelType::kInt32) {
    const int64_t target_band = static_cast<int64_t>(target.rows()) * target.cols();
    lay_into_frame(target.samples() + first_band * target_band, target.rows(), target.cols(), frame, rows, cols,
                   bands);
    return;
  }
  with_sample_type(target.type(), [&](auto sample) {
    lay_samples_into_frame<decltype(sample)>(target, first_band, frame, rows, cols, bands);
  });
}

// Band `band` of a kept cube as 32-bit samples: the cube's own where it holds
// them, else converted into `copy`.
const int32_t* band_as_int32(const ImportedCube& cube, int64_t band, OwnedBlock<int32_t>& copy) {
  const int64_t pixels = static_cast<int64_t>(cube.rows()) * cube.cols();
  if (cube.type() == PixelType::kInt32) return cube.samples() + band * pixels;
  copy.reset(zalloc_array<int32_t>(pixels));
  if (copy.get() == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  cube.band_as_int32(band, copy.get());
  return copy.get();
}

// Reads the warped band at (y + DY, x + DX), zero where that falls outside.
void shift_band(const int32_t* warped, int32_t* band, int32_t rows, int32_t cols, int DY, int DX) {
  std::memset(band, 0, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(int32_t));
  for (int64_t y = 0; y < rows; ++y) {
    const int64_t source_row = y + DY;
    if (source_row < 0 || source_row >= rows) continue;
    for (int64_t x = 0; x < cols; ++x) {
      const int64_t source_col = x + DX;
      if (source_col < 0 || source_col >= cols) continue;
      band[y * cols + x] = warped[source_row * cols + source_col];
    }
  }
}

// Band `band` of the cube warped into `scratch` by `warp`, then shifted back into place.
template <typename Warp>
void warp_and_shift_band(Warp warp, int32_t* band, int32_t* scratch, int32_t rows, int32_t cols, double scale,
                         double angle, int DY, int DX) {
  std::memset(scratch, 0, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(int32_t));
  warp(band, scratch, rows, cols, scale, angle);
  shift_band(scratch, band, rows, cols, DY, DX);
}

}  // namespace

namespace reference {

void warp_and_shift_bands(int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols, int32_t bands,
                          double scale, double angle, int DY, int DX) {
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  for (int64_t b = 0; b < bands; ++b) {
    warp_and_shift_band(reference::dristel_imagen, registered + b * band_size, scratch, rows, cols, scale, angle, DY,
                        DX);
    show_progress("bands registered:", static_cast<int>(b) + 1, bands);
  }
}

}  // namespace reference

namespace fast {

namespace {

// The bands are independent: they go to the threads, each with a scratch
// band of its own (thread 0 uses the one of the assembly; the others those
// of `others`, a band for each thread but one, or of their own when it is
// null). The progress counts them after `shown_before` of `shown_total`.
void warp_and_shift_band_range(int32_t* registered, int32_t* scratch, int32_t* others, int32_t rows, int32_t cols,
                               int32_t bands, double scale, double angle, int DY, int DX, int shown_before,
                               int shown_total) {
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  const int threads = others != nullptr ? std::min(thread_count(), threads_for(bands, band_size * bands))
                                        : threads_for(bands, band_size * bands);
  OwnedBlock<int32_t> own;
  if (others == nullptr && threads > 1) {
    own.reset(zalloc_array<int32_t>(band_size * (threads - 1)));
    if (own.get() == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  }
  int32_t* scratches = others != nullptr ? others : own.get();
  int bands_finished = 0;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int64_t b = 0; b < bands; ++b) {
    const int thread = thread_index();
    int32_t* mine = thread == 0 ? scratch : scratches + (thread - 1) * band_size;
    warp_and_shift_band(velkaro::dristel_imagen, registered + b * band_size, mine, rows, cols, scale, angle, DY, DX);
    int finished;
#pragma omp atomic capture
    finished = ++bands_finished;
    show_progress("bands registered:", shown_before + finished, shown_total);
  }
}

}  // namespace

void warp_and_shift_bands(int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols, int32_t bands,
                          double scale, double angle, int DY, int DX) {
  warp_and_shift_band_range(registered, scratch, nullptr, rows, cols, bands, scale, angle, DY, DX, 0, bands);
}

}  // namespace fast

namespace {

void warp_and_shift_bands(int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols, int32_t bands,
                          double scale, double angle, int DY, int DX) {
#if defined(VELKARO_STRAIGHTFORWARD)
  reference::warp_and_shift_bands(registered, scratch, rows, cols, bands, scale, angle, DY, DX);
#else
  fast::warp_and_shift_bands(registered, scratch, rows, cols, bands, scale, angle, DY, DX);
#endif
}

// A preview of band 0 of a rows x cols cube, scaled by that band's own range,
// which is returned.
Range save_band0_preview(const char* path, const int32_t* cube, int32_t rows, int32_t cols) {
  const Range range = band0_range(cube, static_cast<int64_t>(rows) * cols);
  save_banda_pgm_BV(path, cube, 0, range.minimum, range.maximum, rows, cols);
  return range;
}

}  // namespace

namespace {

// The reference's band 0, kept for the quick look when one is asked for.
std::vector<int32_t>& reference_band0_for_quicklook() {
  static std::vector<int32_t> band;
  return band;
}

}  // namespace

Frame save_reference_preview(ImportedCube reference_band0) {
  const Frame frame{reference_band0.rows(), reference_band0.cols()};
  OwnedBlock<int32_t> converted;
  const int32_t* band0 = band_as_int32(reference_band0, 0, converted);
  save_band0_preview("./reference-band0.pgm", band0, frame.rows, frame.cols);
  if (!registered_output_plan().quicklook_path.empty()) {
    reference_band0_for_quicklook().assign(band0, band0 + static_cast<int64_t>(frame.rows) * frame.cols);
  }
  return frame;
}

namespace {

// The registered cube in the frame of the reference and the target (the
// larger size on each axis): `fill_bands(target, registered, scratch, rows,
// cols)` fills it from the target (kept), which it may free; then the
// previews and the file. `extra_bytes` is what the filling needs besides the
// cube and one band of scratch.
// The target's footprint in the registered frame: an indicator band of the
// target (its pixels with data) carried into the frame by `carry_band(band,
// frame_band, rows, cols)`, as its bands are; 1 where nothing of it arrives.
template <typename CarryBand>
std::vector<uint8_t> outside_footprint(const char* target_path, int32_t rows_t, int32_t cols_t, int32_t rows,
                                       int32_t cols, CarryBand carry_band) {
  // Large enough that an interpolated edge pixel never truncates to 0.
  constexpr int32_t kInside = 1 << 20;
  const std::vector<uint8_t>* no_data = cube_no_data_mask(target_path);
  const int64_t target_pixels = static_cast<int64_t>(rows_t) * cols_t;
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  std::vector<int32_t> indicator(static_cast<size_t>(target_pixels), kInside);
  if (no_data != nullptr && static_cast<int64_t>(no_data->size()) == target_pixels) {
    for (int64_t i = 0; i < target_pixels; ++i) indicator[i] = (*no_data)[i] != 0 ? 0 : kInside;
  }
  std::vector<int32_t> carried(static_cast<size_t>(pixels), 0);
  carry_band(indicator.data(), carried.data(), rows, cols);
  std::vector<uint8_t> outside(static_cast<size_t>(pixels));
  for (int64_t i = 0; i < pixels; ++i) outside[i] = carried[i] > 0 ? 0 : 1;
  return outside;
}

// The bands a registered cube written in pieces holds at once: as many as
// 128 MiB takes, and one for each thread where that many stay within 512 MiB,
// so that the threads that make them have a band each.
int64_t bands_held_at_once(int64_t band_size, int64_t bands) {
  const int64_t band_bytes = band_size * static_cast<int64_t>(sizeof(int32_t));
  int64_t held = std::max<int64_t>(1, (int64_t{128} << 20) / band_bytes);
  const int64_t threads = fast::thread_count();
  if (threads * band_bytes <= (int64_t{512} << 20)) held = std::max(held, threads);
  return std::min(held, bands);
}

// The registered cube written a few bands at a time as `fill_some(target,
// out, scratch, first, count, rows, cols)` makes them from the target (kept
// to the end; `scratch` holds `scratch_bands` bands), so that the whole cube is
// never held: the same previews and file as the whole cube's. Band 0 is made
// first, and its preview written, before the file is begun, so that nothing
// fails while the writer holds a file that is not yet its own. `outside` as
// for write_registered_cube.
template <typename FillSome>
void assemble_in_pieces(Frame reference_frame, const ImportedCube& target, int64_t extra_bytes,
                        int64_t scratch_bands, FillSome fill_some, int32_t rows, int32_t cols,
                        const Range& target_range, const std::vector<uint8_t>& outside) {
  const int32_t bands = target.bands();
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  const int64_t held = bands_held_at_once(band_size, bands);
  // The bands the writer holds (rounded up to whole chunks at most to the
  // cube's bands), band 0 and the threads' scratch.
  require_memory(band_size * static_cast<int64_t>(sizeof(int32_t)) * (held + 1 + scratch_bands) + extra_bytes,
                 "the registered cube");
  OwnedBlock<int32_t> scratch_block(scratch_bands > 0 ? zalloc_array<int32_t>(band_size * scratch_bands) : nullptr);
  OwnedBlock<int32_t> band0_block(zalloc_array<int32_t>(band_size));
  int32_t* scratch = scratch_block.get();
  int32_t* band0 = band0_block.get();
  if ((scratch_bands > 0 && scratch == nullptr) || band0 == nullptr) {
    fail_stdout(kStatusFatal, "error al reservar memoria2\n");
  }
  fill_some(target, band0, scratch, 0, 1, rows, cols);
  save_banda_pgm_BV("./registered-band0.pgm", band0, 0, target_range.minimum, target_range.maximum, rows, cols);
  BandSource source;
  source.bands_at_once = held;
  source.fill = [&](int64_t first, int64_t count, int32_t* out) {
    std::memset(out, 0, static_cast<size_t>(band_size * count) * sizeof(int32_t));
    if (first == 0) std::memcpy(out, band0, static_cast<size_t>(band_size) * sizeof(int32_t));
    const int64_t made = first == 0 ? 1 : 0;
    if (count > made) fill_some(target, out + made * band_size, scratch, first + made, count - made, rows, cols);
  };
  write_registered_cube(source, rows, cols, bands, registered_output_marks_no_data() ? &outside : nullptr);
  const RegisteredOutput& plan = registered_output_plan();
  if (!plan.quicklook_path.empty()) {
    write_quicklook(plan.quicklook_path.c_str(), reference_band0_for_quicklook().data(), reference_frame.rows,
                    reference_frame.cols, band0, outside.data(), rows, cols);
  }
}

// `fill_some` and `scratch_bands`, for a cube written in pieces, as for
// assemble_in_pieces.
template <typename FillBands, typename FillSome, typename CarryBand>
void assemble(Frame reference_frame, ImportedCube target, int64_t extra_bytes, FillBands fill_bands,
              int64_t scratch_bands, FillSome fill_some, CarryBand carry_band) {
  const int32_t rows_r = reference_frame.rows;
  const int32_t cols_r = reference_frame.cols;
  const int32_t rows_t = target.rows();
  const int32_t cols_t = target.cols();
  const int32_t bands = target.bands();
  OwnedBlock<int32_t> converted;
  const Range target_range =
      save_band0_preview("./target-band0.pgm", band_as_int32(target, 0, converted), rows_t, cols_t);
  converted.reset();

  const int32_t rows = rows_t > rows_r ? rows_t : rows_r;
  const int32_t cols = cols_t > cols_r ? cols_t : cols_r;
  const int64_t band_size = static_cast<int64_t>(rows) * cols;
  const RegisteredOutput& plan = registered_output_plan();
  std::vector<uint8_t> outside;
  if (registered_output_streams(rows, cols, bands)) {
    if (registered_output_marks_no_data() || !plan.quicklook_path.empty()) {
      outside = outside_footprint(registered_target_samples_path().c_str(), rows_t, cols_t, rows, cols, carry_band);
    }
    assemble_in_pieces(reference_frame, target, extra_bytes, scratch_bands, fill_some, rows, cols, target_range,
                       outside);
    return;
  }
  // The cube, a band of scratch, and the doubles that its export hands to matio.
  require_memory(band_size * (bands * static_cast<int64_t>(sizeof(int32_t) + sizeof(double)) + 4) + extra_bytes,
                 "the registered cube");
  OwnedBlock<int32_t> scratch_block(zalloc_array<int32_t>(band_size));
  OwnedBlock<int32_t> registered_block(zalloc_array<int32_t>(band_size * bands));
  int32_t* scratch = scratch_block.get();
  int32_t* registered = registered_block.get();
  if (scratch == nullptr || registered == nullptr) fail_stdout(kStatusFatal, "error al reservar memoria2\n");

  if (registered_output_marks_no_data() || !plan.quicklook_path.empty()) {
    outside = outside_footprint(registered_target_samples_path().c_str(), rows_t, cols_t, rows, cols, carry_band);
  }
  fill_bands(target, registered, scratch, rows, cols);

  // Scaled with the target's band-0 range, so that the registered preview
  // compares directly with the target's.
  save_banda_pgm_BV("./registered-band0.pgm", registered, 0, target_range.minimum, target_range.maximum, rows,
                    cols);
  write_registered_cube(registered, rows, cols, bands, registered_output_marks_no_data() ? &outside : nullptr);
  if (!plan.quicklook_path.empty()) {
    write_quicklook(plan.quicklook_path.c_str(), reference_band0_for_quicklook().data(), reference_frame.rows,
                    reference_frame.cols, registered, outside.data(), rows, cols);
  }

  registered_block.reset();
  scratch_block.reset();
}

// Each band of the target resampled into its band of the registered cube in
// one step. The bands are independent: they go to the threads, each band's
// resampling then on its thread alone.
}  // namespace

void resample_bands(const ImportedCube& target, int32_t* registered, const WarpFrame& frame,
                    const Similarity& similarity) {
  resample_bands(target, registered, frame, similarity, 0, target.bands());
}

void resample_bands(const ImportedCube& target, int32_t* registered, const WarpFrame& frame,
                    const Similarity& similarity, int64_t first_band, int64_t band_count) {
  const int64_t band_size = static_cast<int64_t>(frame.rows) * frame.cols;
  const int threads = fast::threads_for(band_count, band_size * band_count);
  int bands_finished = 0;
  // Each band's resampling takes its own copy of the band.
  RegionFailures failures;
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int64_t b = 0; b < band_count; ++b) {
    failures.run([&] {
      OwnedBlock<int32_t> converted;
      const int32_t* band = band_as_int32(target, first_band + b, converted);
      warp_band(band, registered + b * band_size, frame, similarity);
      int finished;
#pragma omp atomic capture
      finished = ++bands_finished;
      show_progress("bands registered:", static_cast<int>(first_band) + finished, target.bands());
    });
  }
  failures.rethrow();
}

void lay_and_warp_bands(ImportedCube& target, int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols,
                        double scale, double angle, int DY, int DX) {
  const int32_t bands = target.bands();
  lay_cube_into_frame(target, 0, registered, rows, cols, bands);
  target = ImportedCube();
  warp_and_shift_bands(registered, scratch, rows, cols, bands, scale, angle, DY, DX);
}

namespace {

// The map the cube is made with, in the record's standard forms.
void record_map(Frame reference_frame, const ImportedCube& target, const Similarity& similarity,
                RegisteredAnswer answer) {
  const RegisteredOutput& plan = registered_output_plan();
  record_registered_map(warp_frame(reference_frame.rows, reference_frame.cols, target.rows(), target.cols()),
                        similarity, answer, plan.reference_path.c_str(), plan.target_path.c_str());
}

}  // namespace

void assemble_registered_cube(Frame reference_frame, ImportedCube target, double scale, double angle, int DY,
                              int DX) {
  const int32_t rows_t = target.rows();
  const int32_t cols_t = target.cols();
  // The warp and the whole shift read where the similarity's map sends each pixel, rounded.
  record_map(reference_frame, target, Similarity{scale, angle, static_cast<double>(DY), static_cast<double>(DX)},
             RegisteredAnswer::kGrid);
  assemble(reference_frame, std::move(target), 0,
           [&](ImportedCube& kept, int32_t* registered, int32_t* scratch, int32_t rows, int32_t cols) {
             lay_and_warp_bands(kept, registered, scratch, rows, cols, scale, angle, DY, DX);
           },
           // A scratch band for each thread.
           std::max(1, fast::thread_count()),
           [&](const ImportedCube& kept, int32_t* some, int32_t* scratch, int64_t first, int64_t count,
               int32_t rows, int32_t cols) {
             lay_cube_into_frame(kept, first, some, rows, cols, static_cast<int32_t>(count));
             const int64_t band_size = static_cast<int64_t>(rows) * cols;
             fast::warp_and_shift_band_range(some, scratch, scratch + band_size, rows, cols,
                                             static_cast<int32_t>(count), scale, angle, DY, DX,
                                             static_cast<int>(first), kept.bands());
           },
           [&](const int32_t* band, int32_t* carried, int32_t rows, int32_t cols) {
             std::vector<int32_t> scratch(static_cast<size_t>(rows) * static_cast<size_t>(cols), 0);
             lay_into_frame(band, rows_t, cols_t, carried, rows, cols, 1);
             warp_and_shift_bands(carried, scratch.data(), rows, cols, 1, scale, angle, DY, DX);
           });
}

void assemble_resampled_cube(Frame reference_frame, ImportedCube target, const Similarity& similarity) {
  const WarpFrame frame = warp_frame(reference_frame.rows, reference_frame.cols, target.rows(), target.cols());
  record_map(reference_frame, target, similarity, RegisteredAnswer::kRefined);
  // Each thread's resampling holds a complex copy of a target band, and of a
  // narrow target the band's 32-bit samples.
  const int64_t target_band = static_cast<int64_t>(target.rows()) * target.cols();
  const int64_t band_copy_bytes =
      2 * static_cast<int64_t>(sizeof(double)) + (target.type() == PixelType::kInt32 ? 0 : sizeof(int32_t));
  const int64_t copies = static_cast<int64_t>(fast::thread_count()) * target_band * band_copy_bytes;
  assemble(reference_frame, std::move(target), copies,
           [&](ImportedCube& kept, int32_t* registered, int32_t*, int32_t, int32_t) {
             resample_bands(kept, registered, frame, similarity);
             kept = ImportedCube();
           },
           0,
           [&](const ImportedCube& kept, int32_t* some, int32_t*, int64_t first, int64_t count, int32_t, int32_t) {
             resample_bands(kept, some, frame, similarity, first, count);
           },
           [&](const int32_t* band, int32_t* carried, int32_t, int32_t) { warp_band(band, carried, frame, similarity); });
}

}  // namespace velkaro
