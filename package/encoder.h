// The block compressor: writes streams in the package's LZ77 bit-stream coding, the counterpart
// of DecodeStream (package/decompress.h).
//
// EncodeBlock takes `size` bytes at `in` and a level, and replaces `*out` with one complete
// stream: literals, short and long copies reaching back at most 8192 bytes, each flag word
// placed where the decoder fetches it, and the end marker. DecodeStream expands the stream to
// exactly the `size` input bytes. Returns 1, or 0 (with `*out` emptied) for an unknown level. The
// same input and level always give the same bytes, whatever the thread count. It never reads
// outside the input, keeps no state between calls, shows nothing, and touches no file. The stream
// is never longer than MaxEncodedSize(size), what a stream of literals alone takes: when the parse
// comes out longer (flag-word rounding can add a few bytes to a parse that saves only a few bits),
// the literal stream is returned instead.
//
// EncodeStream makes the same stream from input read in pieces and hands it on as it is made.
// Both cut the input into blocks of 1 MiB, fixed whatever the thread count: each block is parsed
// on its own (its match finder sees the 8 KiB before it, so copies reach back across the cut but
// never past the block's end), up to `threads` blocks at once, and one writer puts the blocks'
// items into one stream in order.
//
// Levels trade time for size: EncodeFast parses greedily over hash chains, EncodeDefault parses
// lazily with deeper chains, EncodeMax finds the cheapest parse of each block for the format's
// exact bit costs over the matches of a binary-tree match finder (every copy length of the
// nearest match of each distance class), and parses the stream's last 8 KiB again counting code
// bits modulo 32, so that the last flag word's padding is as small as it can be.
//
// Part of the authoring library only; the updater never links it.
#ifndef PACKAGE_ENCODER_H
#define PACKAGE_ENCODER_H

#include <stdint.h>

#include <vector>

enum EncodeLevel : int32_t {
  EncodeFast = 1,
  EncodeDefault = 2,
  EncodeMax = 3,
};

// Called now and then with the number of input bytes dealt with so far, and once at the end
// with `size`; lets a tool show progress on a large input. `context` is passed back unchanged.
struct EncodeProgress {
  void (*report)(void* context, uint32_t bytesDone);
  void* context;
};

int EncodeBlock(const void* in, uint32_t size, int level, std::vector<uint8_t>* out,
                const EncodeProgress* progress = nullptr, uint32_t threads = 1);

// The fixed length of the blocks the input is cut into (the last may be shorter).
constexpr uint32_t kEncodeBlockSize = 1u << 20;

// Reads `size` input bytes in order, `count` at a time into `buffer`; false on failure.
struct EncodeSource { bool (*read)(void* context, uint8_t* buffer, uint32_t count); void* context; };
// Takes the next `count` stream bytes; false on failure.
struct EncodeSink { bool (*write)(void* context, const uint8_t* data, uint32_t count); void* context; };
enum EncodeStreamResult : int32_t { EncodeStreamDone = 0, EncodeStreamReadFailed = 1, EncodeStreamWriteFailed = 2, EncodeStreamBadLevel = 3 };
// Encodes `size` bytes from `source` at `level`, parsing up to `threads` blocks at once, and hands the stream to `sink` as it is made. Memory is bounded by the thread count and the block size, never by `size`. On EncodeStreamDone `*streamSize` holds the stream's length; its bytes are EncodeBlock's for the same input and level, except that it never falls back to the literal stream (a caller that finds the stream no smaller than the input stores the member instead).
//
// The source is asked for at most 1 MiB at a time, and nothing more after it fails; the sink is
// given nothing more after it fails. Either failure ends the call once the blocks being parsed
// are done; `*streamSize` then holds the bytes handed to the sink before the failure. A bad level
// reads nothing. Progress is reported after each block, rising to `size`. A `threads` of 0 counts
// as 1, more than 64 as 64. Blocks in flight: 1 alone, `threads` + 1 with more threads; each
// holds its 1 MiB of input and the 8 KiB before it, its items and, at the maximum level, its
// matches: about 14 MB a block in all on executables and text.
EncodeStreamResult EncodeStream(const EncodeSource& source, uint32_t size, int level, uint32_t threads, const EncodeSink& sink, uint64_t* streamSize, const EncodeProgress* progress = nullptr);

// The bytes of a stream of `size` literals and the end marker: 9 bits per byte and 14 for the
// marker, plus the rounding of the last flag word. No stream from EncodeBlock is longer.
inline uint64_t MaxEncodedSize(uint32_t size) {
  const uint64_t codeBits = static_cast<uint64_t>(size) + 6;
  return static_cast<uint64_t>(size) + 1 + 4 * ((codeBits + 31) / 32);
}

#endif
