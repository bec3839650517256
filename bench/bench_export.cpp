// The export of a registered cube as a compressed MAT file: matio's one
// zlib stream on one core (the straightforward form) against the chunked
// stream on one thread and on all cores; and the compressors a chunk could
// use, each on one core, on the same element: zlib at its default level as
// one stream (the yardstick of size) and in sync-flushed chunks, and
// libdeflate at three levels. Counter ratio: compressed size over zlib's
// one stream at its default level. MAT 7.3 files alike: matio's writer (a
// full copy of the doubles, deflated at level 9 on one core) against the
// chunks deflated on one thread and on all cores, at 256 x 256 x 32 and at
// 1024 x 1024 x 160 (1.25 GiB of doubles; matio takes minutes there).
// GeoTIFF and ENVI outputs through GDAL, synced as velkaro writes them, on
// one thread (GDAL deflating the tiles in the calling thread, as the
// straightforward build does) and on all cores, at 2048 x 2048 x 32.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chunked_zlib.h"
#include "export73.h"
#include "export_forms.h"
#include "quendarix_element.h"
#include "raster_export.h"

namespace {

constexpr int kBands = 32;

// A registered cube as velkaro writes it: smooth content with sensor noise
// in the middle, the zero padding of a target smaller than the reference
// around it.
std::vector<int32_t> registered_like_cube(int side, int bands = kBands) {
  std::mt19937 engine(5);
  std::normal_distribution<double> noise(0.0, 4.0);
  const int64_t band = int64_t{side} * side;
  std::vector<int32_t> cube(static_cast<size_t>(band * bands), 0);
  const double centre = side / 2.0;
  for (int b = 0; b < bands; ++b) {
    for (int r = 0; r < side; ++r) {
      for (int c = 0; c < side; ++c) {
        const double dy = r - centre, dx = c - centre;
        if (std::sqrt(dx * dx + dy * dy) > 0.45 * side) continue;
        const double value = 800.0 + 300.0 * std::sin(0.05 * c + 0.1 * b) * std::cos(0.03 * r) + noise(engine);
        cube[static_cast<size_t>(b * band + int64_t{r} * side + c)] = static_cast<int32_t>(value);
      }
    }
  }
  return cube;
}

std::string scratch_path() { return "/tmp/velkaro-bench-export-" + std::to_string(getpid()) + ".mat"; }

void export_straightforward(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const std::vector<int32_t> cube = registered_like_cube(side);
  const std::string path = scratch_path();
  for (auto _ : state) {
    mat_internal::reference::export_window(path.c_str(), cube.data(), side, side, kBands,
                                           Window{0, side - 1, 0, side - 1});
  }
  unlink(path.c_str());
}
BENCHMARK(export_straightforward)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

void export_chunked(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const bench::ThreadCap cap(static_cast<int>(state.range(1)));
  const std::vector<int32_t> cube = registered_like_cube(side);
  const std::string path = scratch_path();
  for (auto _ : state) {
    mat_internal::fast::export_window(path.c_str(), cube.data(), side, side, kBands, Window{0, side - 1, 0, side - 1});
  }
  unlink(path.c_str());
}
BENCHMARK(export_chunked)
    ->Apply([](benchmark::internal::Benchmark* b) { bench::thread_counts(b, 256, 1024); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void export_mat73_straightforward(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int bands = static_cast<int>(state.range(1));
  const std::vector<int32_t> cube = registered_like_cube(side, bands);
  const std::string path = scratch_path();
  for (auto _ : state) mat_internal::reference::export_mat73(path.c_str(), cube.data(), side, side, bands);
  unlink(path.c_str());
}
BENCHMARK(export_mat73_straightforward)
    ->Args({256, 32})
    ->Args({1024, 160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void export_mat73_chunked(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int bands = static_cast<int>(state.range(1));
  const bench::ThreadCap cap(static_cast<int>(state.range(2)));
  const std::vector<int32_t> cube = registered_like_cube(side, bands);
  const std::string path = scratch_path();
  for (auto _ : state) {
    mat_internal::fast::export_mat73(path.c_str(), cube.data(), side, side, bands, Window{0, side - 1, 0, side - 1});
  }
  unlink(path.c_str());
}
BENCHMARK(export_mat73_chunked)
    ->Apply([](benchmark::internal::Benchmark* b) {
      const int all = velkaro::fast::thread_count();
      for (const auto& size : {std::vector<int64_t>{256, 32}, std::vector<int64_t>{1024, 160}}) {
        b->Args({size[0], size[1], 1});
        if (all > 1) b->Args({size[0], size[1], all});
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// range: side, bands, threads, format (0 GeoTIFF, 1 ENVI).
void export_raster(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  const int bands = static_cast<int>(state.range(1));
  const bench::ThreadCap cap(static_cast<int>(state.range(2)));
  const bool tiff = state.range(3) == 0;
  const std::vector<int32_t> cube = registered_like_cube(side, bands);
  const std::string path = "/tmp/velkaro-bench-export-" + std::to_string(getpid()) + (tiff ? ".tif" : ".img");
  const formats::RasterMetadata metadata;
  for (auto _ : state) {
    formats::export_raster_cube(path.c_str(), tiff ? formats::CubeFormat::kGeoTiff : formats::CubeFormat::kEnvi,
                                cube.data(), side, side, bands, metadata, nullptr);
  }
  unlink(path.c_str());
  if (!tiff) unlink(formats::envi_names(path).header.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * side * side * bands * 4);
}
BENCHMARK(export_raster)
    ->Apply([](benchmark::internal::Benchmark* b) {
      const int all = velkaro::fast::thread_count();
      for (const auto& size : {std::vector<int64_t>{256, 32}, std::vector<int64_t>{2048, 32}}) {
        for (int64_t format : {0, 1}) {
          b->Args({size[0], size[1], 1, format});
          if (all > 1 && format == 0) b->Args({size[0], size[1], all, format});
        }
      }
    })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The element's bytes, as the compressors see them.
std::vector<unsigned char> element_bytes(int side) {
  static std::vector<int32_t> cube;
  cube = registered_like_cube(side);
  const mat_internal::QuendarixElement element(cube.data(), side, side, kBands, Window{0, side - 1, 0, side - 1});
  std::vector<unsigned char> bytes(static_cast<size_t>(element.size()));
  element.fill(0, element.size(), bytes.data());
  return bytes;
}

size_t zlib_one_stream(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  uLongf size = static_cast<uLongf>(out.size());
  compress2(out.data(), &size, in.data(), static_cast<uLong>(in.size()), Z_DEFAULT_COMPRESSION);
  return size;
}

// zlib's default level per chunk: raw deflate primed with the previous
// 32 KiB, ended by a sync flush, the last chunk finished.
size_t zlib_chunks(const std::vector<unsigned char>& in, std::vector<unsigned char>& out) {
  const int64_t length = static_cast<int64_t>(in.size());
  size_t total = 0;
  for (int64_t offset = 0; offset < length; offset += chunked_zlib::kChunkBytes) {
    const int64_t count = std::min(chunked_zlib::kChunkBytes, length - offset);
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    if (offset > 0) deflateSetDictionary(&z, in.data() + offset - 32768, 32768);
    z.next_in = const_cast<unsigned char*>(in.data() + offset);
    z.avail_in = static_cast<uInt>(count);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, offset + count == length ? Z_FINISH : Z_SYNC_FLUSH);
    total += out.size() - z.avail_out;
    deflateEnd(&z);
  }
  return total;
}

size_t libdeflate_chunks(const std::vector<unsigned char>& in, std::vector<unsigned char>& out, int level) {
  libdeflate_compressor* compressor = libdeflate_alloc_compressor(level);
  const int64_t length = static_cast<int64_t>(in.size());
  size_t total = 0;
  for (int64_t offset = 0; offset < length; offset += chunked_zlib::kChunkBytes) {
    const int64_t count = std::min(chunked_zlib::kChunkBytes, length - offset);
    total += libdeflate_deflate_compress(compressor, in.data() + offset, count, out.data(), out.size());
  }
  libdeflate_free_compressor(compressor);
  return total;
}

// range(0): 0 zlib one stream, 1 zlib chunks, 2.. libdeflate level 1, 3 (the writer's), 6.
void chunk_compressor(benchmark::State& state) {
  const int side = static_cast<int>(state.range(1));
  const std::vector<unsigned char> in = element_bytes(side);
  std::vector<unsigned char> out(compressBound(static_cast<uLong>(in.size())) + 1024);
  const size_t yardstick = zlib_one_stream(in, out);
  const int levels[] = {1, 3, 6};
  size_t size = 0;
  for (auto _ : state) {
    const int64_t kind = state.range(0);
    size = kind == 0 ? zlib_one_stream(in, out) : kind == 1 ? zlib_chunks(in, out)
                                                            : libdeflate_chunks(in, out, levels[kind - 2]);
  }
  state.counters["ratio"] = static_cast<double>(size) / static_cast<double>(yardstick);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(chunk_compressor)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {256, 512}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
