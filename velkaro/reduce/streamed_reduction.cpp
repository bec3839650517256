#include "streamed_reduction.h"

#include <lapacke.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "background_writes.h"
#include "band_products.h"
#include "failure.h"
#include "memory_budget.h"
#include "output_file.h"
#include "parallel.h"
#include "pca.h"
#include "pgm.h"
#include "raw_format.h"
#include "sample_conversion.h"

namespace velkaro {

namespace {

constexpr int kPreviews = 10;
// The components laid into the working images.
constexpr int kWorkingPlanes = 8;
// Pixels converted at a time: small enough for a thread's cache.
constexpr int64_t kPiece = 256;
// About this many bytes of reduced samples go to the raw file at a time.
constexpr int64_t kSlabBytes = int64_t{16} << 20;

// The separable window of the source's grid.
struct Windows {
  OwnedBlock<double> row_block;
  OwnedBlock<double> col_block;
  double* rows;
  double* cols;
  int64_t width;
  Windows(int64_t height, int64_t width_)
      : row_block(window_or_die(height)),
        col_block(window_or_die(width_)),
        rows(row_block.get()),
        cols(col_block.get()),
        width(width_) {}
};

// One thread's room for a piece: its samples, their doubles and the
// components projected from them.
struct PieceRoom {
  int32_t* samples;
  double* values;
  double* components;
};

class Rooms {
 public:
  Rooms(int threads, int n)
      : n_(n),
        samples_(array_or_die<int32_t>(threads * kPiece * n)),
        doubles_(doubles_or_die(2 * threads * kPiece * n)) {}
  PieceRoom of(int thread) const {
    const int64_t size = kPiece * n_;
    int32_t* samples = samples_.get();
    double* doubles = doubles_.get();
    return PieceRoom{samples + thread * size, doubles + 2 * thread * size, doubles + (2 * thread + 1) * size};
  }

 private:
  int64_t n_;
  OwnedBlock<int32_t> samples_;
  OwnedBlock<double> doubles_;
};

// The windowed samples of pixels [first, first + count), centred when
// `means` is given: the products and differences of the whole-cube reduction
// (the window's factor of a pixel is its row's weight times its column's).
void windowed_piece(const PieceSource& source, const Windows& windows, const double* means, int64_t first,
                    int64_t count, int n, const PieceRoom& room) {
  source.pixels(first, count, room.samples);
  // The pixel's row and column stepped along, not divided out for each pixel.
  int64_t row = first / windows.width;
  int64_t col = first % windows.width;
  for (int64_t i = 0; i < count; ++i) {
    const double factor = windows.rows[row] * windows.cols[col];
    if (++col == windows.width) {
      col = 0;
      ++row;
    }
    const int32_t* in = room.samples + i * n;
    double* x = room.values + i * n;
    for (int b = 0; b < n; ++b) x[b] = static_cast<double>(in[b]) * factor;
    if (means != nullptr) {
      for (int b = 0; b < n; ++b) x[b] -= means[b];
    }
  }
}

// `each_piece(chunk, first, count, room)` for every piece of every chunk of
// the sums, the pieces of a chunk in order on one thread.
template <typename EachPiece>
void for_pieces_of_chunks(const PixelChunks& chunks, int64_t m, int threads, const Rooms& rooms,
                          EachPiece each_piece) {
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
  for (int64_t c = 0; c < chunks.count; ++c) {
    const PieceRoom room = rooms.of(fast::thread_index());
    const int64_t last = std::min(m, (c + 1) * chunks.pixels);
    for (int64_t first = c * chunks.pixels; first < last; first += kPiece) {
      each_piece(c, first, std::min(kPiece, last - first), room);
    }
  }
}

int threads_for_pixels(int64_t tasks, int64_t m, int n) { return fast::threads_for(tasks, m * n); }

// The chunks' partial sums of `length` doubles each, added in chunk order.
template <typename AddPiece>
std::vector<double> chunked_sums(const PieceSource& source, const Windows& windows, const double* means,
                                 int64_t length, AddPiece add_piece) {
  const int64_t m = source.rows() * source.cols();
  const int n = static_cast<int>(source.bands());
  const PixelChunks chunks = pixel_chunks(m, n);
  const int threads = threads_for_pixels(chunks.count, m, n);
  const Rooms rooms(threads, n);
  const OwnedBlock<double> partial_block(doubles_or_die(chunks.count * length));
  double* partials = partial_block.get();
  for_pieces_of_chunks(chunks, m, threads, rooms,
                       [&](int64_t c, int64_t first, int64_t count, const PieceRoom& room) {
                         windowed_piece(source, windows, means, first, count, n, room);
                         add_piece(room.values, count, partials + c * length);
                       });
  std::vector<double> sums(static_cast<size_t>(length));
  pieces::add_partials_in_order(partials, chunks.count, length, sums.data());
  return sums;
}

BandMoments moments_with(const PieceSource& source, const Windows& windows) {
  const int64_t m = source.rows() * source.cols();
  const int n = static_cast<int>(source.bands());
  BandMoments moments;
  moments.means = chunked_sums(source, windows, nullptr, n, [n](const double* X, int64_t count, double* partial) {
    pieces::add_band_sums(X, count, n, partial);
  });
  for (double& mean : moments.means) mean /= static_cast<double>(m);
  moments.covariance = chunked_sums(source, windows, moments.means.data(), int64_t{n} * n,
                                    [n](const double* X, int64_t count, double* partial) {
                                      pieces::add_cross_products(X, count, n, partial);
                                    });
  // The negated covariance: its singular values are the covariance's
  // eigenvalues, largest first.
  pieces::scale_and_mirror(moments.covariance.data(), -1.0 / static_cast<double>(m - 1), n);
  return moments;
}

// The principal directions as the projection takes them: VT transposed.
double* principal_directions(std::vector<double>& covariance, int n) {
  const int64_t matrix = int64_t{n} * n;
  const OwnedBlock<double> S(doubles_or_die(n));
  const OwnedBlock<double> U(doubles_or_die(matrix));
  const OwnedBlock<double> VT(doubles_or_die(matrix));
  const lapack_int info =
      LAPACKE_dgesdd(LAPACK_ROW_MAJOR, 'A', n, n, covariance.data(), n, S.get(), U.get(), n, VT.get(), n);
  if (info != 0) {
    // Reported, not fatal: the projection goes on with VT as the routine left it.
    tell_perror(" ERROR lapack dgesvd");
  }
  return pieces::transposed(VT.get(), n);
}

// What the projection needs beside the source.
struct Projection {
  const PieceSource& source;
  const Windows& windows;
  const double* means;
  const double* W;
  int64_t m;
  int n;
};

// The leading `leading` components of a piece, into room.components.
void project_piece(const Projection& projection, int64_t first, int64_t count, int leading, const PieceRoom& room) {
  windowed_piece(projection.source, projection.windows, projection.means, first, count, projection.n, room);
  pieces::project_leading(room.values, projection.W, count, projection.n, leading, room.components);
}

struct PreviewBounds {
  int count;
  int least[kPreviews];
  int greatest[kPreviews];
};

// Widens least/greatest by `pixels` rows of `stride` values, in order: a value
// replaces a bound only when it lies strictly beyond it, so a NaN never does.
void widen(const double* values, int64_t pixels, int64_t stride, int count, double* least, double* greatest) {
  for (int64_t p = 0; p < pixels; ++p) {
    const double* pixel = values + p * stride;
    for (int k = 0; k < count; ++k) {
      if (pixel[k] < least[k]) least[k] = pixel[k];
      if (pixel[k] > greatest[k]) greatest[k] = pixel[k];
    }
  }
}

// The previews' ranges: each leading component's least and greatest value,
// truncated toward zero. Every block of kPiece pixels starts from the first
// pixel's values, as the one pass over the pixels does, and the blocks'
// bounds then widen the first pixel's in block order: the bounds of the one
// pass (a NaN of the first pixel stays, any other is never taken).
class BlockBounds {
 public:
  BlockBounds(const Projection& projection, const Rooms& rooms)
      : count_(std::min(kPreviews, projection.n)),
        blocks_((projection.m + kPiece - 1) / kPiece),
        least_(static_cast<size_t>(blocks_) * kPreviews),
        greatest_(least_.size()) {
    project_piece(projection, 0, 1, count_, rooms.of(0));
    std::copy(rooms.of(0).components, rooms.of(0).components + count_, start_);
  }
  int count() const { return count_; }
  int64_t blocks() const { return blocks_; }
  // The bounds of the block that begins at pixel `first`, from its
  // components (`length` pixels of `stride` values).
  void widen_block(int64_t first, const double* components, int64_t length, int64_t stride) {
    double* least = least_.data() + first / kPiece * kPreviews;
    double* greatest = greatest_.data() + first / kPiece * kPreviews;
    std::copy(start_, start_ + count_, least);
    std::copy(start_, start_ + count_, greatest);
    widen(components, length, stride, count_, least, greatest);
  }
  PreviewBounds combined() const {
    double least[kPreviews];
    double greatest[kPreviews];
    std::copy(start_, start_ + count_, least);
    std::copy(start_, start_ + count_, greatest);
    widen(least_.data(), blocks_, kPreviews, count_, least, greatest);
    widen(greatest_.data(), blocks_, kPreviews, count_, least, greatest);
    PreviewBounds bounds;
    bounds.count = count_;
    for (int k = 0; k < count_; ++k) {
      bounds.least[k] = saturating_truncation<int32_t>(least[k]);
      bounds.greatest[k] = saturating_truncation<int32_t>(greatest[k]);
    }
    return bounds;
  }

 private:
  int count_;
  int64_t blocks_;
  double start_[kPreviews];
  std::vector<double> least_;
  std::vector<double> greatest_;
};

// The previews' ranges from a pass of their own over the pixels.
PreviewBounds preview_bounds(const Projection& projection, const Rooms& rooms, int threads, BlockBounds& blocks) {
  const int count = blocks.count();
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int64_t block = 0; block < blocks.blocks(); ++block) {
    const PieceRoom room = rooms.of(fast::thread_index());
    const int64_t first = block * kPiece;
    const int64_t length = std::min(kPiece, projection.m - first);
    project_piece(projection, first, length, count, room);
    blocks.widen_block(first, room.components, length, count);
  }
  return blocks.combined();
}

// Where the previews' doubles (count a pixel, 8 bytes each) take at most
// this much, the projection keeps them and finds the ranges on the way, so
// that the cube is projected once, not once for the ranges and once more.
constexpr int64_t kHeldPreviewBytes = int64_t{64} << 20;

int64_t held_preview_doubles(int64_t m, int n) {
  const int64_t doubles = m * std::min(n, kPreviews);
  return doubles * static_cast<int64_t>(sizeof(double)) <= kHeldPreviewBytes ? doubles : 0;
}

// Pixels of a slab of the raw file: whole pieces, about kSlabBytes.
int64_t slab_pixels(int n) {
  const int64_t pieces = std::max<int64_t>(1, kSlabBytes / (kPiece * n * static_cast<int64_t>(sizeof(int32_t))));
  return pieces * kPiece;
}

// The raw file as the background writer fills it: one slab is written
// while the projection fills the other, so that the projection does not wait
// for the page cache and the file is still written in order.
struct RawWrites {
  std::shared_ptr<OutputFile> file;
  std::shared_ptr<int32_t> slabs[2];
};

void write_slab_in_background(const RawWrites& raw, int buffer, int64_t count) {
  write_in_background([file = raw.file, slab = raw.slabs[buffer], count] {
    std::fwrite(slab.get(), sizeof(int32_t), static_cast<size_t>(count), file->stream);
  });
}

// What the projection gives: the raw file, the leading components and the
// previews' bytes, or (where `blocks` is given) the previews' doubles, as
// many a pixel as there are previews, and the blocks' ranges.
// No raw file and null pictures: the leading components alone, in hand,
// with `slab` for the truncated components.
struct Outputs {
  const RawWrites* raw;
  int32_t* slab;
  int32_t* leading;
  int held;
  unsigned char* pictures;
  const PreviewBounds* bounds;
  double* preview_values = nullptr;
  BlockBounds* blocks = nullptr;
};

// Every component of every pixel, truncated toward zero, written slab after
// slab; the leading ones kept and the previews' bytes (or doubles) made on the way.
void project_to_outputs(const Projection& projection, const Rooms& rooms, int threads, const Outputs& outputs) {
  const int64_t slab = slab_pixels(projection.n);
  const int n = projection.n;
  int buffer = 0;
  for (int64_t slab_first = 0; slab_first < projection.m; slab_first += slab, buffer = 1 - buffer) {
    const int64_t slab_length = std::min(slab, projection.m - slab_first);
    const int64_t pieces_in_slab = (slab_length + kPiece - 1) / kPiece;
    int32_t* slab_samples = outputs.slab;
    if (outputs.raw != nullptr) {
      // The tasks run in order: with at most one still to end, the slab
      // this buffer held two slabs ago is in the file.
      wait_for_background_writes(1);
      slab_samples = outputs.raw->slabs[buffer].get();
    }
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
    for (int64_t piece = 0; piece < pieces_in_slab; ++piece) {
      const PieceRoom room = rooms.of(fast::thread_index());
      const int64_t first = slab_first + piece * kPiece;
      const int64_t count = std::min(kPiece, projection.m - first);
      project_piece(projection, first, count, n, room);
      int32_t* samples = slab_samples + (first - slab_first) * n;
      for (int64_t i = 0; i < count * n; ++i) samples[i] = saturating_truncation<int32_t>(room.components[i]);
      for (int64_t i = 0; i < count; ++i) {
        std::copy(samples + i * n, samples + i * n + outputs.held, outputs.leading + (first + i) * outputs.held);
      }
      if (outputs.pictures == nullptr) {
        // No previews: the reduction in hand.
      } else if (outputs.blocks != nullptr) {
        const int previews = outputs.blocks->count();
        // A piece is a block of the ranges: both start at multiples of kPiece.
        outputs.blocks->widen_block(first, room.components, count, n);
        for (int64_t i = 0; i < count; ++i) {
          std::copy(room.components + i * n, room.components + i * n + previews,
                    outputs.preview_values + (first + i) * previews);
        }
      } else {
        banda_pictures_of_piece(room.components, first, count, n, outputs.bounds->count, outputs.bounds->least,
                                outputs.bounds->greatest, projection.m, outputs.pictures);
      }
    }
    if (outputs.raw != nullptr) write_slab_in_background(*outputs.raw, buffer, slab_length * n);
  }
}

// The previews, written by the background writer after the files before them.
void hand_previews_off(const std::shared_ptr<unsigned char>& pictures, int count, int64_t m, int width, int height) {
  std::vector<std::string> paths;
  for (int k = 0; k < count; ++k) paths.push_back(banda_pgm_path(k));
  write_in_background([pictures, paths, m, width, height] {
    for (size_t k = 0; k < paths.size(); ++k) {
      save_picture_pgm(paths[k].c_str(), pictures.get() + static_cast<int64_t>(k) * m, width, height);
    }
  });
}

}  // namespace

BandMoments streamed_moments(const PieceSource& source) {
  const Windows windows(source.rows(), source.cols());
  return moments_with(source, windows);
}

int64_t streamed_reduction_bytes(int64_t m, int n, int threads) {
  const int64_t matrix = int64_t{n} * n;
  const PixelChunks chunks = pixel_chunks(m, n);
  const int64_t blocks = (m + kPiece - 1) / kPiece;
  const int64_t doubles = chunks.count * matrix + 6 * matrix + 2 * threads * kPiece * n + 2 * blocks * kPreviews +
                          held_preview_doubles(m, n);
  // Two slabs: one projected while the other is written.
  const int64_t integers = threads * kPiece * n + 2 * slab_pixels(n) * n + m * std::min(n, kWorkingPlanes);
  return doubles * static_cast<int64_t>(sizeof(double)) + integers * static_cast<int64_t>(sizeof(int32_t)) +
         m * std::min(n, kPreviews);
}

ReducedCube reduce_streamed(const PieceSource& source, const char* raw_path) {
  const int64_t m = source.rows() * source.cols();
  const int n = static_cast<int>(source.bands());
  require_memory(streamed_reduction_bytes(m, n, fast::thread_count()), "the reduction");
  const Windows windows(source.rows(), source.cols());
  BandMoments moments = moments_with(source, windows);
  const OwnedBlock<double> directions(principal_directions(moments.covariance, n));
  const Projection projection{source, windows, moments.means.data(), directions.get(), m, n};
  const int threads = threads_for_pixels((m + kPiece - 1) / kPiece, m, n);
  const Rooms rooms(threads, n);
  // Without a hand-off file the reduction is in hand: no file, no previews.
  const bool files = raw_path != nullptr;
  const int64_t held_previews = files ? held_preview_doubles(m, n) : 0;
  BlockBounds blocks(projection, rooms);
  const OwnedBlock<double> preview_values(held_previews > 0 ? doubles_or_die(held_previews) : nullptr);
  const PreviewBounds early_bounds =
      held_previews > 0 || !files ? PreviewBounds{} : preview_bounds(projection, rooms, threads, blocks);

  ReducedCube reduced;
  reduced.header = RawHeader{n, static_cast<int32_t>(source.cols()), static_cast<int32_t>(source.rows())};
  reduced.components = std::min(n, kWorkingPlanes);
  int32_t* leading = array_or_die<int32_t>(m * reduced.components);
  reduced.samples = std::shared_ptr<const int32_t>(leading, FreeBlock());
  const int previews = blocks.count();
  const std::shared_ptr<unsigned char> pictures(files ? array_or_die<unsigned char>(previews * m) : nullptr,
                                                FreeBlock());
  const int64_t slab_samples = slab_pixels(n) * n;
  if (!files) {
    const OwnedBlock<int32_t> slab(array_or_die<int32_t>(slab_samples));
    project_to_outputs(projection, rooms, threads, Outputs{nullptr, slab.get(), leading, reduced.components, nullptr,
                                                           &early_bounds});
    return reduced;
  }

  RawWrites raw;
  for (std::shared_ptr<int32_t>& slab : raw.slabs) slab.reset(array_or_die<int32_t>(slab_samples), FreeBlock());
  raw.file = std::make_shared<OutputFile>(open_raw_output(raw_path));
  write_raw_header(raw.file->stream, reduced.header);
  Outputs outputs{&raw, nullptr, leading, reduced.components, pictures.get(), &early_bounds};
  if (held_previews > 0) {
    outputs.preview_values = preview_values.get();
    outputs.blocks = &blocks;
  }
  project_to_outputs(projection, rooms, threads, outputs);
  write_in_background([file = raw.file, path = std::string(raw_path)] { close_raw_output(*file, path.c_str()); });
  if (held_previews > 0) {
    const PreviewBounds bounds = blocks.combined();
    banda_pictures(preview_values.get(), m, previews, previews, bounds.least, bounds.greatest, pictures.get());
  }
  hand_previews_off(pictures, previews, m, reduced.header.width, reduced.header.height);
  return reduced;
}

}  // namespace velkaro
