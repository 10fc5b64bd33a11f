// How far the maximum level's streams lie above the smallest stream the format allows.
//
// For 1 MiB each of an executable, C headers, English text, Japanese text (code page 932) and
// the raw pixels of a 24-bit image, finds the smallest stream by a shortest path of its own,
// sharing nothing with the encoder's parser: for every position, the longest match in each
// distance class (from match lengths kept for every distance of the window at once), and states
// that also carry the count of code bits modulo 32, since the stream's size is its field bytes
// plus 4 bytes per started flag word, so the rounding of the last word is part of the optimum.
// Prints, per input, the optimum, the maximum level's stream, the difference and the level's
// speed (one thread, processor time, best of two runs: the machine may be busy).
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_rng.h"
#include "package/encoder.h"

namespace {

constexpr uint32_t kInputSize = 1u << 20;
constexpr uint32_t kWindow = 8192;
constexpr uint32_t kLongest = 282;

struct Input {
  std::string name;
  std::vector<uint8_t> data;
};

bool Append(const std::string& path, std::vector<uint8_t>* v) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  v->insert(v->end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Files in name order until there are enough bytes; empty when there are too few.
std::vector<uint8_t> FirstBytesOf(std::vector<std::string> paths) {
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> v;
  for (const std::string& p : paths) {
    if (v.size() >= kInputSize) break;
    Append(p, &v);
  }
  if (v.size() < kInputSize) return {};
  v.resize(kInputSize);
  return v;
}

// The files of `folder` whose names end in `suffix`; with `inner`, the file `inner` of each
// folder inside `folder` instead.
std::vector<std::string> FilesIn(const char* folder, const char* suffix, const char* inner) {
  std::vector<std::string> paths;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(folder, error)) {
    const std::string path = e.path().string();
    if (inner != nullptr) {
      if (e.is_directory(error)) paths.push_back(path + "/" + inner);
    } else if (e.is_regular_file(error) && path.size() > strlen(suffix) &&
               path.compare(path.size() - strlen(suffix), strlen(suffix), suffix) == 0) {
      paths.push_back(path);
    }
  }
  return paths;
}

// A narration in code page 932 (the literals are compiled to it) from fixed phrases.
std::vector<uint8_t> JapaneseText() {
  static const char* const kSubjects[] = {"彼女は", "少年は", "先生が", "猫が", "私たちは",
                                          "古い時計は", "町の人々は", "その手紙は"};
  static const char* const kPlaces[] = {"駅の前で", "丘の上の天文台で", "雨の降る校舎で",
                                        "夕暮れの海辺で", "図書館の奥で", "冬の朝の台所で",
                                        "誰もいない教室で", "遠い国の港で"};
  static const char* const kEnds[] = {
      "静かに空を見上げた。", "小さな声で名前を呼んだ。", "何も言わずに歩き出した。",
      "長い間、窓の外を眺めていた。", "約束のことを思い出した。", "ふと立ち止まった。",
      "明日の天気を気にしていた。", "最後のページをめくった。"};
  static const char* const kJoins[] = {"そして、", "けれども、", "その時、", "やがて、", ""};
  Rng rng{0x4A50ull};
  std::string s;
  while (s.size() < kInputSize) {
    s += kJoins[rng.Below(5)];
    s += kSubjects[rng.Below(8)];
    s += kPlaces[rng.Below(8)];
    s += kEnds[rng.Below(8)];
    if (rng.Below(4) == 0) s += "\r\n";
  }
  s.resize(kInputSize);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The pixels of a 24-bit image 1280 wide, bottom row first as a bitmap holds them: a smooth
// background, flat shapes, a line and a patch of noise, so that rows repeat the rows above in
// places and differ in others.
std::vector<uint8_t> BitmapPixels() {
  constexpr int kWidth = 1280;
  const int height = static_cast<int>((kInputSize + 3 * kWidth - 1) / (3 * kWidth));
  Rng rng{0xB17Aull};
  std::vector<uint8_t> v;
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < kWidth; x++) {
      uint8_t b = static_cast<uint8_t>(40 + y / 3), g = static_cast<uint8_t>(x / 6),
              r = static_cast<uint8_t>(200 - y / 4);
      const int cx = x - 400, cy = y - 140;
      if (cx * cx + cy * cy < 90 * 90) b = 30, g = 160, r = 220;
      if (x >= 700 && x < 1100 && y >= 40 && y < 200) b = 250, g = 250, r = 250;
      if (x >= 760 && x < 1040 && y >= 90 && y < 150) b = 0, g = 0, r = static_cast<uint8_t>(x);
      if (std::abs(x - 3 * y) < 3) b = g = r = 0;
      if (x >= 100 && x < 260 && y >= 180 && y < 260) {
        b = static_cast<uint8_t>(rng.Below(256)), g = static_cast<uint8_t>(b / 2), r = 128;
      }
      v.push_back(b);
      v.push_back(g);
      v.push_back(r);
    }
  }
  v.resize(kInputSize);
  return v;
}

// Distance classes: copies within a class cost the same, nearer classes cost no more.
struct LongClass {
  uint32_t codeBits;  // "0 0", the prefix and the extra bits; the byte is a field
};
constexpr LongClass kLongClasses[5] = {{4}, {5}, {7}, {9}, {10}};  // up to 512 .. 8192

uint32_t LengthCodeBits(uint32_t length) {
  return length == 3 ? 1 : length == 4 ? 2 : length <= 6 ? 4 : length <= 10 ? 6 : length <= 26 ? 9 : 5;
}

// The longest match of each position in each class: [0] short near (distance up to 256), [1]
// short far (up to 2303), [2..6] the long classes, each counted over its own distances.
struct ClassLongest {
  uint16_t length[7];
};

// GCC's per-function optimisation level; clang (clang-tidy reads this file with it) has none.
#if defined(__GNUC__) && !defined(__clang__)
#define XRA_OPTIMIZE_O3 __attribute__((optimize("O3")))
#else
#define XRA_OPTIMIZE_O3
#endif

XRA_OPTIMIZE_O3 std::vector<ClassLongest> LongestPerClass(
    const std::vector<uint8_t>& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  // run[d]: how far the text at the position after the current one matches the text d before it.
  std::vector<uint16_t> run(kWindow + 1, 0);
  std::vector<uint8_t> reversed(data.rbegin(), data.rend());
  std::vector<ClassLongest> out(n);
  static const uint32_t kEdges[8] = {1, 257, 513, 1025, 2049, 2304, 4097, 8193};
  for (uint32_t i = n; i-- > 0;) {
    const uint32_t reach = std::min(i, kWindow);
    const uint8_t c = data[i];
    // data[i - d] is reversed[n - 1 - i + d].
    const uint8_t* back = reversed.data() + (n - 1 - i);
    uint16_t* r = run.data();
    for (uint32_t d = 1; d <= reach; d++) {
      const uint16_t longer = static_cast<uint16_t>(std::min<uint32_t>(r[d] + 1u, kLongest));
      r[d] = back[d] == c ? longer : 0;
    }
    for (uint32_t d = reach + 1; d <= kWindow; d++) r[d] = 0;
    uint16_t most[7];
    for (int k = 0; k < 7; k++) {
      uint16_t m = 0;
      for (uint32_t d = kEdges[k]; d < kEdges[k + 1]; d++) m = std::max(m, r[d]);
      most[k] = m;
    }
    // most: [1,256] [257,512] [513,1024] [1025,2048] [2049,2303] [2304,4096] [4097,8192]
    ClassLongest& o = out[i];
    o.length[0] = most[0];
    o.length[1] = std::max({most[1], most[2], most[3], most[4]});
    o.length[2] = std::max(most[0], most[1]);
    o.length[3] = most[2];
    o.length[4] = most[3];
    o.length[5] = std::max(most[4], most[5]);
    o.length[6] = most[6];
  }
  return out;
}

// The smallest stream for `data`, in bytes, by a shortest path over (position, code bits mod 32).
// A state's cost is 8 bits per field byte plus its code bits; the end adds the marker and the
// padding of the last flag word. State A makes state B at the same position useless when
// cost(A) + ((residue(B) - residue(A)) mod 32) <= cost(B): whatever follows, A's stream is then
// no longer than B's.
uint64_t OptimumBytes(const std::vector<uint8_t>& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  const std::vector<ClassLongest> longest = LongestPerClass(data);
  constexpr uint32_t kInf = 0xFFFFFFFFu;
  constexpr uint32_t kRing = kLongest + 1;
  std::vector<uint32_t> cost(size_t{kRing} * 32, kInf);
  cost[0] = 0;
  auto relax = [&](uint32_t pos, uint32_t residue, uint32_t value) {
    uint32_t& c = cost[(pos % kRing) * 32 + (residue & 31)];
    if (value < c) c = value;
  };
  for (uint32_t pos = 0; pos < n; pos++) {
    uint32_t* here = &cost[size_t{pos % kRing} * 32];
    // The cheapest other state shifted to each residue.
    uint32_t other[32];
    uint64_t carry = kInf;
    for (uint32_t k = 0; k < 64; k++) {
      const uint32_t r = k & 31;
      carry = carry == kInf ? kInf : carry + 1;
      if (k >= 32) other[r] = static_cast<uint32_t>(std::min<uint64_t>(carry, kInf));
      carry = std::min<uint64_t>(carry, here[r]);
    }
    const ClassLongest& m = longest[pos];
    for (uint32_t r = 0; r < 32; r++) {
      const uint32_t f = here[r];
      if (f == kInf || other[r] <= f) continue;
      relax(pos + 1, r + 1, f + 9);
      if (m.length[0] >= 2) {
        relax(pos + 2, r + 3, f + 11);
      } else if (m.length[1] >= 2) {
        relax(pos + 2, r + 6, f + 14);
      }
      uint32_t done = 2;
      for (int c = 0; c < 5; c++) {
        const uint32_t top = m.length[2 + c];
        for (uint32_t l = done + 1; l <= top; l++) {
          const uint32_t code = kLongClasses[c].codeBits + LengthCodeBits(l);
          const uint32_t field = l >= 27 ? 16 : 8;
          relax(pos + l, r + code, f + code + field);
        }
        done = std::max(done, top);
      }
    }
    for (uint32_t r = 0; r < 32; r++) here[r] = kInf;
  }
  uint64_t best = ~0ull;
  const uint32_t* end = &cost[size_t{n % kRing} * 32];
  for (uint32_t r = 0; r < 32; r++) {
    if (end[r] == kInf) continue;
    const uint32_t codeBits = (r + 6) & 31;  // the marker's 6 code bits and its byte
    const uint64_t total = static_cast<uint64_t>(end[r]) + 14 + ((32 - codeBits) & 31);
    best = std::min(best, total);
  }
  return best / 8;
}

}  // namespace

int main() {
  std::vector<Input> inputs;
  std::vector<std::string> executables;
  for (const char* p : {"/usr/bin/cmake", "/usr/bin/ctest", "/usr/bin/perl"}) {
    std::vector<uint8_t> v = FirstBytesOf({p});
    if (!v.empty()) {
      inputs.push_back({std::string("executable ") + p, v});
      break;
    }
  }
  inputs.push_back({"C headers /usr/include/*.h", FirstBytesOf(FilesIn("/usr/include", ".h", nullptr))});
  inputs.push_back(
      {"English /usr/share/doc/*/copyright", FirstBytesOf(FilesIn("/usr/share/doc", "", "copyright"))});
  inputs.push_back({"Japanese text (generated, CP932)", JapaneseText()});
  inputs.push_back({"24-bit bitmap pixels 1280 wide", BitmapPixels()});

  printf("parse_optimum: the maximum level against the smallest stream, 1 MiB each\n\n");
  printf("%-36s %10s %10s %8s %9s %8s\n", "input", "optimum", "xra max", "bytes", "above", "MB/s");
  int status = 0;
  for (const Input& in : inputs) {
    if (in.data.size() != kInputSize) {
      printf("%-36s missing or shorter than 1 MiB, left out\n", in.name.c_str());
      continue;
    }
    const uint64_t optimum = OptimumBytes(in.data);
    std::vector<uint8_t> stream;
    double seconds = 1e9;
    for (int run = 0; run < 2; run++) {
      const std::clock_t t0 = std::clock();
      EncodeBlock(in.data.data(), kInputSize, EncodeMax, &stream);
      seconds = std::min(seconds, static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC);
    }
    const int64_t above = static_cast<int64_t>(stream.size()) - static_cast<int64_t>(optimum);
    printf("%-36s %10" PRIu64 " %10zu %8" PRId64 " %8.4f%% %8.2f\n", in.name.c_str(), optimum,
           stream.size(), above, 100.0 * above / optimum, kInputSize / seconds / 1e6);
    if (above < 0) {
      fprintf(stderr, "parse_optimum: %s: a stream below the optimum, so the optimum is wrong\n",
              in.name.c_str());
      status = 1;
    }
  }
  return status;
}
