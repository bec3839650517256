// One zlib stream, compressed in fixed-size chunks on all cores.
//
// The uncompressed stream is cut into chunks of kChunkBytes (the last one
// shorter). Each chunk is deflated on its own, without the chunks before it,
// and every chunk but the last ends on a byte boundary with an empty stored
// block, as a sync flush leaves it; only the last chunk's last block is
// final. Joined behind one zlib header and followed by the checksum of the
// whole stream (the chunks' adler32 combined in order), they form one zlib
// stream that any inflater reads. The chunk size never depends on the number
// of threads, so the bytes are the same on every number of threads.
#pragma once

#include <cstdint>
#include <cstdio>

namespace chunked_zlib {

constexpr int64_t kChunkBytes = int64_t{1} << 18;

// The uncompressed stream, produced piece by piece so that it never needs to
// be held whole. `fill` may be called from several threads at once.
class StreamSource {
 public:
  virtual ~StreamSource() = default;
  // Bytes [offset, offset + count) of the stream into `out`.
  virtual void fill(int64_t offset, int64_t count, unsigned char* out) const = 0;
};

enum class ZlibWrite { kWritten, kNoMemory, kWriteFailed };

// Writes the zlib stream of the `length` bytes of `source` at the stream's
// position, in order, and gives the bytes written. Threads: as many as
// OpenMP allows and the chunks and the address space can use.
ZlibWrite write_chunked_zlib(std::FILE* stream, const StreamSource& source, int64_t length, int64_t& written);

// The same stream written in steps, for a source that can give only some of
// its bytes at a time: begin(), then the chunks (kChunkBytes of the stream
// each) in order, a range at a time, each range from a source that holds
// its bytes, then finish(). The bytes are those of write_chunked_zlib.
class ChunkedZlibWriter {
 public:
  ChunkedZlibWriter(std::FILE* stream, int64_t length);
  ZlibWrite begin();
  // Chunks [first_chunk, end_chunk), which follow those written before.
  ZlibWrite write_chunks(const StreamSource& source, int64_t first_chunk, int64_t end_chunk);
  ZlibWrite finish();
  int64_t chunks() const { return chunks_; }
  // The stream's bytes written so far.
  int64_t written() const { return written_; }

 private:
  std::FILE* stream_;
  int64_t length_;
  int64_t chunks_;
  unsigned long adler_;
  int64_t written_ = 0;
};

}  // namespace chunked_zlib
