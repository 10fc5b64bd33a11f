/*
 * Tests an LZ-style block encoder by round-tripping varied inputs through `DecodeStream` at the
 * three encode levels. They also check that output is deterministic and within size bounds, and
 * that the maximum level matches an exhaustive cheapest-parse search. The streaming API is fed by
 * the `Pipe` source/sink callbacks and must produce the same bytes as `EncodeBlock` for any thread
 * count, and it must stop cleanly when a read or write fails. Progress reports, unknown levels and
 * a full package of encoded members read back through the directory loader are covered too.
 */
#include "package/encoder.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "package/decompress.h"
#include "package/member.h"
#include "package/package.h"
#include "package/writer.h"
#include "platform/platform.h"
#include "tests/test_support.h"

namespace {

// The three levels every test loops over, ordered fastest to maximum; `HigherLevelsAreNoLarger`
// relies on index 2 being the maximum.
const int kLevels[] = {EncodeFast, EncodeDefault, EncodeMax};

// Deterministic noise: the low byte of each `mt19937` draw, so a given seed always yields the same
// incompressible bytes.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Sixteen words drawn with a fixed seed, so short repeats at short distances are common.
std::vector<uint8_t> Text(size_t n) {
  static const char* const kWords[] = {
      "the ",  "update ", "writes ", "each ", "member ", "into ", "folder ", "game ",
      "data ", "when ",   "newer ",  "disc ", "copy ",   "of ",   "a ",      "file\r\n"};
  std::mt19937 rng(99);
  std::string s;
  while (s.size() < n) s += kWords[rng() % 16];
  // Cuts the last word so the result is exactly n bytes.
  s.resize(n);
  return Bytes(s);
}

// Records of small integers that drift, as game tables hold.
std::vector<uint8_t> Records(size_t n) {
  std::mt19937 rng(5);
  std::vector<uint8_t> v;
  uint32_t id = 1000;
  while (v.size() < n) {
    // Each record is 16 bytes: an id that rises by one, a value 0..7, a value 100..115 and a zero,
    // each stored little-endian in four bytes.
    const uint32_t fields[4] = {id++, static_cast<uint32_t>(rng() % 8),
                                static_cast<uint32_t>(100 + rng() % 16), 0};
    for (uint32_t f : fields) {
      for (int k = 0; k < 4; k++) v.push_back(static_cast<uint8_t>(f >> (8 * k)));
    }
  }
  v.resize(n);
  return v;
}

// `a` is taken by value, so the caller's vector is left unchanged.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<uint8_t> Repeat(const std::vector<uint8_t>& unit, int times) {
  std::vector<uint8_t> v;
  for (int i = 0; i < times; i++) v.insert(v.end(), unit.begin(), unit.end());
  return v;
}

struct Case {
  const char* what;
  std::vector<uint8_t> data;
};

// Sizes sit on the format's limits as `CheapestParse` models them: copies reach at most 8192 bytes
// back and run at most 282 bytes.
std::vector<Case> Inputs() {
  // Doubling `window` puts every second-half byte exactly 8192 back. Doubling `beyond` puts it
  // 8193 back, one byte out of reach.
  const std::vector<uint8_t> window = Random(8192, 1);
  const std::vector<uint8_t> beyond = Random(8193, 2);
  return {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two equal bytes", {7, 7}},
      {"three bytes", {1, 2, 3}},
      {"run of zeros", std::vector<uint8_t>(40000, 0)},
      {"run one past the longest copy", std::vector<uint8_t>(1 + 283, 'a')},
      {"period 2", Repeat(Bytes("ab"), 5000)},
      {"period 3", Repeat(Bytes("xyz"), 5000)},
      {"period 7", Repeat(Bytes("1234567"), 3000)},
      {"text", Text(50000)},
      {"records", Records(50000)},
      {"incompressible", Random(20000, 3)},
      {"exactly the window", window},
      {"repeat at the farthest distance", Concat(window, window)},
      {"repeat one byte beyond reach", Concat(beyond, beyond)},
      {"repeats longer than the longest copy", Repeat(Random(1000, 4), 6)},
      {"text then repeat from far back", Concat(Concat(Text(3000), Random(8000, 6)), Text(3000))},
      {"window edges", Concat(Random(8191, 7), Random(8193, 8))},
  };
}

// Decodes into blocks of exactly the right sizes, so that the sanitizers see any stray access.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& stream, size_t size, uint32_t* consumed) {
  std::unique_ptr<uint8_t[]> in(new uint8_t[stream.size()]);  // a stream is never empty
  std::copy(stream.begin(), stream.end(), in.get());
  // An empty input still gets a one-byte block so `out` is a real allocation. `DecodeStream` is
  // told the true size, 0.
  std::unique_ptr<uint8_t[]> out(new uint8_t[size + (size == 0 ? 1 : 0)]);
  uint32_t produced = 0;
  const DecodeStatus status =
      DecodeStream(out.get(), static_cast<uint32_t>(size), in.get(),
                   static_cast<uint32_t>(stream.size()), &produced, consumed);
  EXPECT_EQ(status, DecodeOk) << DecodeStatusText(status);
  // Only the produced bytes are returned, so a short decode shows up as a mismatch against the
  // input.
  return std::vector<uint8_t>(out.get(), out.get() + produced);
}

// For each input and level: encoding succeeds (returns 1), decodes back exactly, the decoder
// consumes the whole stream, and the size stays within `MaxEncodedSize`.
TEST(Encoder, RoundTripsAtEveryLevel) {
  for (const Case& c : Inputs()) {
    for (int level : kLevels) {
      std::vector<uint8_t> stream;
      ASSERT_EQ(EncodeBlock(c.data.data(), static_cast<uint32_t>(c.data.size()), level, &stream),
                1);
      uint32_t consumed = 0;
      EXPECT_EQ(Decode(stream, c.data.size(), &consumed), c.data) << c.what << " level " << level;
      EXPECT_EQ(consumed, stream.size()) << c.what << ": the end marker ends the stream";
      EXPECT_LE(stream.size(), MaxEncodedSize(static_cast<uint32_t>(c.data.size()))) << c.what;
    }
  }
}

TEST(Encoder, SameInputAndLevelGiveTheSameStream) {
  const std::vector<uint8_t> data = Concat(Text(20000), Records(20000));
  for (int level : kLevels) {
    std::vector<uint8_t> a, b;
    EncodeBlock(data.data(), static_cast<uint32_t>(data.size()), level, &a);
    b.assign(3, 0xCC);  // the previous content of the output does not matter
    // `b` ends up equal to `a`, so `EncodeBlock` replaces the output rather than appending to it.
    EncodeBlock(data.data(), static_cast<uint32_t>(data.size()), level, &b);
    EXPECT_EQ(a, b) << level;
  }
}

TEST(Encoder, FindsTheMatchesTheFormatAllows) {
  struct Expect {
    const char* what;
    std::vector<uint8_t> data;
    size_t most;  // bytes no level's stream may exceed
  };
  // Worked bounds: the first window costs 8192 * 9 / 8 = 9216 bytes, so 9416 leaves almost nothing
  // for the second copy. For zeros, 100000 / 282 = 354 copies at 25 bits is about 1106 bytes, plus
  // 64 bytes of slack.
  const std::vector<uint8_t> window = Random(8192, 11);
  const std::vector<uint8_t> beyond = Random(8193, 12);
  // Random bytes cost 9 bits each as literals; a second copy at distance 8192 costs 25 bits per
  // 282 bytes, one at 8193 cannot be reached and costs the literals again.
  const std::vector<Expect> cases = {
      {"repeat at distance 8192", Concat(window, window), 8192 * 9 / 8 + 200},
      {"zeros", std::vector<uint8_t>(100000, 0), 100000 / 282 * 25 / 8 + 64},
  };
  for (const Expect& c : cases) {
    for (int level : kLevels) {
      std::vector<uint8_t> stream;
      EncodeBlock(c.data.data(), static_cast<uint32_t>(c.data.size()), level, &stream);
      EXPECT_LE(stream.size(), c.most) << c.what << " level " << level;
    }
  }
  std::vector<uint8_t> far = Concat(beyond, beyond);
  std::vector<uint8_t> stream;
  EncodeBlock(far.data(), static_cast<uint32_t>(far.size()), EncodeMax, &stream);
  // With no copy in reach, every byte is a 9-bit literal, so the 16386-byte input cannot shrink.
  EXPECT_GE(stream.size(), far.size()) << "no copy may reach 8193 bytes back";
}

TEST(Encoder, HigherLevelsAreNoLarger) {
  // The maximum level's parse is the cheapest for the bits it counts; flag-word rounding can
  // cost it at most the last word.
  for (const Case& c : Inputs()) {
    size_t sizes[3];
    for (int i = 0; i < 3; i++) {
      std::vector<uint8_t> stream;
      EncodeBlock(c.data.data(), static_cast<uint32_t>(c.data.size()), kLevels[i], &stream);
      sizes[i] = stream.size();
    }
    // The slack of 4 bytes is one 32-bit flag word.
    EXPECT_LE(sizes[2], sizes[0] + 4) << c.what;
    EXPECT_LE(sizes[2], sizes[1] + 4) << c.what;
  }
}

// The bits a stream spends: code bits plus 8 per field byte, counted by walking its tokens the
// way the decoder reads them, up to and including the end marker.
uint64_t StreamBits(const std::vector<uint8_t>& s) {
  // Code bits come MSB first from 32-bit little-endian words. A new word is read from the current
  // position only when the last one is used up, so flag words and field bytes interleave in the
  // stream.
  size_t ip = 0;
  uint32_t word = 0, left = 0;
  uint64_t bits = 0;
  auto bit = [&]() -> uint32_t {
    if (left == 0) {
      word =
          s[ip] | (s[ip + 1] << 8) | (s[ip + 2] << 16) | (static_cast<uint32_t>(s[ip + 3]) << 24);
      ip += 4;
      left = 32;
    }
    left--;
    bits++;
    return (word >> left) & 1;
  };
  auto bitsOf = [&](int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) v = (v << 1) | bit();
    return v;
  };
  auto byte = [&]() -> uint32_t {
    bits += 8;
    return s[ip++];
  };
  for (;;) {
    // A 1 bit means a literal: one code bit plus one byte.
    if (bit()) {
      byte();
    } else if (bit()) {
      // Prefix 01 means a short copy: a width bit and a byte, plus 3 more bits when wide. A wide
      // token with all 3 bits set and byte 255 is the end marker, 6 code bits and a byte in all.
      const uint32_t wide = bit();
      const uint32_t b = byte();
      // `&&` short-circuits, so the 3 extra bits are read only for wide tokens, as the decoder
      // reads them.
      if (wide && bitsOf(3) == 7 && b == 255) return bits;
    } else {
      // Prefix 00 means a long copy. Up to four 0 bits, ended by a 1 unless all four are 0, choose
      // 1, 1, 2, 3 or 4 extra distance bits after the byte. With the prefix this gives the 4, 5,
      // 7, 9 and 10 code bits that `CheapestParse` charges.
      int prefix = 0;
      while (prefix < 4 && !bit()) prefix++;
      const int extra[] = {1, 1, 2, 3, 4};
      byte();
      bitsOf(extra[prefix]);
      // The length row works the same way: up to five 0 bits, then 0, 0, 1, 2 or 4 extra bits.
      // This gives 1, 2, 4, 6 and 9 code bits for lengths 3, 4, 5-6, 7-10 and 11-26.
      int row = 0;
      while (row < 5 && !bit()) row++;
      const int lengthExtra[] = {0, 0, 1, 2, 4, 0};
      bitsOf(lengthExtra[row]);
      // Row 5 has five 0 bits and no extra bits, then a second field byte for lengths 27 and up.
      // That makes 5 code bits and 16 field bits.
      if (row == 5) byte();
    }
  }
}

// The cheapest parses, by trying every copy the format allows: the fewest bits (code bits plus 8
// per field byte, the end marker included), and the fewest bytes, where the code bits fill whole
// flag words, so that the padding of the last word counts too. States carry the code bits modulo
// 32; for a given length the nearest copy is the cheapest, in code bits as in all bits.
struct Cheapest {
  uint64_t bits;
  uint64_t bytes;
};

// Dynamic programming over (position, code bits mod 32): each state holds the fewest total bits to
// reach it. The residue is kept so the final flag word's padding can be priced exactly.
Cheapest CheapestParse(const std::vector<uint8_t>& data) {
  const size_t n = data.size();
  const uint64_t kInf = ~0ull;
  std::vector<uint64_t> cost((n + 1) * 32, kInf);  // [position][code bits modulo 32]
  // Start at position 0 with nothing spent and residue 0.
  cost[0] = 0;
  auto relax = [&](size_t pos, uint64_t residue, uint64_t value) {
    uint64_t& c = cost[pos * 32 + (residue & 31)];
    c = std::min(c, value);
  };
  for (size_t i = 0; i < n; i++) {
    // For each length the cheapest copy: {all bits, code bits}.
    std::vector<std::pair<uint64_t, uint64_t>> copy(283, {kInf, 0});
    // Distances run from 1 up to the position or 8192, whichever is smaller, nearest first.
    for (size_t d = 1; d <= std::min<size_t>(i, 8192); d++) {
      size_t longest = 0;
      // `i + longest - d` may reach past `i`, so self-overlapping copies are counted; a run of
      // zeros matches at d = 1.
      while (longest < 282 && i + longest < n && data[i + longest] == data[i + longest - d]) {
        longest++;
      }
      // Every length up to the longest match is offered, since a shorter copy can be cheaper or
      // leave a better next token.
      for (size_t l = 2; l <= longest; l++) {
        uint64_t code, field;
        if (l == 2) {
          // Two-byte copies exist only for distances up to 2303.
          if (d > 2303) continue;
          code = d <= 256 ? 3 : 6;
          field = 8;
        } else {
          const uint64_t distanceCode = d <= 512    ? 4
                                        : d <= 1024 ? 5
                                        : d <= 2048 ? 7
                                        : d <= 4096 ? 9
                                                    : 10;
          const uint64_t lengthCode = l == 3    ? 1
                                      : l == 4  ? 2
                                      : l <= 6  ? 4
                                      : l <= 10 ? 6
                                      : l <= 26 ? 9
                                                : 5;
          code = distanceCode + lengthCode;
          field = l >= 27 ? 16 : 8;
        }
        // Strict `<` with distances ascending keeps the nearest copy among equal costs.
        if (code + field < copy[l].first) copy[l] = {code + field, code};
      }
    }
    for (uint64_t r = 0; r < 32; r++) {
      const uint64_t here = cost[i * 32 + r];
      if (here == kInf) continue;
      // A literal costs 9 bits, one of them a code bit.
      relax(i + 1, r + 1, here + 9);
      for (size_t l = 2; l <= 282; l++) {
        // A copy advances the residue by its code bits only; its field bytes do not touch flag
        // words.
        if (copy[l].first != kInf) relax(i + l, r + copy[l].second, here + copy[l].first);
      }
    }
  }
  Cheapest best{kInf, kInf};
  for (uint64_t r = 0; r < 32; r++) {
    const uint64_t c = cost[n * 32 + r];
    if (c == kInf) continue;
    // The end marker adds 6 code bits and one byte.
    best.bits = std::min(best.bits, c + 14);  // and the end marker: 6 code bits and a byte
    // The end marker leaves r + 6 code bits in the last word, and the rest of that word is
    // padding. For example r = 28 gives 34 & 31 = 2, so 30 bits of padding; r = 26 fills the word
    // exactly and gives 0.
    const uint64_t padding = (32 - ((r + 6) & 31)) & 31;
    // With the padding, code bits fill whole words and fields are whole bytes, so the sum divides
    // by 8.
    best.bytes = std::min(best.bytes, (c + 14 + padding) / 8);
  }
  return best;
}

// A 24-bit image's pixels, `width` wide: a gradient, a flat box and a diagonal line, so that most
// of a row repeats the row above, some of it two rows above, and every row starts with a change.
std::vector<uint8_t> Pixels(int width, int height) {
  std::vector<uint8_t> v;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      uint8_t b = static_cast<uint8_t>(x), g = static_cast<uint8_t>(y / 2), r = 90;
      // A flat box in the middle columns, leaving the first and last rows untouched.
      if (x >= width / 3 && x < width / 2 && y >= 1 && y < height - 1) b = g = r = 240;
      // The left column and the diagonal take the row number, so each row starts differently from
      // the one above.
      if (x == 2 * y || x == 0) b = g = r = static_cast<uint8_t>(y);
      v.push_back(b);
      v.push_back(g);
      v.push_back(r);
    }
  }
  return v;
}

// Text made of copies of random lengths up to 400 (past the longest copy) from random distances
// up to 8192, with a few literals between them: long matches start inside other long matches.
std::vector<uint8_t> OverlappingCopies(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  // A 600-byte random seed region gives the first copies something to copy from.
  std::vector<uint8_t> v = Random(600, seed + 1);
  while (v.size() < n) {
    // The distance never exceeds the bytes written so far or 8192, so every copy is reachable.
    const size_t distance = 1 + rng() % std::min<size_t>(v.size(), 8192);
    const size_t length = 2 + rng() % 400;
    // Copying one byte at a time lets a length exceed its distance, making overlapping runs.
    for (size_t k = 0; k < length; k++) v.push_back(v[v.size() - distance]);
    for (uint32_t k = rng() % 3; k > 0; k--) v.push_back(static_cast<uint8_t>(rng()));
  }
  v.resize(n);
  return v;
}

TEST(Encoder, MaximumLevelSpendsTheFewestBits) {
  const std::vector<Case> cases = {
      {"text", Text(2500)},
      {"records", Records(2500)},
      {"text with far repeats", Concat(Concat(Text(700), Random(1500, 21)), Text(900))},
      {"short repeats in noise",
       [] {
         std::vector<uint8_t> v = Random(3000, 22);
         // From offset 400, every 97 bytes, a 3-byte piece copied from 300 bytes back.
         for (size_t i = 400; i + 3 < v.size(); i += 97)
           std::copy(v.begin() + i - 300, v.begin() + i - 297, v.begin() + i);
         return v;
       }()},
      {"copies at every bucket's edges",
       [] {
         // Noise, then pieces taken from the distances where the codes change, at lengths
         // where they change, each followed by a little noise.
         std::vector<uint8_t> v = Random(8200, 23);
         std::mt19937 rng(24);
         // Each side of every distance boundary in the codes, including the unreachable 8193.
         const uint32_t distances[] = {1,    2,    256,  257,  512,  513,  1024, 1025,
                                       2048, 2049, 2303, 2304, 4096, 4097, 8192, 8193};
         const uint32_t lengths[] = {2, 3, 4, 5, 6, 7, 10, 11, 26, 27, 40};
         for (uint32_t d : distances) {
           for (uint32_t l : lengths) {
             for (uint32_t k = 0; k < l; k++) v.push_back(v[v.size() - d]);
             for (int k = 0; k < 3; k++) v.push_back(static_cast<uint8_t>(rng()));
           }
         }
         return v;
       }()},
      {"repeats from 2 to 8 KiB back, changed a little",
       [] {
         std::vector<uint8_t> v = Random(8192, 25);
         std::mt19937 rng(26);
         for (uint32_t d : {2048u, 3000u, 4100u, 5555u, 8000u, 8192u}) {
           for (uint32_t k = 0; k < 1500; k++) {
             // About one byte in 64 is replaced, breaking long matches into shorter ones.
             v.push_back(rng() % 64 == 0 ? static_cast<uint8_t>(rng()) : v[v.size() - d]);
           }
         }
         return v;
       }()},
      {"image rows of 2460 bytes", Pixels(820, 7)},
      {"image rows of 7413 bytes", Pixels(2471, 3)},
      {"long copies starting inside long copies", OverlappingCopies(12000, 27)},
      {"runs longer than the longest copy",
       Concat(Concat(std::vector<uint8_t>(700, 'a'), Text(300)), std::vector<uint8_t>(1000, 'a'))},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream;
    EncodeBlock(c.data.data(), static_cast<uint32_t>(c.data.size()), EncodeMax, &stream);
    const Cheapest cheapest = CheapestParse(c.data);
    // The maximum level must reach the exact byte count of the exhaustive search, padding
    // included.
    EXPECT_EQ(stream.size(), cheapest.bytes) << c.what;
    // Bits spent for the padding's sake stay below one flag word.
    EXPECT_LT(StreamBits(stream), cheapest.bits + 32) << c.what;
  }
}

// A source that hands out `data` and fails on its call number `failAt` (counting from 1; 0 never),
// and a sink that keeps what it is given and fails once it would hold more than `room` bytes.
struct Pipe {
  const std::vector<uint8_t>* data = nullptr;
  // The number of bytes handed out so far, which is where the next read starts.
  size_t read = 0;
  // Source calls made, including the failing one.
  uint32_t reads = 0;
  uint32_t failAt = 0;
  // The largest count any single read asked for.
  uint32_t largestRead = 0;
  std::vector<uint8_t> stream;
  // The default means the sink never fails.
  size_t room = ~static_cast<size_t>(0);
  // Counts sink calls made after the sink has already refused one.
  uint32_t writesAfterFailure = 0;
  bool sinkFailed = false;

  EncodeSource Source() {
    return {[](void* context, uint8_t* buffer, uint32_t count) {
              Pipe* p = static_cast<Pipe*>(context);
              p->largestRead = std::max(p->largestRead, count);
              // `reads` is raised before the check, so the failing call is counted. A read past
              // the end of `data` also fails.
              if (++p->reads == p->failAt || p->read + count > p->data->size()) return false;
              memcpy(buffer, p->data->data() + p->read, count);
              p->read += count;
              return true;
            },
            this};
  }
  EncodeSink Sink() {
    return {[](void* context, const uint8_t* bytes, uint32_t count) {
              Pipe* p = static_cast<Pipe*>(context);
              if (p->sinkFailed) p->writesAfterFailure++;
              // A write that would exceed `room` is refused whole, none of it is kept, and
              // `sinkFailed` stays set for later calls.
              if (p->stream.size() + count > p->room) {
                p->sinkFailed = true;
                return false;
              }
              p->stream.insert(p->stream.end(), bytes, bytes + count);
              return true;
            },
            this};
  }
};

EncodeStreamResult Stream(Pipe* pipe, int level, uint32_t threads, uint64_t* streamSize,
                          const EncodeProgress* progress = nullptr) {
  // The whole of `pipe->data` is declared as the input size.
  return EncodeStream(pipe->Source(), static_cast<uint32_t>(pipe->data->size()), level, threads,
                      pipe->Sink(), streamSize, progress);
}

// Text with repeats that reach back across the cuts between blocks.
std::vector<uint8_t> AcrossBlocks(size_t n) {
  std::vector<uint8_t> v = Concat(Text(n / 2), Records(n - n / 2));
  // At each block cut, 300 bytes from 5000 bytes back are copied to start 100 bytes before the
  // cut. 200 of them fall after the cut, repeating data 4900 bytes back in the previous block.
  for (size_t cut = kEncodeBlockSize; cut + 300 < n; cut += kEncodeBlockSize) {
    std::copy(v.begin() + cut - 5000, v.begin() + cut - 4700, v.begin() + cut - 100);
  }
  return v;
}

TEST(EncodeStream, GivesEncodeBlocksBytesForAnyThreadCount) {
  const uint32_t b = kEncodeBlockSize;
  struct Size {
    const char* what;
    uint32_t size;
    bool everyLevel;  // the maximum level takes a while: only some sizes there
  };
  const Size sizes[] = {{"empty", 0, true},
                        {"one byte", 1, true},
                        {"one byte short of a block", b - 1, false},
                        {"a block", b, true},
                        {"a block and a byte", b + 1, false},
                        {"several blocks", 2 * b + 12345, true}};
  const std::vector<uint8_t> all = AcrossBlocks(2 * b + 12345);
  for (const Size& size : sizes) {
    const std::vector<uint8_t> data(all.begin(), all.begin() + size.size);
    for (int level : kLevels) {
      if (level == EncodeMax && !size.everyLevel) continue;
      std::vector<uint8_t> block;
      ASSERT_EQ(EncodeBlock(data.data(), size.size, level, &block), 1);
      ASSERT_LE(block.size(), MaxEncodedSize(size.size));
      for (uint32_t threads = 1; threads <= 4; threads++) {
        Pipe pipe;
        pipe.data = &data;
        uint64_t streamSize = 0;
        // For every thread count, the streamed bytes must equal the single-call `EncodeBlock`
        // stream, and the reported size must match what the sink got.
        EXPECT_EQ(Stream(&pipe, level, threads, &streamSize), EncodeStreamDone);
        EXPECT_EQ(pipe.stream, block) << size.what << " level " << level << " threads " << threads;
        EXPECT_EQ(streamSize, pipe.stream.size()) << size.what;
        // The source is never asked for more than one block per call.
        EXPECT_LE(pipe.largestRead, b) << size.what;
      }
      std::vector<uint8_t> threaded;
      // `EncodeBlock` given 4 threads must also match its one-thread output.
      EncodeBlock(data.data(), size.size, level, &threaded, nullptr, 4);
      EXPECT_EQ(threaded, block) << size.what << " level " << level;
      uint32_t consumed = 0;
      EXPECT_EQ(Decode(block, size.size, &consumed), data) << size.what << " level " << level;
      EXPECT_EQ(consumed, block.size()) << size.what;
    }
  }
}

TEST(EncodeStream, ThreadCountOfZeroCountsAsOne) {
  const std::vector<uint8_t> data = AcrossBlocks(kEncodeBlockSize + 5000);
  Pipe one, zero;
  one.data = zero.data = &data;
  uint64_t ignored;
  EXPECT_EQ(Stream(&one, EncodeFast, 1, &ignored), EncodeStreamDone);
  EXPECT_EQ(Stream(&zero, EncodeFast, 0, &ignored), EncodeStreamDone);
  EXPECT_EQ(zero.stream, one.stream);
}

TEST(EncodeStream, FailuresEndItWithTheirResult) {
  const std::vector<uint8_t> data = AcrossBlocks(4 * kEncodeBlockSize + 77);
  Pipe whole;
  whole.data = &data;
  uint64_t wholeSize = 0;
  // The reference stream; its size sets the room that lets every byte through but the last.
  ASSERT_EQ(Stream(&whole, EncodeFast, 2, &wholeSize), EncodeStreamDone);
  const size_t kAny = ~static_cast<size_t>(0);
  struct Row {
    const char* what;
    uint32_t failAt;  // the source's call that fails, 0: none
    size_t room;      // bytes the sink takes
    EncodeStreamResult expected;
  };
  const Row rows[] = {
      {"first read", 1, kAny, EncodeStreamReadFailed},
      {"third read", 3, kAny, EncodeStreamReadFailed},
      {"last read", 5, kAny, EncodeStreamReadFailed},
      {"first write", 0, 0, EncodeStreamWriteFailed},
      {"a write in the second block", 0, 300000, EncodeStreamWriteFailed},
      {"the end marker's write", 0, wholeSize - 1, EncodeStreamWriteFailed},
  };
  for (const Row& row : rows) {
    for (uint32_t threads : {1u, 3u}) {
      Pipe pipe;
      pipe.data = &data;
      pipe.failAt = row.failAt;
      pipe.room = row.room;
      uint64_t streamSize = 0;
      EXPECT_EQ(Stream(&pipe, EncodeFast, threads, &streamSize), row.expected)
          << row.what << " threads " << threads;
      if (row.failAt != 0) {
        // The encoder stops reading at the failing call.
        EXPECT_EQ(pipe.reads, row.failAt) << row.what << ": no read after the failed one";
      }
      EXPECT_EQ(pipe.writesAfterFailure, 0u) << row.what << ": no write after the failed one";
      // What was handed over before the failure is the start of the whole stream.
      ASSERT_LE(pipe.stream.size(), whole.stream.size()) << row.what;
      // Whatever reached the sink before a failure must be a prefix of the full stream.
      EXPECT_TRUE(std::equal(pipe.stream.begin(), pipe.stream.end(), whole.stream.begin()))
          << row.what;
    }
  }
}

TEST(EncodeStream, BadLevelReadsNothing) {
  const std::vector<uint8_t> data = Text(1000);
  for (int level : {0, 4, -1}) {
    Pipe pipe;
    pipe.data = &data;
    uint64_t streamSize = 99;
    EXPECT_EQ(Stream(&pipe, level, 2, &streamSize), EncodeStreamBadLevel) << level;
    // A bad level is refused before any read or write.
    EXPECT_EQ(pipe.reads, 0u) << level;
    EXPECT_TRUE(pipe.stream.empty()) << level;
  }
}

TEST(EncodeStream, ProgressRisesToTheInputSizeOnEveryThreadCount) {
  const std::vector<uint8_t> data = Records(3 * kEncodeBlockSize + 999);
  for (uint32_t threads : {1u, 2u, 4u}) {
    std::vector<uint32_t> seen;
    // The lambda captures nothing, so it converts to the callback's function pointer; `seen`
    // travels as the context.
    EncodeProgress progress{[](void* context, uint32_t done) {
                              static_cast<std::vector<uint32_t>*>(context)->push_back(done);
                            },
                            &seen};
    Pipe pipe;
    pipe.data = &data;
    uint64_t streamSize = 0;
    ASSERT_EQ(Stream(&pipe, EncodeDefault, threads, &streamSize, &progress), EncodeStreamDone);
    // The input spans four blocks, and at least four reports are required.
    ASSERT_GE(seen.size(), 4u) << threads;
    // Reports never go down and end at exactly the input size.
    for (size_t i = 1; i < seen.size(); i++) EXPECT_LE(seen[i - 1], seen[i]) << threads;
    EXPECT_EQ(seen.back(), data.size()) << threads;
    uint32_t consumed = 0;
    EXPECT_EQ(Decode(pipe.stream, data.size(), &consumed), data) << threads;
  }
}

TEST(Encoder, UnknownLevelIsRefused) {
  std::vector<uint8_t> stream = {1, 2, 3};
  const uint8_t data[] = {1, 2, 3, 4};
  // A refused level returns 0 and leaves the output empty, even though it held three bytes before.
  EXPECT_EQ(EncodeBlock(data, sizeof data, 0, &stream), 0);
  EXPECT_TRUE(stream.empty());
  EXPECT_EQ(EncodeBlock(data, sizeof data, 4, &stream), 0);
}

TEST(Encoder, ProgressRisesToTheInputSize) {
  // 5 << 18 = 1310720 bytes, large enough for more than one progress report.
  const std::vector<uint8_t> data = Records(5u << 18);
  for (int level : kLevels) {
    std::vector<uint32_t> seen;
    EncodeProgress progress{[](void* context, uint32_t done) {
                              static_cast<std::vector<uint32_t>*>(context)->push_back(done);
                            },
                            &seen};
    std::vector<uint8_t> stream;
    EncodeBlock(data.data(), static_cast<uint32_t>(data.size()), level, &stream, &progress);
    ASSERT_GE(seen.size(), 2u) << level;
    for (size_t i = 1; i < seen.size(); i++) EXPECT_LE(seen[i - 1], seen[i]) << level;
    EXPECT_EQ(seen.back(), data.size()) << level;
  }
}

TEST(Encoder, PackageOfEncodedMembersReadsBack) {
  const std::vector<uint8_t> script = Bytes("[SETUP]\r\nCompanyName=Works\r\n[UPDATE]\r\n");
  const std::vector<uint8_t> table = Records(30000);
  std::vector<PackageMemberInput> members;
  // Each member is encoded at the default level. The directory built from them is encoded
  // separately at the maximum level.
  for (const auto& named :
       {std::make_pair("UPDATE.INI", &script), std::make_pair("DATA.BIN", &table)}) {
    std::vector<uint8_t> stream;
    EncodeBlock(named.second->data(), static_cast<uint32_t>(named.second->size()), EncodeDefault,
                &stream);
    members.push_back(CompressedMember(named.first, static_cast<uint32_t>(named.second->size()),
                                       stream, 0x01D0000000000000ull));
  }
  std::vector<uint8_t> directory;
  const std::vector<uint8_t> raw = EncodeDirectory(members);
  EncodeBlock(raw.data(), static_cast<uint32_t>(raw.size()), EncodeMax, &directory);
  std::vector<uint8_t> image;
  ASSERT_TRUE(AssemblePackage(members, directory, true, &image));

  // The loaded directory is released with `PlatFree` after the entries are read.
  PackageDirectory* d = LoadPackageDirectory(image.data(), static_cast<uint32_t>(image.size()));
  ASSERT_NE(d, nullptr);
  const std::vector<uint8_t>* expected[] = {&script, &table};
  for (uint32_t i = 0; i < 2; i++) {
    // Entries must come back in the order the members were given.
    const PackageEntry& e = DirectoryEntries(d)[i];
    EXPECT_STREQ(e.name, members[i].entry.name);
    void* block = nullptr;
    MemberStatus status;
    DecodeStatus decodeStatus;
    // `MemberContent` may set `block`, which is released only after the content has been compared.
    const uint8_t* content = MemberContent(image.data(), static_cast<uint32_t>(image.size()), e,
                                           MemberOffset(d, i), &block, &status, &decodeStatus);
    ASSERT_NE(content, nullptr) << i;
    EXPECT_EQ(std::vector<uint8_t>(content, content + e.size), *expected[i]);
    PlatFree(block);
  }
  PlatFree(d);
}

}  // namespace
