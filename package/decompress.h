// The block decompressor: expands one stream of the package's LZ77 bit-stream coding.
//
// Takes the stream's bytes and length and an output block with its capacity. It never reads past
// the input, never writes past the capacity and never copies from before the start of the output;
// a stream that would is refused with the reason. It allocates nothing and keeps no state between
// calls. Distances count back from the start of this call's output only.
#ifndef PACKAGE_DECOMPRESS_H
#define PACKAGE_DECOMPRESS_H

#include <stdint.h>

enum DecodeStatus : int32_t {
  DecodeOk = 0,
  DecodeTruncated = 1,    // the input ends before the end marker
  DecodeOverrun = 2,      // the stream yields more bytes than the output can hold
  DecodeBadDistance = 3,  // a copy reaches back before the start of the output
  DecodeShort = 4,        // the stream ends before yielding the bytes the caller expects
  DecodeMore = 5,         // streaming only: the stream goes on; call again
};

// Expands the stream in `in` (`inSize` bytes) into `out` (room for `outCapacity` bytes) up to its
// end marker. On DecodeOk, `produced` holds the bytes written and `consumed` the input bytes up to
// and including the marker's last byte. On failure both tell how far decoding got; the output
// holds what was produced until then. Either output pointer may be null.
DecodeStatus DecodeStream(void* out, uint32_t outCapacity, const void* in, uint32_t inSize,
                          uint32_t* produced, uint32_t* consumed);

// Expands a stream that must yield exactly `outSize` bytes. Returns 1 when it does; otherwise 0,
// with the reason in `status` when that is not null. Bytes after the end marker are ignored.
int DecompressBlock(void* out, uint32_t outSize, const void* in, uint32_t inSize,
                    DecodeStatus* status);

// The most bytes a stream of `inSize` bytes can yield: no token yields more than 282 bytes from
// fewer than 25 bits. A caller told to expect more knows the stream is not what it claims.
inline uint64_t MaxDecodedSize(uint32_t inSize) {
  return static_cast<uint64_t>(inSize) * 91 + 282;
}

// ---- streaming ----------------------------------------------------------------------------------
// A StreamDecoder expands a stream whose yield is known (a member's size) a piece at a time, so
// that the output never has to be in memory whole: it keeps the last 8 KiB of output, as far as
// any copy reaches, in a window of its own. The same code does the work as for DecodeStream,
// with every bound and check; the caller owns the record (about 72 KiB, no other memory).
//
// StreamDecoderStart readies it for a stream that must yield exactly `expected` bytes.
// StreamDecoderRun decodes from `in` (`inSize` bytes; `inFinal` non-zero when they are all that is
// left of the stream) until the window is full, the input runs too low to be sure of the next
// token, or the stream ends. It sets `consumed` to the input bytes used (the next call takes the
// input from there on) and `out`/`outCount` to the bytes it made, valid until the next call.
// Returns DecodeMore while the stream goes on; DecodeOk once its end marker came after exactly
// `expected` bytes; else the fault, the same as DecodeStream's with DecodeShort for a stream that
// ends early. A fault or the end is final: later calls return it again and make nothing.
constexpr uint32_t kDecodeHistory = 8192;
constexpr uint32_t kDecodePiece = 65536;

struct StreamDecoder {
  uint64_t expected;  // what the stream must yield
  uint64_t base;      // output offset of window[0]
  uint32_t fill;      // bytes of the window holding output, all handed out
  uint32_t bits;      // the flag word's unused bits, left-aligned
  uint32_t count;     // how many
  DecodeStatus status;
  uint8_t window[kDecodeHistory + kDecodePiece];
};

void StreamDecoderStart(StreamDecoder* decoder, uint64_t expected);
DecodeStatus StreamDecoderRun(StreamDecoder* decoder, const void* in, uint32_t inSize,
                              int inFinal, uint32_t* consumed, const uint8_t** out,
                              uint32_t* outCount);

// A short English description of a status, for tools and logs.
const char* DecodeStatusText(DecodeStatus status);

#endif
