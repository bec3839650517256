// A zlib stream of independent pieces, inflated on several threads.
//
// write_chunked_zlib (chunked_zlib.h) deflates every chunk without the ones
// before it and ends each but the last with an empty stored block on a byte
// boundary, whose four bytes 00 00 FF FF mark where the next piece starts.
// Such a stream can be inflated a piece at a time, all pieces at once. Other
// streams (one deflate stream from end to end, or pieces that refer back into
// the ones before them) are recognised as they are inflated and refused, and
// the caller inflates them as one stream.
#pragma once

#include <cstdint>
#include <functional>

namespace chunked_zlib {

// Inflates the zlib stream `stream` of `stream_bytes` bytes into exactly
// `out_bytes` bytes at `out` on up to `threads` threads, its checksum
// checked. True only when the stream is made of pieces as above, every
// piece but the last inflating to the same size, and the whole inflates
// without fault to exactly `out_bytes` and ends where the stream does:
// `out` then holds the very bytes that inflating it as one stream gives.
// False otherwise, `out` left in no particular state; a stream with fewer
// than `min_pieces` pieces, or whose first piece does not end within
// kPiecesProbeBytes, is refused at once.
bool inflate_pieces_at_once(const unsigned char* stream, int64_t stream_bytes, unsigned char* out, int64_t out_bytes,
                            int threads, int64_t min_pieces = 4);

// inflate_pieces_at_once without a block of the whole output: the pieces are
// inflated a window of about `window_bytes` at a time (whole pieces, on up
// to `threads` threads), and `consume(window, first, bytes)` is given each
// window in order, `first` its offset in the output; a false return stops
// the inflation. The checksum is checked after the last window, so that a
// false result may follow windows already consumed: the consumer's work is
// then to be discarded.
bool inflate_pieces_in_windows(const unsigned char* stream, int64_t stream_bytes, int64_t out_bytes, int threads,
                               int64_t window_bytes,
                               const std::function<bool(const unsigned char*, int64_t, int64_t)>& consume,
                               int64_t min_pieces = 4);

// Bytes of a stream's beginning that tell whether it may be made of pieces:
// the first piece of a stream that write_chunked_zlib wrote ends within them.
constexpr int64_t kPiecesProbeBytes = int64_t{1} << 19;

// Whether the beginning of a zlib stream (`bytes` of it, kPiecesProbeBytes at
// most are looked at) looks like the beginning of a stream of pieces: a plain
// zlib header and the end of a first piece. Only a hint, for choosing how to
// read a file: inflate_pieces_at_once alone tells.
bool begins_like_pieces(const unsigned char* stream, int64_t bytes);

}  // namespace chunked_zlib
