#include "chunked_zlib.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "thread_share.h"

namespace chunked_zlib {

namespace {

// libdeflate's level 3 compresses these cubes about five times as fast as
// zlib's default level, the files at most 8 % larger (level 6: 2.5 times as
// fast, 3 % larger; level 2: 10 % larger on a noisy synthetic cube), measured
// on the bundled scene, registered cubes of 512 and 1024 on a side and
// bench's synthetic registered cube.
constexpr int kLevel = 3;

// The bytes each thread needs beyond its buffers, its stack above all.
constexpr int64_t kThreadFootprintBytes = int64_t{10} << 20;

// Where the inflater puts what it reads back, which is only counted.
constexpr size_t kSinkBytes = size_t{1} << 16;

// The zlib header for deflate with a 32 KiB window: the level field says
// how hard the compressor tried, and the check bits make the pair a
// multiple of 31.
void zlib_header(unsigned char header[2]) {
  const unsigned level_field = kLevel < 2 ? 0 : kLevel < 6 ? 1 : kLevel == 6 ? 2 : 3;
  header[0] = 0x78;
  header[1] = static_cast<unsigned char>(level_field << 6);
  header[1] = static_cast<unsigned char>(header[1] + 31 - (header[0] * 256u + header[1]) % 31);
}

// One thread's compressor, its inflater and its buffers.
class ChunkCoder {
 public:
  ChunkCoder() {
    compressor_ = libdeflate_alloc_compressor(kLevel);
    inflater_ready_ = inflateInit2(&inflater_, -MAX_WBITS) == Z_OK;
    if (compressor_ == nullptr) return;
    // Room for the sync flush's empty stored block after the compressed data.
    out_capacity_ = libdeflate_deflate_compress_bound(compressor_, kChunkBytes) + 5;
    in_ = static_cast<unsigned char*>(std::malloc(kChunkBytes));
    out_ = static_cast<unsigned char*>(std::malloc(out_capacity_));
    sink_ = static_cast<unsigned char*>(std::malloc(kSinkBytes));
  }
  ~ChunkCoder() {
    if (compressor_ != nullptr) libdeflate_free_compressor(compressor_);
    if (inflater_ready_) inflateEnd(&inflater_);
    std::free(in_);
    std::free(out_);
    std::free(sink_);
  }
  ChunkCoder(const ChunkCoder&) = delete;
  ChunkCoder& operator=(const ChunkCoder&) = delete;

  bool ready() const { return inflater_ready_ && in_ != nullptr && out_ != nullptr && sink_ != nullptr; }
  unsigned char* input() { return in_; }
  const unsigned char* output() const { return out_; }

  // Compresses the `count` bytes of input(); the size of output(), or -1.
  int64_t compress(int64_t count, bool last) {
    const size_t size = libdeflate_deflate_compress(compressor_, in_, static_cast<size_t>(count), out_, out_capacity_);
    if (size == 0) return -1;
    return last ? static_cast<int64_t>(size) : end_open(size, count);
  }

 private:
  // libdeflate marks the last block of its output final. Inflating it with
  // Z_BLOCK stops at every block boundary and tells the bit where the next
  // block's header starts, so the final block's mark can be cleared; an
  // empty stored block then brings the chunk to a byte boundary with the
  // stream still open, exactly as a sync flush would. Returns the new size,
  // or -1 when the output does not inflate to the `count` bytes it came from.
  int64_t end_open(size_t size, int64_t count) {
    if (inflateReset(&inflater_) != Z_OK) return -1;
    inflater_.next_in = out_;
    inflater_.avail_in = static_cast<uInt>(size);
    size_t header_byte = 0;
    int header_bit = 0;
    for (;;) {
      inflater_.next_out = sink_;
      inflater_.avail_out = static_cast<uInt>(kSinkBytes);
      if (inflate(&inflater_, Z_BLOCK) != Z_OK) return -1;
      if ((inflater_.data_type & 128) == 0) continue;  // not at a block boundary
      if ((inflater_.data_type & 64) != 0) break;      // the end of the final block
      const size_t consumed = static_cast<size_t>(inflater_.next_in - out_);
      const int unused = inflater_.data_type & 7;  // bits of the last byte read that the next header starts in
      header_byte = unused != 0 ? consumed - 1 : consumed;
      header_bit = unused != 0 ? 8 - unused : 0;
    }
    const int unused = inflater_.data_type & 7;
    if (inflater_.avail_in != 0 || static_cast<int64_t>(inflater_.total_out) != count) return -1;
    out_[header_byte] = static_cast<unsigned char>(out_[header_byte] & ~(1u << header_bit));
    size_t end = size;
    out_[end - 1] = static_cast<unsigned char>(out_[end - 1] & ((1u << (8 - unused)) - 1));
    // The stored block's 3 header bits, zero, fit in the unused bits of the
    // last byte or take one byte more; its empty length and the length's
    // complement follow on the byte boundary.
    if (unused < 3) out_[end++] = 0;
    const unsigned char empty_stored[4] = {0x00, 0x00, 0xff, 0xff};
    for (unsigned char byte : empty_stored) out_[end++] = byte;
    return static_cast<int64_t>(end);
  }

  libdeflate_compressor* compressor_ = nullptr;
  z_stream inflater_{};
  bool inflater_ready_ = false;
  size_t out_capacity_ = 0;
  unsigned char* in_ = nullptr;
  unsigned char* out_ = nullptr;
  unsigned char* sink_ = nullptr;
};

int chunk_threads(int64_t chunks) { return threads_for_pieces(chunks, kThreadFootprintBytes); }

bool write_all(std::FILE* stream, const unsigned char* data, int64_t count) {
  return std::fwrite(data, 1, static_cast<size_t>(count), stream) == static_cast<size_t>(count);
}

}  // namespace

ChunkedZlibWriter::ChunkedZlibWriter(std::FILE* stream, int64_t length)
    : stream_(stream),
      length_(length),
      // An empty stream still needs its one final block.
      chunks_(std::max<int64_t>(1, (length + kChunkBytes - 1) / kChunkBytes)),
      adler_(adler32(0, nullptr, 0)) {}

ZlibWrite ChunkedZlibWriter::begin() {
  unsigned char header[2];
  zlib_header(header);
  if (!write_all(stream_, header, 2)) return ZlibWrite::kWriteFailed;
  written_ = 2;
  return ZlibWrite::kWritten;
}

ZlibWrite ChunkedZlibWriter::write_chunks(const StreamSource& source, int64_t first_chunk, int64_t end_chunk) {
  std::atomic<bool> failed{false};
  ZlibWrite outcome = ZlibWrite::kWritten;
  uLong adler = adler_;
  int64_t written = written_;
  // Thread t compresses chunks t, t + T, ... into its own buffers; the
  // chunks are written, and their checksums combined, in stream order.
#pragma omp parallel num_threads(chunk_threads(end_chunk - first_chunk))
  {
    ChunkCoder coder;
#pragma omp for ordered schedule(static, 1)
    for (int64_t chunk = first_chunk; chunk < end_chunk; ++chunk) {
      const int64_t offset = chunk * kChunkBytes;
      const int64_t count = std::min(kChunkBytes, length_ - offset);
      int64_t size = -1;
      uint32_t chunk_adler = 0;
      if (coder.ready() && !failed.load()) {
        source.fill(offset, count, coder.input());
        chunk_adler = libdeflate_adler32(1, coder.input(), static_cast<size_t>(count));
        size = coder.compress(count, chunk == chunks_ - 1);
      }
#pragma omp ordered
      {
        if (!failed.load()) {
          if (!coder.ready()) {
            outcome = ZlibWrite::kNoMemory;
          } else if (size < 0 || !write_all(stream_, coder.output(), size)) {
            outcome = ZlibWrite::kWriteFailed;
          } else {
            adler = adler32_combine(adler, chunk_adler, static_cast<z_off_t>(count));
            written += size;
          }
          if (outcome != ZlibWrite::kWritten) failed.store(true);
        }
      }
    }
  }
  adler_ = adler;
  written_ = written;
  return outcome;
}

ZlibWrite ChunkedZlibWriter::finish() {
  const unsigned char trailer[4] = {static_cast<unsigned char>(adler_ >> 24), static_cast<unsigned char>(adler_ >> 16),
                                    static_cast<unsigned char>(adler_ >> 8), static_cast<unsigned char>(adler_)};
  if (!write_all(stream_, trailer, 4)) return ZlibWrite::kWriteFailed;
  written_ += 4;
  return ZlibWrite::kWritten;
}

ZlibWrite write_chunked_zlib(std::FILE* stream, const StreamSource& source, int64_t length, int64_t& written) {
  ChunkedZlibWriter writer(stream, length);
  ZlibWrite outcome = writer.begin();
  if (outcome == ZlibWrite::kWritten) outcome = writer.write_chunks(source, 0, writer.chunks());
  if (outcome == ZlibWrite::kWritten) outcome = writer.finish();
  written = writer.written();
  return outcome;
}

}  // namespace chunked_zlib
