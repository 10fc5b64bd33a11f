// Three parsers share one stream writer and the format's bit costs. All find short copies in a
// table of the last position of every 2-byte pair. The fast and default levels find longer
// matches on hash chains of 3-byte prefixes; the maximum level keeps, for every hash of three
// bytes, a binary tree of the window's positions ordered by the text that follows them, which
// yields for each length the nearest match, and so the cheapest one, since no copy gets cheaper
// farther back. Its parse is the shortest path over every length of those matches, exact for
// the bits it counts; the stream's last stretch is parsed again for the flag words' rounding.
//
// The input is cut into blocks of a fixed size, whatever the thread count, so that the stream is
// the same for any count: each block is parsed on its own into tokens, with its match finder fed
// the window before it first, and the tokens of all blocks are written in order by one writer.
// Threads parse blocks ahead of the writer; the thread that called writes.
#include "package/encoder.h"

#include <string.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kWindow = 8192;  // farthest reach of a long copy
// Farthest reach of a short copy: the code that would reach 2304 is the end marker.
constexpr uint32_t kShortReach = 2303;
constexpr uint32_t kShortNear = 256;  // short copies up to here need no extra bits
constexpr uint32_t kMinLong = 3;
constexpr uint32_t kMaxLong = 282;
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Rings of links indexed by position: twice the window, so that no two positions in reach share
// a slot and a link to a position out of reach is recognised by its distance alone.
constexpr uint32_t kRing = 2 * kWindow;
constexpr uint32_t kRingMask = kRing - 1;
// A block: large enough that the copies its end cuts and the window its finder is fed first
// cost little, small enough that a few blocks in flight stay a few tens of megabytes.
constexpr uint32_t kBlock = kEncodeBlockSize;
// The maximum level parses the stream's last stretch again with the count of code bits modulo
// 32 in its states, so that the last flag word is as full as it can be.
constexpr uint32_t kTailSpan = 8192;

// ---- bit costs -------------------------------------------------------------------------------
// An item costs its code bits plus 8 per field byte; a flag word takes 4 bytes per 32 code bits,
// so this sum is the item's exact share of the stream.

inline uint32_t ShortCopyBits(uint32_t distance) { return distance <= kShortNear ? 11 : 14; }

inline uint32_t LongDistanceBits(uint32_t distance) {
  if (distance <= 512) return 10;
  if (distance <= 1024) return 11;
  if (distance <= 2048) return 13;
  if (distance <= 4096) return 15;
  return 16;
}

struct LengthCodes {
  uint8_t bits[kMaxLong + 1];
  constexpr LengthCodes() : bits() {
    for (uint32_t l = kMinLong; l <= kMaxLong; l++) {
      bits[l] = l == 3 ? 1 : l == 4 ? 2 : l <= 6 ? 4 : l <= 10 ? 6 : l <= 26 ? 9 : 13;
    }
  }
};
constexpr LengthCodes kLengthBits;

// Code bits alone, for the parse that counts them modulo 32: "0 0", the distance prefix and its
// extra bits; the length code and its extra bits. The byte of a long length is a field.
inline uint32_t LongDistanceCodeBits(uint32_t distance) { return LongDistanceBits(distance) - 6; }
inline uint32_t LengthCodeBits(uint32_t length) {
  return length >= 27 ? 5 : kLengthBits.bits[length];
}
inline uint32_t ShortCopyCodeBits(uint32_t distance) { return ShortCopyBits(distance) - 8; }

// A copy's cost; a length-2 copy is a short copy and must lie within kShortReach.
inline uint32_t CopyBits(uint32_t length, uint32_t distance) {
  if (length == 2) return ShortCopyBits(distance);
  return 2 + LongDistanceBits(distance) + kLengthBits.bits[length];
}

// ---- tokens and the stream writer -------------------------------------------------------------

// A parsed item: (length << 13) | (distance - 1); a literal has length 1.
using Token = uint32_t;
constexpr Token kLiteral = 1u << 13;
inline Token CopyToken(uint32_t length, uint32_t distance) { return (length << 13) | (distance - 1); }
inline uint32_t TokenLength(Token t) { return t >> 13; }
inline uint32_t TokenDistance(Token t) { return (t & (kWindow - 1)) + 1; }

// Writes items into a small buffer and hands the sink every byte before the flag word still being
// filled, so that its memory does not grow with the stream. Once the sink fails, it takes nothing
// more.
class StreamWriter {
 public:
  explicit StreamWriter(const EncodeSink& sink) : sink_(sink), buf_(kBuffer) {}

  bool failed() const { return failed_; }
  uint64_t written() const { return written_; }  // after Finish: the stream's length
  uint32_t codeResidue() const { return (32 - left_) & 31; }  // code bits so far, modulo 32

  void Literal(uint8_t b) {
    Room();
    Bits(1, 1);
    Byte(b);
  }

  // A literal takes its byte from `at`.
  void Put(Token t, const uint8_t* at) {
    if (t == kLiteral) {
      Literal(*at);
    } else {
      Copy(TokenLength(t), TokenDistance(t));
    }
  }

  void Copy(uint32_t length, uint32_t distance) {
    Room();
    uint32_t d = distance - 1;
    if (length == 2) {
      if (d < kShortNear) {
        Bits(0b010, 3);
        Byte(d);
      } else {
        d -= kShortNear;
        Bits(0b011, 3);
        Byte(d >> 3);
        Bits(d & 7, 3);
      }
      return;
    }
    // 0 0, then the distance prefix in the same run of bits.
    if (d < 512) {
      Bits(0b001, 3);
      Byte(d >> 1);
      Bits(d & 1, 1);
    } else if (d < 1024) {
      d -= 512;
      Bits(0b0001, 4);
      Byte(d >> 1);
      Bits(d & 1, 1);
    } else if (d < 2048) {
      d -= 1024;
      Bits(0b00001, 5);
      Byte(d >> 2);
      Bits(d & 3, 2);
    } else if (d < 4096) {
      d -= 2048;
      Bits(0b000001, 6);
      Byte(d >> 3);
      Bits(d & 7, 3);
    } else {
      d -= 4096;
      Bits(0b000000, 6);
      Byte(d >> 4);
      Bits(d & 15, 4);
    }
    if (length == 3) {
      Bits(0b1, 1);
    } else if (length == 4) {
      Bits(0b01, 2);
    } else if (length <= 6) {
      Bits((0b001 << 1) | (length - 5), 4);
    } else if (length <= 10) {
      Bits((0b0001 << 2) | (length - 7), 6);
    } else if (length <= 26) {
      Bits((0b00001 << 4) | (length - 11), 9);
    } else {
      Bits(0b00000, 5);
      Byte(length - 27);
    }
  }

  // The end marker, then everything left goes to the sink.
  void Finish() {
    Room();
    Bits(0b011, 3);
    Byte(0xFF);
    Bits(0b111, 3);
    FlushWord();
    wordPos_ = kNoWord;
    Drain();
  }

 private:
  static constexpr size_t kBuffer = 1u << 16;
  static constexpr size_t kNoWord = ~static_cast<size_t>(0);

  // Every item is at most 2 field bytes and one flag word; the writer checks its room once per
  // item instead of once per byte.
  void Room() {
    if (kBuffer - pos_ < 16) Drain();
  }

  // Hands over the bytes before the open flag word (at most a word's 32 items stay behind).
  void Drain() {
    const size_t ready = wordPos_ == kNoWord ? pos_ : wordPos_;
    if (!failed_ && ready > 0 &&
        !sink_.write(sink_.context, buf_.data(), static_cast<uint32_t>(ready))) {
      failed_ = true;
    }
    written_ += ready;
    memmove(buf_.data(), buf_.data() + ready, pos_ - ready);
    pos_ -= ready;
    if (wordPos_ != kNoWord) wordPos_ -= ready;
  }

  // Appends `count` (1 to 24) code bits, the most significant first. A new flag word starts at
  // the current position only when a bit is due and the previous word is used up.
  void Bits(uint32_t value, uint32_t count) {
    if (count > left_) {
      const uint32_t rest = count - left_;
      word_ |= value >> rest;  // left_ may be 0: then nothing of the value goes here
      FlushWord();
      wordPos_ = pos_;
      pos_ += 4;
      word_ = 0;
      left_ = 32;
      count = rest;
      value &= (1u << rest) - 1;
    }
    left_ -= count;
    word_ |= value << left_;
  }

  void Byte(uint32_t b) { buf_[pos_++] = static_cast<uint8_t>(b); }

  void FlushWord() {
    if (wordPos_ == kNoWord) return;
    buf_[wordPos_] = static_cast<uint8_t>(word_);
    buf_[wordPos_ + 1] = static_cast<uint8_t>(word_ >> 8);
    buf_[wordPos_ + 2] = static_cast<uint8_t>(word_ >> 16);
    buf_[wordPos_ + 3] = static_cast<uint8_t>(word_ >> 24);
  }

  const EncodeSink sink_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t wordPos_ = kNoWord;
  uint64_t written_ = 0;
  bool failed_ = false;
  uint32_t word_ = 0;
  uint32_t left_ = 0;  // bits of the current word not yet used
};

// ---- matching --------------------------------------------------------------------------------

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// How many of the first `limit` bytes at `a` and `b` agree. Reads no byte at or past b + limit
// (and a lies before b).
inline uint32_t MatchLength(const uint8_t* a, const uint8_t* b, uint32_t limit) {
  uint32_t len = 0;
  while (len + 8 <= limit) {
    const uint64_t diff = Load64(a + len) ^ Load64(b + len);
    if (diff != 0) return len + static_cast<uint32_t>(__builtin_ctzll(diff) >> 3);
    len += 8;
  }
  while (len < limit && a[len] == b[len]) len++;
  return len;
}

inline uint32_t Pair(const uint8_t* p) { return p[0] | (static_cast<uint32_t>(p[1]) << 8); }

struct Match {
  uint32_t length;  // 0 when there is none
  uint32_t distance;
};

struct ChainSettings {
  uint32_t depth;       // candidates examined per position
  uint32_t goodEnough;  // a match this long ends the search
};

// Hash chains of 3-byte prefixes and the last position of each 2-byte pair. Positions are
// entered in order; Find looks up a position and then enters it.
class ChainFinder {
 public:
  ChainFinder(const uint8_t* data, uint32_t size, ChainSettings settings)
      : data_(data),
        size_(size),
        settings_(settings),
        head3_(kHashSize, kNone),
        link_(kRing, kNone),
        head2_(1u << 16, kNone) {}

  uint32_t next() const { return next_; }

  Match Find(uint32_t pos) {
    Match best{0, 0};
    const uint32_t limit = std::min(kMaxLong, size_ - pos);
    if (limit >= kMinLong) {
      const uint8_t* here = data_ + pos;
      uint32_t cur = head3_[Hash3(here)];
      uint32_t depth = settings_.depth;
      while (cur != kNone && pos - cur <= kWindow && depth-- > 0) {
        const uint8_t* there = data_ + cur;
        // The byte just past the best length decides whether this candidate can beat it.
        if (there[best.length] == here[best.length]) {
          const uint32_t len = MatchLength(there, here, limit);
          if (len > best.length) {
            best = Match{len, pos - cur};
            if (len >= settings_.goodEnough || len == limit) break;
          }
        }
        cur = link_[cur & kRingMask];
      }
      if (best.length < kMinLong) best = Match{0, 0};
    }
    if (best.length == 0 && limit >= 2) {
      const uint32_t cur = head2_[Pair(data_ + pos)];
      if (cur != kNone && pos - cur <= kShortReach) best = Match{2, pos - cur};
    }
    Enter(pos);
    return best;
  }

  // Enters every position before `end` not entered yet.
  void EnterUpTo(uint32_t end) {
    while (next_ < end) Enter(next_);
  }

 private:
  static constexpr uint32_t kHashBits = 15;
  static constexpr uint32_t kHashSize = 1u << kHashBits;

  static uint32_t Hash3(const uint8_t* p) {
    const uint32_t v =
        p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  void Enter(uint32_t pos) {
    next_ = pos + 1;
    const uint32_t left = size_ - pos;
    if (left >= 2) head2_[Pair(data_ + pos)] = pos;
    if (left >= 3) {
      uint32_t& head = head3_[Hash3(data_ + pos)];
      link_[pos & kRingMask] = head;
      head = pos;
    }
  }

  const uint8_t* const data_;
  const uint32_t size_;
  const ChainSettings settings_;
  std::vector<uint32_t> head3_;
  std::vector<uint32_t> link_;
  std::vector<uint32_t> head2_;
  uint32_t next_ = 0;
};

// For each hash of three bytes, a binary search tree of the positions in reach that begin with
// them, ordered by the bytes that follow them and with newer positions above older ones (a tree
// may hold another three bytes of the same hash: the order is by the whole text all the same).
// The search for a new position walks from the root (the newest) down, which meets, for every
// length from 3, the nearest position matching at least that long; the walk rebuilds the tree
// with the new position as its root. Short copies take the last position of each 2-byte pair.
class TreeFinder {
 public:
  TreeFinder(const uint8_t* data, uint32_t size, uint32_t depth)
      : data_(data),
        size_(size),
        depth_(depth),
        head2_(1u << 16, kNone),
        head_(kHashSize, kNone),
        son_(size_t{2} * kRing, kNone) {}

  // Enters `pos`; sets `*nearest` to the distance of the nearest position with the same two bytes
  // (0 when none is in reach), and writes its matches of 3 bytes or more to `out` (room for
  // kMaxLong entries), by increasing length: each the nearest reaching its length, so the best
  // distance for every length up to it beyond the previous entry's. Returns how many.
  uint32_t FindAndEnter(uint32_t pos, uint32_t* nearest, Match* out) {
    *nearest = 0;
    const uint32_t left = size_ - pos;
    if (left < 2) return 0;
    const uint8_t* const here = data_ + pos;
    uint32_t& last = head2_[Pair(here)];
    if (last != kNone && pos - last <= kWindow) *nearest = pos - last;
    last = pos;
    if (left < kMinLong) return 0;
    const uint32_t limit = std::min(kMaxLong, left);
    uint32_t& head = head_[Hash3(here)];
    uint32_t cur = head;
    head = pos;
    uint32_t* smaller = &son_[size_t{pos & kRingMask} * 2];     // where the next smaller node hangs
    uint32_t* larger = &son_[size_t{pos & kRingMask} * 2 + 1];  // where the next larger node hangs
    uint32_t smallerLen = 0, largerLen = 0;  // bytes every node below either side shares
    uint32_t best = kMinLong - 1;
    uint32_t count = 0;
    uint32_t depth = depth_;
    for (;;) {
      if (cur == kNone || pos - cur > kWindow || depth-- == 0) {
        *smaller = kNone;
        *larger = kNone;
        break;
      }
      uint32_t* const pair = &son_[size_t{cur & kRingMask} * 2];
      const uint8_t* const there = data_ + cur;
      uint32_t len = std::min(smallerLen, largerLen);
      if (there[len] == here[len]) {
        len += 1 + MatchLength(there + len + 1, here + len + 1, limit - len - 1);
        if (len > best) {
          best = len;
          out[count++] = Match{len, pos - cur};
          if (len == limit) {
            // The old node matches as far as matching goes: the new one takes its place.
            *smaller = pair[0];
            *larger = pair[1];
            break;
          }
        }
      }
      // len < limit here, so both bytes lie inside the input.
      if (there[len] < here[len]) {
        *smaller = cur;
        smaller = pair + 1;
        cur = *smaller;
        smallerLen = len;
      } else {
        *larger = cur;
        larger = pair;
        cur = *larger;
        largerLen = len;
      }
    }
    return count;
  }

 private:
  static constexpr uint32_t kHashBits = 16;
  static constexpr uint32_t kHashSize = 1u << kHashBits;

  static uint32_t Hash3(const uint8_t* p) {
    const uint32_t v =
        p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
  }

  const uint8_t* const data_;
  const uint32_t size_;
  const uint32_t depth_;
  std::vector<uint32_t> head2_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> son_;
};

// ---- parsers ---------------------------------------------------------------------------------
// Each parses the block base[history, end) into tokens; base[0, history) is the window before it,
// fed to the match finder first. No copy reaches past `end`.

void ParseGreedy(const uint8_t* base, uint32_t history, uint32_t end, std::vector<Token>* tokens) {
  ChainFinder finder(base, end, ChainSettings{6, 32});
  finder.EnterUpTo(history);
  uint32_t pos = history;
  while (pos < end) {
    const Match m = finder.Find(pos);
    if (m.length >= 2) {
      tokens->push_back(CopyToken(m.length, m.distance));
      pos += m.length;
      finder.EnterUpTo(pos);
    } else {
      tokens->push_back(kLiteral);
      pos++;
    }
  }
}

// Whether a literal followed by `later` spends fewer bits per byte covered than `now`.
inline bool WorthWaiting(const Match& now, const Match& later) {
  if (later.length < 2) return false;
  const uint64_t waitBits = kLiteralBits + CopyBits(later.length, later.distance);
  const uint64_t nowBits = CopyBits(now.length, now.distance);
  return waitBits * now.length < nowBits * (later.length + 1);
}

void ParseLazy(const uint8_t* base, uint32_t history, uint32_t end, std::vector<Token>* tokens) {
  constexpr uint32_t kNoWaitLength = 128;  // a match this long is taken at once
  ChainFinder finder(base, end, ChainSettings{128, 282});
  finder.EnterUpTo(history);
  uint32_t pos = history;
  Match m = pos < end ? finder.Find(pos) : Match{0, 0};
  while (pos < end) {
    if (m.length >= 2 && m.length < kNoWaitLength && pos + 1 < end) {
      const Match later = finder.Find(pos + 1);
      if (WorthWaiting(m, later)) {
        tokens->push_back(kLiteral);
        pos++;
        m = later;
        continue;
      }
    }
    if (m.length >= 2) {
      tokens->push_back(CopyToken(m.length, m.distance));
      pos += m.length;
    } else {
      tokens->push_back(kLiteral);
      pos++;
    }
    finder.EnterUpTo(pos);
    if (pos < end) m = finder.Find(pos);
  }
}

// The copies worth considering at each position of a block, kept for the shortest path and for
// the writer's last re-parse: the nearest 2-byte match as a short copy when one reaches, then for
// each distance class the longest match in it, if longer than the nearer classes' (a copy costs
// the same anywhere in its class, and more in a farther one).
struct Candidates {
  // Per position: bits 0 to 2 the count of its copies; once parsed, bits 3 to 5 which copy the
  // cheapest parse takes from there and bits 6 to 14 its length (1: a literal).
  std::vector<uint16_t> slot;
  std::unique_ptr<Token[]> copies;  // all positions' copies, in order
  size_t room = 0;
  uint32_t total = 0;

  uint32_t Count(uint32_t pos) const { return slot[pos] & 7u; }
  // Where the copies of `pos` begin, counted back from the end of a block of `size` positions.
  uint32_t FirstOf(uint32_t pos, uint32_t size) const {
    uint32_t first = total;
    for (uint32_t i = pos; i < size; i++) first -= Count(i);
    return first;
  }
};

// 0 for distances up to 512, then 1 to 4 for each doubling up to 8192.
inline uint32_t DistanceClass(uint32_t distance) {
  const uint32_t d = distance - 1;
  return d < 512 ? 0 : 23 - static_cast<uint32_t>(__builtin_clz(d));
}

void FindCandidates(const uint8_t* base, uint32_t history, uint32_t end, Candidates* c) {
  // Nodes a walk visits at most. Walks this deep find the far copies of image rows (a row or two
  // up); a walk stops anyway at a match of the longest length, so runs stay cheap.
  constexpr uint32_t kTreeDepth = 256;
  constexpr uint32_t kMostPerPosition = 6;  // a short copy and one per distance class
  TreeFinder finder(base, end, kTreeDepth);
  Match found[kMaxLong];
  uint32_t nearest;
  for (uint32_t p = 0; p < history; p++) finder.FindAndEnter(p, &nearest, found);
  const uint32_t size = end - history;
  c->slot.resize(size);
  if (c->room < static_cast<size_t>(size) * kMostPerPosition) {
    c->room = static_cast<size_t>(size) * kMostPerPosition;
    c->copies.reset(new Token[c->room]);  // left uninitialised: pages never written cost nothing
  }
  Token* out = c->copies.get();
  for (uint32_t i = 0; i < size; i++) {
    Token* const first = out;
    const uint32_t count = finder.FindAndEnter(history + i, &nearest, found);
    if (nearest != 0 && nearest <= kShortReach) *out++ = CopyToken(2, nearest);
    {
      uint32_t lastClass = kNone;
      for (uint32_t k = 0; k < count; k++) {
        const uint32_t cls = DistanceClass(found[k].distance);
        if (cls != lastClass) out++;
        out[-1] = CopyToken(found[k].length, found[k].distance);  // a longer one in one class
        lastClass = cls;
      }
    }
    c->slot[i] = static_cast<uint16_t>(out - first);
  }
  c->total = static_cast<uint32_t>(out - c->copies.get());
}

// The runs of copy lengths whose length codes cost the same.
struct LengthRun {
  uint32_t first, last, bits;
};
constexpr uint32_t kLengthRuns = 6;
constexpr LengthRun kLengthRun[kLengthRuns] = {{3, 3, 1},   {4, 4, 2},   {5, 6, 4},
                                               {7, 10, 6}, {11, 26, 9}, {27, 282, 13}};
struct RunOf {  // the run each length is in
  uint8_t run[kMaxLong + 2];
  constexpr RunOf() : run() {
    for (uint32_t l = 0; l <= kMaxLong + 1; l++) {
      uint32_t b = 0;
      while (b + 1 < kLengthRuns && kLengthRun[b].last < l) b++;
      run[l] = static_cast<uint8_t>(b);
    }
  }
};
constexpr RunOf kRunOf;

// The cheapest parse of a block: a shortest path from its end backwards, where each position's
// cost to the end is the cheapest of a literal and of every copy length its candidates allow.
// Within a run of lengths whose codes cost the same, the best length is the one that leaves the
// cheapest rest: a range minimum, read from a sparse table over the costs of the next 512
// positions.
void ParseOptimal(const uint8_t* base, uint32_t history, uint32_t end, Candidates* c,
                  std::vector<Token>* tokens) {
  FindCandidates(base, history, end, c);
  const uint32_t size = end - history;
  constexpr uint32_t kLevels = 9;  // ranges up to 256 long, the 256 lengths from 27 to 282
  constexpr uint32_t kSpan = 512;  // positions the table keeps
  constexpr uint32_t kSpanMask = kSpan - 1;
  // An entry: cost in the high half, and in the low half a position, the farther the smaller, so
  // that among equal costs the longer copy wins.
  static_assert(kMaxLong + (1u << (kLevels - 2)) < kSpan, "the table's ring holds its ranges");
  // Positions past the block's end keep their initial entries, costlier than any.
  std::vector<uint64_t> table(size_t{kLevels} * kSpan, ~0ull);
  auto at = [&](uint32_t level, uint32_t pos) -> uint64_t& {
    return table[(pos & kSpanMask) * kLevels + level];
  };
  auto cost = [&](uint32_t pos) { return static_cast<uint32_t>(at(0, pos) >> 32); };
  auto set = [&](uint32_t pos, uint32_t bits) {
    // The slot of a position past the end is never written: it would belong to a position
    // below `pos`, not set yet.
    at(0, pos) = (static_cast<uint64_t>(bits) << 32) | (0xFFFFFFFFu - pos);
#pragma GCC unroll 8
    for (uint32_t k = 1; k < kLevels; k++) {
      at(k, pos) = std::min(at(k - 1, pos), at(k - 1, pos + (1u << (k - 1))));
    }
  };
  auto rangeMin = [&](uint32_t from, uint32_t to) {  // from <= to <= size
    const uint32_t k = 31 - static_cast<uint32_t>(__builtin_clz(to - from + 1));
    return std::min(at(k, from), at(k, to + 1 - (1u << k)));
  };
  set(size, 0);
  const Token* const copies = c->copies.get();
  uint32_t first = c->total;
  for (uint32_t i = size; i-- > 0;) {
    uint32_t best = kLiteralBits + cost(i + 1);
    uint32_t pickLength = 1, pickIndex = 0;
    const uint32_t count = c->Count(i);
    first -= count;
    uint32_t k = 0;
    if (k < count && TokenLength(copies[first]) == 2) {
      const uint32_t bits = ShortCopyBits(TokenDistance(copies[first])) + cost(i + 2);
      if (bits < best) best = bits, pickLength = 2;
      k++;
    }
    uint32_t done = 2;  // lengths up to here are dealt with by nearer classes
    for (; k < count; k++) {
      const uint32_t length = TokenLength(copies[first + k]);
      const uint32_t start = 2 + LongDistanceBits(TokenDistance(copies[first + k]));
      for (uint32_t b = kRunOf.run[done + 1]; b < kLengthRuns && kLengthRun[b].first <= length;
           b++) {
        const uint32_t from = std::max(kLengthRun[b].first, done + 1);
        const uint32_t to = std::min(kLengthRun[b].last, length);
        const uint64_t m = rangeMin(i + from, i + to);
        const uint32_t bits = start + kLengthRun[b].bits + static_cast<uint32_t>(m >> 32);
        if (bits < best) {
          best = bits;
          pickLength = 0xFFFFFFFFu - static_cast<uint32_t>(m) - i;
          pickIndex = k;
        }
      }
      done = length;
    }
    c->slot[i] = static_cast<uint16_t>(count | (pickIndex << 3) | (pickLength << 6));
    set(i, best);
  }
  first = 0;
  for (uint32_t i = 0; i < size;) {
    const uint32_t slot = c->slot[i];
    const uint32_t length = slot >> 6;
    tokens->push_back(length == 1 ? kLiteral
                                  : CopyToken(length, TokenDistance(copies[first + ((slot >> 3) & 7)])));
    for (const uint32_t next = i + length; i < next; i++) first += c->Count(i);
  }
}

// Writes the block's tokens from position `from` on, parsed again so that the stream, the end
// marker and the padding of its last flag word included, is as short as the candidates allow:
// the states carry the code bits modulo 32. A state (cost f, residue r) makes another (g, s) at
// the same position useless when f + ((s - r) mod 32) <= g: whatever follows, the words the
// second needs are no fewer.
void WriteTail(const uint8_t* block, uint32_t from, uint32_t size, const Candidates& c,
               StreamWriter* w) {
  const uint32_t span = size - from;
  struct State {
    uint32_t bits;
    Token token;  // the item that arrives here
    uint8_t residue;  // the residue it came from
  };
  std::vector<State> states(static_cast<size_t>(span + 1) * 32, State{kNone, 0, 0});
  states[w->codeResidue()].bits = 0;
  uint32_t next = c.FirstOf(from, size);  // the copies of the position being expanded
  auto relax = [&](uint32_t pos, uint32_t residue, uint32_t bits, Token token, uint32_t came) {
    State& s = states[static_cast<size_t>(pos) * 32 + (residue & 31)];
    if (bits < s.bits) s = State{bits, token, static_cast<uint8_t>(came)};
  };
  for (uint32_t p = 0; p < span; p++) {
    const State* here = &states[static_cast<size_t>(p) * 32];
    uint32_t other[32];  // the cheapest other state, shifted to each residue
    uint64_t carry = kNone;
    for (uint32_t k = 0; k < 64; k++) {
      carry = std::min<uint64_t>(carry + 1, kNone);
      if (k >= 32) other[k & 31] = static_cast<uint32_t>(carry);
      carry = std::min<uint64_t>(carry, here[k & 31].bits);
    }
    const uint32_t first = next, stop = next + c.Count(from + p);
    next = stop;
    for (uint32_t r = 0; r < 32; r++) {
      const uint32_t f = here[r].bits;
      if (f == kNone || other[r] <= f) continue;
      relax(p + 1, r + 1, f + kLiteralBits, kLiteral, r);
      uint32_t k = first;
      if (k < stop && TokenLength(c.copies[k]) == 2) {
        const uint32_t distance = TokenDistance(c.copies[k]);
        relax(p + 2, r + ShortCopyCodeBits(distance), f + ShortCopyBits(distance), c.copies[k],
              r);
        k++;
      }
      uint32_t done = 2;
      for (; k < stop; k++) {
        const uint32_t length = TokenLength(c.copies[k]);
        const uint32_t distance = TokenDistance(c.copies[k]);
        const uint32_t codeBits = LongDistanceCodeBits(distance);
        const uint32_t bits = f + 2 + LongDistanceBits(distance);
        for (uint32_t l = done + 1; l <= length; l++) {
          relax(p + l, r + codeBits + LengthCodeBits(l), bits + kLengthBits.bits[l],
                CopyToken(l, distance), r);
        }
        done = length;
      }
    }
  }
  // The end marker: 6 code bits and a byte; then the last word's unused bits.
  uint64_t best = ~0ull;
  uint32_t residue = 0;
  for (uint32_t r = 0; r < 32; r++) {
    const uint32_t f = states[static_cast<size_t>(span) * 32 + r].bits;
    if (f == kNone) continue;
    const uint64_t total = static_cast<uint64_t>(f) + 14 + ((32 - ((r + 6) & 31)) & 31);
    if (total < best) best = total, residue = r;
  }
  std::vector<Token> path;
  for (uint32_t p = span; p > 0;) {
    const State& s = states[static_cast<size_t>(p) * 32 + residue];
    path.push_back(s.token);
    residue = s.residue;
    p -= TokenLength(s.token);
  }
  uint32_t pos = from;
  for (size_t k = path.size(); k-- > 0;) {
    w->Put(path[k], block + pos);
    pos += TokenLength(path[k]);
  }
}

// ---- blocks and threads ----------------------------------------------------------------------

struct Job {
  const uint8_t* base = nullptr;  // the window before the block, then the block
  std::vector<uint8_t> data;      // where `base` points when the input is read in pieces
  uint32_t history = 0;
  uint32_t size = 0;
  uint32_t end = 0;  // where the block ends in the input
  std::vector<Token> tokens;
  Candidates candidates;  // the maximum level's, kept for the last block's re-parse
  bool done = false;
};

void ParseJob(Job* job, int level) {
  job->tokens.clear();
  const uint8_t* base = job->base;
  const uint32_t end = job->history + job->size;
  if (level == EncodeFast) {
    ParseGreedy(base, job->history, end, &job->tokens);
  } else if (level == EncodeDefault) {
    ParseLazy(base, job->history, end, &job->tokens);
  } else {
    ParseOptimal(base, job->history, end, &job->candidates, &job->tokens);
  }
}

class Encoder {
 public:
  // With `whole`, the input is read from there instead of from the source.
  Encoder(const EncodeSource& source, const uint8_t* whole, uint32_t size, int level,
          const EncodeSink& sink, const EncodeProgress* progress)
      : source_(source),
        whole_(whole),
        size_(size),
        level_(level),
        writer_(sink),
        progress_(progress) {}

  EncodeStreamResult Run(uint32_t threads, uint64_t* streamSize) {
    const uint32_t blocks = static_cast<uint32_t>((static_cast<uint64_t>(size_) + kBlock - 1) / kBlock);
    // More threads than blocks would wait for nothing; past kMostThreads, blocks in flight would
    // only take memory.
    constexpr uint32_t kMostThreads = 64;
    const uint32_t workers = std::min({threads, blocks, kMostThreads});
    EncodeStreamResult result = workers > 1 ? RunThreads(workers, blocks) : RunAlone(blocks);
    if (result == EncodeStreamDone) {
      writer_.Finish();
      if (writer_.failed()) result = EncodeStreamWriteFailed;
    }
    if (result == EncodeStreamDone && size_ == 0) Report(0);
    if (streamSize != nullptr) *streamSize = writer_.written();
    return result;
  }

 private:
  EncodeStreamResult RunAlone(uint32_t blocks) {
    Job job;
    for (uint32_t b = 0; b < blocks; b++) {
      if (!Read(&job)) return EncodeStreamReadFailed;
      ParseJob(&job, level_);
      if (!Write(job)) return EncodeStreamWriteFailed;
    }
    return EncodeStreamDone;
  }

  // `workers` threads parse; this one reads blocks ahead into one more slot than there are
  // workers, and writes them in order.
  EncodeStreamResult RunThreads(uint32_t workers, uint32_t blocks) {
    const uint32_t slots = workers + 1;
    std::vector<Job> jobs(slots);
    std::mutex mutex;
    std::condition_variable wake, finished;
    std::deque<uint32_t> queue;
    bool stop = false;
    auto work = [&] {
      for (;;) {
        uint32_t b;
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return stop || !queue.empty(); });
          if (stop) return;
          b = queue.front();
          queue.pop_front();
        }
        ParseJob(&jobs[b % slots], level_);
        {
          std::lock_guard<std::mutex> lock(mutex);
          jobs[b % slots].done = true;
        }
        finished.notify_all();
      }
    };
    std::vector<std::thread> pool;
    for (uint32_t t = 0; t < workers; t++) {
      try {
        pool.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // fewer threads: the stream is the same
      }
    }
    if (pool.empty()) return RunAlone(blocks);
    EncodeStreamResult result = EncodeStreamDone;
    for (uint32_t read = 0, written = 0; written < blocks; written++) {
      for (; read < blocks && read - written < slots; read++) {
        Job& job = jobs[read % slots];  // its previous block is written
        job.done = false;
        if (!Read(&job)) {
          result = EncodeStreamReadFailed;
          break;
        }
        {
          std::lock_guard<std::mutex> lock(mutex);
          queue.push_back(read);
        }
        wake.notify_one();
      }
      if (result != EncodeStreamDone) break;
      Job& job = jobs[written % slots];
      {
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [&] { return job.done; });
      }
      if (!Write(job)) {
        result = EncodeStreamWriteFailed;
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      stop = true;
    }
    wake.notify_all();
    for (std::thread& t : pool) t.join();
    return result;
  }

  // Fills the job with the next block, after the window that precedes it.
  bool Read(Job* job) {
    const uint32_t size = std::min(kBlock, size_ - read_);
    job->size = size;
    job->end = read_ + size;
    if (whole_ != nullptr) {  // the input is in memory already
      job->history = std::min(read_, kWindow);
      job->base = whole_ + read_ - job->history;
      read_ += size;
      return true;
    }
    job->history = static_cast<uint32_t>(window_.size());
    job->data.resize(job->history + size);
    job->base = job->data.data();
    std::copy(window_.begin(), window_.end(), job->data.begin());
    if (!source_.read(source_.context, job->data.data() + job->history, size)) return false;
    read_ += size;
    const size_t keep = std::min<size_t>(kWindow, job->data.size());
    window_.assign(job->data.end() - keep, job->data.end());
    return true;
  }

  bool Write(const Job& job) {
    const uint8_t* block = job.base + job.history;
    const bool last = job.end == size_;
    // The last stretch of the maximum level's stream is parsed again for its flag words.
    const uint32_t tail = last && level_ == EncodeMax ? std::min(job.size, kTailSpan) : 0;
    uint32_t pos = 0;
    size_t k = 0;
    for (; k < job.tokens.size() && pos < job.size - tail; k++) {
      writer_.Put(job.tokens[k], block + pos);
      pos += TokenLength(job.tokens[k]);
    }
    if (pos < job.size) WriteTail(block, pos, job.size, job.candidates, &writer_);
    if (writer_.failed()) return false;
    Report(job.end);
    return true;
  }

  void Report(uint32_t done) {
    if (progress_ != nullptr && progress_->report != nullptr) progress_->report(progress_->context, done);
  }

  const EncodeSource source_;
  const uint8_t* const whole_;
  const uint32_t size_;
  const int level_;
  StreamWriter writer_;
  const EncodeProgress* const progress_;
  uint32_t read_ = 0;
  std::vector<uint8_t> window_;  // the last input bytes read, up to the window's size
};

}  // namespace

EncodeStreamResult EncodeStream(const EncodeSource& source, uint32_t size, int level,
                                uint32_t threads, const EncodeSink& sink, uint64_t* streamSize,
                                const EncodeProgress* progress) {
  if (streamSize != nullptr) *streamSize = 0;
  if (level < EncodeFast || level > EncodeMax) return EncodeStreamBadLevel;
  Encoder encoder(source, nullptr, size, level, sink, progress);
  return encoder.Run(std::max(threads, 1u), streamSize);
}

int EncodeBlock(const void* in, uint32_t size, int level, std::vector<uint8_t>* out,
                const EncodeProgress* progress, uint32_t threads) {
  out->clear();
  if (level < EncodeFast || level > EncodeMax) return 0;
  const EncodeSink sink{[](void* context, const uint8_t* data, uint32_t count) {
                          std::vector<uint8_t>* v = static_cast<std::vector<uint8_t>*>(context);
                          v->insert(v->end(), data, data + count);
                          return true;
                        },
                        out};
  out->reserve(static_cast<size_t>(size / 2) + 64);
  {
    Encoder encoder(EncodeSource{nullptr, nullptr}, static_cast<const uint8_t*>(in), size, level,
                    sink, progress);
    encoder.Run(std::max(threads, 1u), nullptr);
  }
  if (out->size() > MaxEncodedSize(size)) {
    // Flag-word rounding can make a parse that saves only a few bits longer than the literals.
    out->clear();
    StreamWriter w(sink);
    const uint8_t* data = static_cast<const uint8_t*>(in);
    for (uint32_t i = 0; i < size; i++) w.Literal(data[i]);
    w.Finish();
  }
  return 1;
}
