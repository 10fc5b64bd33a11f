// The decoder on arbitrary streams, with an output capacity taken from the first two bytes: it
// must stay inside both buffers, and a stream it accepts must decode the same again into a block
// of exactly the produced size. The streaming decoder, told to expect exactly the capacity and
// handed the input in pieces whose sizes the third byte sets, must give the one-shot decoder's
// verdict and bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "package/decompress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint32_t capacity = (static_cast<uint32_t>(data[0]) << 8 | data[1]) * 4;
  data += 2;
  size -= 2;
  uint8_t* out = static_cast<uint8_t*>(malloc(capacity + 1));
  uint32_t produced = 0, consumed = 0;
  const DecodeStatus status =
      DecodeStream(out, capacity, data, static_cast<uint32_t>(size), &produced, &consumed);
  if (produced > capacity || consumed > size) abort();
  if (status == DecodeOk) {
    uint8_t* again = static_cast<uint8_t*>(malloc(produced + 1));
    if (!DecompressBlock(again, produced, data, consumed, nullptr)) abort();
    if (memcmp(again, out, produced) != 0) abort();
    free(again);
  }
  if (size < 1) {
    free(out);
    return 0;
  }
  const uint32_t step = 1 + data[0] * 61u;  // input handed over per call: 1 byte to 15 KiB
  data += 1;
  size -= 1;
  uint8_t* exact = static_cast<uint8_t*>(malloc(capacity + 1));
  DecodeStatus expected = DecodeOk;
  const int whole = DecompressBlock(exact, capacity, data, static_cast<uint32_t>(size), &expected);
  StreamDecoder* decoder = static_cast<StreamDecoder*>(malloc(sizeof(StreamDecoder)));
  StreamDecoderStart(decoder, capacity);
  size_t at = 0, avail = 0, made = 0;
  DecodeStatus streamed = DecodeMore;
  while (streamed == DecodeMore) {
    avail = avail + step < size - at ? avail + step : size - at;
    // Each call sees a copy of exactly what it is handed, so a read past it is caught.
    uint8_t* in = static_cast<uint8_t*>(malloc(avail + 1));
    memcpy(in, data + at, avail);
    uint32_t used = 0, count = 0;
    const uint8_t* piece = nullptr;
    streamed = StreamDecoderRun(decoder, in, static_cast<uint32_t>(avail),
                                at + avail == size ? 1 : 0, &used, &piece, &count);
    free(in);
    if (used > avail || made + count > capacity) abort();
    if (memcmp(piece, exact + made, count) != 0 && whole) abort();
    made += count;
    at += used;
    avail -= used;
  }
  if (streamed != expected || (whole && made != capacity)) abort();
  free(decoder);
  free(exact);
  free(out);
  return 0;
}
