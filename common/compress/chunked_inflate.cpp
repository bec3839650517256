#include "chunked_inflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "thread_share.h"

namespace chunked_zlib {

namespace {

constexpr int64_t kZlibHeaderBytes = 2;
constexpr int64_t kChecksumBytes = 4;
// The empty stored block that ends every piece but the last: its header bits
// and padding end one byte, then LEN 0 and NLEN 0xFFFF.
constexpr unsigned char kPieceEnd[4] = {0x00, 0x00, 0xFF, 0xFF};
// A final empty stored block on a byte boundary (BFINAL 1, BTYPE 00, the
// byte padded, LEN 0, NLEN 0xFFFF): after a piece it ends the piece's
// deflate stream, so that the piece inflates on its own.
constexpr unsigned char kFinalEmptyBlock[5] = {0x01, 0x00, 0x00, 0xFF, 0xFF};

// Deflate with a window of at most 32 KiB and no preset dictionary.
bool plain_zlib_header(const unsigned char* header) {
  const unsigned method = header[0] & 0x0Fu;
  const unsigned window = header[0] >> 4;
  const bool preset_dictionary = (header[1] & 0x20u) != 0;
  return method == 8 && window <= 7 && !preset_dictionary && ((header[0] << 8) | header[1]) % 31 == 0;
}

// Where the pieces after the first begin: just after every 00 00 FF FF of the
// deflate data, in order. The data are scanned in one block a thread. None
// where a thread's list could not grow (an exception must not leave the
// region): the stream is then inflated as one, as another writer's is.
std::vector<int64_t> later_piece_starts(const unsigned char* data, int64_t bytes, int threads) {
  std::vector<std::vector<int64_t>> found(static_cast<size_t>(threads));
  const int64_t block = (bytes + threads - 1) / threads;
  std::atomic<bool> grown{true};
#pragma omp parallel for num_threads(threads) schedule(static) if (threads > 1)
  for (int t = 0; t < threads; ++t) {
    const int64_t first = std::min(bytes, t * block);
    const int64_t last = std::min(bytes, first + block);
    for (int64_t i = first; i < last;) {
      const void* zero = std::memchr(data + i, kPieceEnd[0], static_cast<size_t>(last - i));
      if (zero == nullptr) break;
      i = static_cast<const unsigned char*>(zero) - data;
      const int64_t start = i + static_cast<int64_t>(sizeof kPieceEnd);
      if (start < bytes && std::memcmp(data + i, kPieceEnd, sizeof kPieceEnd) == 0) {
        try {
          found[static_cast<size_t>(t)].push_back(start);
        } catch (const std::bad_alloc&) {
          grown = false;
          break;
        }
      }
      ++i;
    }
  }
  if (!grown) return {};
  std::vector<int64_t> starts;
  for (const std::vector<int64_t>& part : found) starts.insert(starts.end(), part.begin(), part.end());
  return starts;
}

// One piece's deflate data.
struct Piece {
  const unsigned char* data;
  int64_t bytes;
  bool last;
};

// Inflates `piece` into exactly `out_bytes` bytes at `out`, all its data
// consumed; a piece but the last is ended first with a final empty block in
// `scratch`. Gives the bytes written, or -1.
int64_t inflate_piece(libdeflate_decompressor* inflater, const Piece& piece, unsigned char* out, int64_t out_bytes,
                      std::vector<unsigned char>& scratch) {
  const unsigned char* in = piece.data;
  int64_t in_bytes = piece.bytes;
  if (!piece.last) {
    // Grown on a region's thread, where an exception must not escape: a
    // refused growth leaves the piece uninflated, and the stream is then
    // inflated as one.
    try {
      scratch.assign(piece.data, piece.data + piece.bytes);
      scratch.insert(scratch.end(), kFinalEmptyBlock, kFinalEmptyBlock + sizeof kFinalEmptyBlock);
    } catch (const std::bad_alloc&) {
      return -1;
    }
    in = scratch.data();
    in_bytes = static_cast<int64_t>(scratch.size());
  }
  size_t consumed = 0;
  size_t written = 0;
  const libdeflate_result result = libdeflate_deflate_decompress_ex(
      inflater, in, static_cast<size_t>(in_bytes), out, static_cast<size_t>(out_bytes), &consumed, &written);
  if (result != LIBDEFLATE_SUCCESS || static_cast<int64_t>(consumed) != in_bytes) return -1;
  return static_cast<int64_t>(written);
}

uint32_t stream_checksum(const unsigned char* stream, int64_t stream_bytes) {
  const unsigned char* check = stream + stream_bytes - kChecksumBytes;
  return (uint32_t{check[0]} << 24) | (uint32_t{check[1]} << 16) | (uint32_t{check[2]} << 8) | uint32_t{check[3]};
}

// The pieces of a stream and the size they inflate to, every one but the
// last the first one's: what both inflations share.
struct PieceMap {
  const unsigned char* data = nullptr;
  int64_t data_bytes = 0;
  std::vector<int64_t> starts;
  int64_t pieces = 0;
  Piece piece(int64_t i) const {
    const int64_t first = i == 0 ? 0 : starts[static_cast<size_t>(i - 1)];
    const int64_t end = i + 1 < pieces ? starts[static_cast<size_t>(i)] : data_bytes;
    return Piece{data + first, end - first, i + 1 == pieces};
  }
};

// False where the stream cannot be of pieces: one deflate stream from end to
// end (another writer's) is told by its beginning, without a scan of the whole.
bool map_pieces(const unsigned char* stream, int64_t stream_bytes, int64_t out_bytes, int threads,
                int64_t min_pieces, PieceMap& map) {
  if (stream_bytes <= kZlibHeaderBytes + kChecksumBytes || out_bytes <= 0 ||
      !begins_like_pieces(stream, stream_bytes - kChecksumBytes)) {
    return false;
  }
  map.data = stream + kZlibHeaderBytes;
  map.data_bytes = stream_bytes - kZlibHeaderBytes - kChecksumBytes;
  map.starts = later_piece_starts(map.data, map.data_bytes, threads);
  map.pieces = static_cast<int64_t>(map.starts.size()) + 1;
  return map.pieces >= std::max<int64_t>(min_pieces, 2);
}

// Each piece's checksum of its inflated bytes, combined in order.
bool checksums_agree(const std::vector<uint32_t>& checksums, int64_t piece_bytes, int64_t last_bytes,
                     const unsigned char* stream, int64_t stream_bytes) {
  const int64_t pieces = static_cast<int64_t>(checksums.size());
  uLong checksum = checksums[0];
  for (int64_t i = 1; i < pieces; ++i) {
    const int64_t bytes = i + 1 < pieces ? piece_bytes : last_bytes;
    checksum = adler32_combine(checksum, checksums[static_cast<size_t>(i)], static_cast<z_off_t>(bytes));
  }
  return static_cast<uint32_t>(checksum) == stream_checksum(stream, stream_bytes);
}

// The size of the first piece's output may not pass this where it is
// inflated on its own: the writers' pieces are of 256 KiB.
constexpr int64_t kLargestFirstPiece = int64_t{64} << 20;

}  // namespace

bool inflate_pieces_in_windows(const unsigned char* stream, int64_t stream_bytes, int64_t out_bytes, int threads,
                               int64_t window_bytes,
                               const std::function<bool(const unsigned char*, int64_t, int64_t)>& consume,
                               int64_t min_pieces) {
  threads = std::max(1, threads);
  PieceMap map;
  if (!map_pieces(stream, stream_bytes, out_bytes, threads, min_pieces, map)) return false;
  const int64_t pieces = map.pieces;
  libdeflate_decompressor* first_inflater = libdeflate_alloc_decompressor();
  if (first_inflater == nullptr) return false;
  // Blocks left as the system gives them, not cleared: their pages are
  // touched only where the pieces are inflated, the window's by the threads.
  const int64_t first_capacity = std::min(out_bytes, kLargestFirstPiece);
  std::unique_ptr<unsigned char, decltype(&std::free)> first(
      static_cast<unsigned char*>(std::malloc(static_cast<size_t>(first_capacity))), std::free);
  if (first == nullptr) {
    libdeflate_free_decompressor(first_inflater);
    return false;
  }
  std::vector<unsigned char> first_scratch;
  const int64_t piece_bytes = inflate_piece(first_inflater, map.piece(0), first.get(), first_capacity, first_scratch);
  libdeflate_free_decompressor(first_inflater);
  if (piece_bytes <= 0 || piece_bytes > out_bytes / (pieces - 1)) return false;
  const int64_t last_bytes = out_bytes - piece_bytes * (pieces - 1);
  if (last_bytes <= 0 || last_bytes > piece_bytes) return false;
  const auto size_of = [&](int64_t i) { return i + 1 < pieces ? piece_bytes : last_bytes; };
  std::vector<uint32_t> checksums(static_cast<size_t>(pieces));
  checksums[0] = static_cast<uint32_t>(libdeflate_adler32(1, first.get(), static_cast<size_t>(piece_bytes)));
  if (!consume(first.get(), 0, piece_bytes)) return false;
  first.reset();

  const int64_t per_window = std::max<int64_t>(threads, window_bytes / piece_bytes);
  std::unique_ptr<unsigned char, decltype(&std::free)> window_block(
      static_cast<unsigned char*>(std::malloc(static_cast<size_t>(std::min(pieces - 1, per_window) * piece_bytes))),
      std::free);
  if (window_block == nullptr) return false;
  unsigned char* const window = window_block.get();
  std::vector<libdeflate_decompressor*> inflaters(static_cast<size_t>(threads), nullptr);
  bool sound = true;
  for (libdeflate_decompressor*& inflater : inflaters) {
    inflater = libdeflate_alloc_decompressor();
    sound = sound && inflater != nullptr;
  }
  std::vector<std::vector<unsigned char>> scratches(static_cast<size_t>(threads));
  for (int64_t begin = 1; sound && begin < pieces; begin += per_window) {
    const int64_t end = std::min(pieces, begin + per_window);
    std::atomic<bool> window_sound{true};
#pragma omp parallel for num_threads(threads) schedule(dynamic, 1) if (threads > 1)
    for (int64_t i = begin; i < end; ++i) {
      if (!window_sound.load(std::memory_order_relaxed)) continue;
      const int thread = team_thread();
      unsigned char* piece_out = window + (i - begin) * piece_bytes;
      const int64_t bytes = size_of(i);
      if (inflate_piece(inflaters[static_cast<size_t>(thread)], map.piece(i), piece_out, bytes,
                        scratches[static_cast<size_t>(thread)]) != bytes) {
        window_sound = false;
        continue;
      }
      checksums[static_cast<size_t>(i)] =
          static_cast<uint32_t>(libdeflate_adler32(1, piece_out, static_cast<size_t>(bytes)));
    }
    const int64_t bytes = (end - begin - 1) * piece_bytes + size_of(end - 1);
    sound = window_sound && consume(window, begin * piece_bytes, bytes);
  }
  for (libdeflate_decompressor* inflater : inflaters) {
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
  }
  return sound && checksums_agree(checksums, piece_bytes, last_bytes, stream, stream_bytes);
}

bool begins_like_pieces(const unsigned char* stream, int64_t bytes) {
  bytes = std::min(bytes, kPiecesProbeBytes);
  if (bytes <= kZlibHeaderBytes || !plain_zlib_header(stream)) return false;
  return !later_piece_starts(stream + kZlibHeaderBytes, bytes - kZlibHeaderBytes, 1).empty();
}

bool inflate_pieces_at_once(const unsigned char* stream, int64_t stream_bytes, unsigned char* out, int64_t out_bytes,
                            int threads, int64_t min_pieces) {
  threads = std::max(1, threads);
  // One deflate stream from end to end (another writer's) is told by its
  // beginning, without a scan of the whole.
  if (stream_bytes <= kZlibHeaderBytes + kChecksumBytes || out_bytes <= 0 ||
      !begins_like_pieces(stream, stream_bytes - kChecksumBytes)) {
    return false;
  }
  const unsigned char* data = stream + kZlibHeaderBytes;
  const int64_t data_bytes = stream_bytes - kZlibHeaderBytes - kChecksumBytes;
  const std::vector<int64_t> starts = later_piece_starts(data, data_bytes, threads);
  const int64_t pieces = static_cast<int64_t>(starts.size()) + 1;
  if (pieces < std::max<int64_t>(min_pieces, 2)) return false;
  const auto piece = [&](int64_t i) {
    const int64_t first = i == 0 ? 0 : starts[static_cast<size_t>(i - 1)];
    const int64_t end = i + 1 < pieces ? starts[static_cast<size_t>(i)] : data_bytes;
    return Piece{data + first, end - first, i + 1 == pieces};
  };
  // The first piece tells the size of every piece but the last.
  libdeflate_decompressor* first_inflater = libdeflate_alloc_decompressor();
  if (first_inflater == nullptr) return false;
  std::vector<unsigned char> first_scratch;
  const int64_t piece_bytes = inflate_piece(first_inflater, piece(0), out, out_bytes, first_scratch);
  libdeflate_free_decompressor(first_inflater);
  if (piece_bytes <= 0 || piece_bytes > out_bytes / (pieces - 1)) return false;
  const int64_t last_bytes = out_bytes - piece_bytes * (pieces - 1);
  if (last_bytes <= 0 || last_bytes > piece_bytes) return false;
  const auto size_of = [&](int64_t i) { return i + 1 < pieces ? piece_bytes : last_bytes; };

  std::vector<uint32_t> checksums(static_cast<size_t>(pieces));
  checksums[0] = static_cast<uint32_t>(libdeflate_adler32(1, out, static_cast<size_t>(piece_bytes)));
  std::atomic<bool> sound{true};
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) sound = false;
    std::vector<unsigned char> scratch;
#pragma omp for schedule(dynamic, 4)
    for (int64_t i = 1; i < pieces; ++i) {
      if (!sound.load(std::memory_order_relaxed)) continue;
      unsigned char* piece_out = out + i * piece_bytes;
      const int64_t bytes = size_of(i);
      if (inflate_piece(inflater, piece(i), piece_out, bytes, scratch) != bytes) {
        sound = false;
        continue;
      }
      checksums[static_cast<size_t>(i)] =
          static_cast<uint32_t>(libdeflate_adler32(1, piece_out, static_cast<size_t>(bytes)));
    }
    if (inflater != nullptr) libdeflate_free_decompressor(inflater);
  }
  if (!sound) return false;
  uLong checksum = checksums[0];
  for (int64_t i = 1; i < pieces; ++i) {
    checksum = adler32_combine(checksum, checksums[static_cast<size_t>(i)], static_cast<z_off_t>(size_of(i)));
  }
  return static_cast<uint32_t>(checksum) == stream_checksum(stream, stream_bytes);
}

}  // namespace chunked_zlib
