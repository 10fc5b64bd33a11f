// The benchmarks' corpus, shared by xra_bench (the codec table) and pack_bench (xra create run
// on the same bytes): generated text and binary data from fixed seeds, and files every Debian
// machine with the build tools has, always the same files in the same order. A file that is
// missing is left out and named in `missing`; the fingerprint tells whether two runs saw the same
// bytes. The generated text is code page 932, so an includer is compiled as the rest of the
// project is (-fexec-charset=CP932).
#ifndef BENCH_BENCH_CORPUS_H
#define BENCH_BENCH_CORPUS_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_rng.h"

struct CorpusFile {
  std::string name;
  std::vector<uint8_t> data;
};

inline void Put(std::vector<uint8_t>& v, const char* text) {
  v.insert(v.end(), text, text + strlen(text));
}
inline void PutLe(std::vector<uint8_t>& v, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; i++) v.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A game's scenario script: commands, names and Japanese lines in code page 932 (the literals
// below are compiled to it), CR LF line ends.
inline std::vector<uint8_t> Scenario(size_t size) {
  static const char* const kSpeakers[] = {"美咲", "悠真", "先生", "陽菜", "？？？"};
  static const char* const kLines[] = {"そうだね。",
                                       "……本当に？",
                                       "今日は空がきれいだ。",
                                       "明日の放課後、屋上で待ってる。",
                                       "ねえ、聞いてる？",
                                       "わたし、ずっと言えなかったことがあるの。",
                                       "星が降る夜には、願いがひとつだけ叶うんだって。",
                                       "ごめん、遅くなった。",
                                       "うん。",
                                       "えっ、どうして知ってるの？",
                                       "約束、覚えてる？",
                                       "それじゃあ、また明日。"};
  static const char* const kNarration[] = {
      "風が吹いた。",           "夕日が校舎を赤く染めている。",
      "遠くで電車の音がした。", "丘の上には、古い天文台が残っている。",
      "彼女は少しだけ笑った。", "その夜、空には数えきれないほどの星が流れた。"};
  Rng rng{0x5CE7A210ull};
  std::vector<uint8_t> v;
  char line[256];
  uint32_t label = 0;
  while (v.size() < size) {
    switch (rng.Below(10)) {
      case 0:
        snprintf(line, sizeof line, "*scene_%04u\r\n@bg name=bg_%02u fade=%u\r\n", label++,
                 rng.Below(40), 200 + 100 * rng.Below(8));
        break;
      case 1:
        snprintf(line, sizeof line, "@bgm file=bgm%02u vol=%u\r\n@se file=se_%03u\r\n",
                 rng.Below(24), 60 + 5 * rng.Below(9), rng.Below(200));
        break;
      case 2:
      case 3:
        snprintf(line, sizeof line, "%s\r\n", kNarration[rng.Below(6)]);
        break;
      default:
        snprintf(line, sizeof line, "【%s】「%s%s」\r\n@wait %u\r\n", kSpeakers[rng.Below(5)],
                 kLines[rng.Below(12)], rng.Below(3) == 0 ? kLines[rng.Below(12)] : "",
                 100 * rng.Below(20));
        break;
    }
    Put(v, line);
  }
  v.resize(size);
  return v;
}

// A table of game records: ids, small numbers near typical values, names from a short list,
// coordinates on a map, flags.
inline std::vector<uint8_t> Records(size_t size) {
  static const char* const kNames[] = {"slime", "bat",    "goblin", "wolf",   "knight", "mage",
                                       "golem", "dragon", "ghost",  "archer", "thief",  "healer"};
  static const uint32_t kScales[] = {0x3F800000u, 0x3FC00000u, 0x40000000u, 0x3F400000u};
  Rng rng{0x7AB1E5ull};
  std::vector<uint8_t> v;
  for (uint32_t id = 1; v.size() < size; id++) {
    const uint32_t kind = rng.Below(12);
    PutLe(v, id, 4);
    PutLe(v, kind, 1);
    PutLe(v, 1 + rng.Below(60), 1);
    PutLe(v, 50 + kind * 40 + rng.Below(30), 2);  // hit points
    PutLe(v, 10 + rng.Below(20), 2);
    PutLe(v, 5 + kind * 3 + rng.Below(4), 2);
    PutLe(v, 3 + kind * 2 + rng.Below(4), 2);
    PutLe(v, rng.Below(512), 2);  // map position
    PutLe(v, rng.Below(512), 2);
    char name[16] = {};
    snprintf(name, sizeof name, "%s_%u", kNames[kind], rng.Below(8));
    v.insert(v.end(), name, name + sizeof name);
    PutLe(v, kScales[rng.Below(4)], 4);
    PutLe(v, (rng.Below(4) == 0 ? 0x10 : 0) | (kind > 8 ? 0x100 : 0), 4);
    PutLe(v, 0, 4);
  }
  v.resize(size);
  return v;
}

// A 24-bit bitmap: a sky gradient with sensor noise in the low bits, solid panels, and a tiled
// floor, the kinds of area a game's pictures have.
inline std::vector<uint8_t> Bitmap(uint32_t width, uint32_t height) {
  Rng rng{0xB17A9ull};
  std::vector<uint8_t> v;
  Put(v, "BM");
  PutLe(v, 54 + width * height * 3, 4);
  PutLe(v, 0, 4);
  PutLe(v, 54, 4);
  PutLe(v, 40, 4);
  PutLe(v, width, 4);
  PutLe(v, height, 4);
  PutLe(v, 1 | (24 << 16), 4);
  for (int i = 0; i < 6; i++) PutLe(v, 0, 4);
  struct Panel {
    uint32_t x, y, w, h;
    uint8_t b, g, r;
  };
  std::vector<Panel> panels;
  panels.reserve(30);
  for (int i = 0; i < 30; i++) {
    panels.push_back(Panel{rng.Below(width), rng.Below(height), 20 + rng.Below(200),
                           10 + rng.Below(120), static_cast<uint8_t>(rng.Next()),
                           static_cast<uint8_t>(rng.Next()), static_cast<uint8_t>(rng.Next())});
  }
  for (uint32_t y = 0; y < height; y++) {
    for (uint32_t x = 0; x < width; x++) {
      uint8_t b = static_cast<uint8_t>(255 - y * 120 / height),
              g = static_cast<uint8_t>(180 - y * 100 / height),
              r = static_cast<uint8_t>(90 + x * 60 / width);
      const uint32_t jitter = rng.Below(4);
      b ^= jitter;
      g ^= jitter >> 1;
      if (y < height / 5) {
        const bool dark = ((x / 32) + (y / 32)) % 2 == 0;
        b = g = r = dark ? 60 : 140;
      }
      for (const Panel& p : panels) {
        if (x >= p.x && x < p.x + p.w && y >= p.y && y < p.y + p.h) {
          b = p.b;
          g = p.g;
          r = p.r;
        }
      }
      v.push_back(b);
      v.push_back(g);
      v.push_back(r);
    }
  }
  return v;
}

inline std::vector<uint8_t> Noise(size_t size) {
  Rng rng{0x40153ull};
  std::vector<uint8_t> v(size);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng.Next());
  return v;
}

inline bool ReadFile(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), {});
  if (out->size() > limit) out->resize(limit);
  return !out->empty();
}

inline std::vector<CorpusFile> BuildCorpus(std::vector<std::string>* missing) {
  std::vector<CorpusFile> corpus;
  corpus.push_back({"gen/scenario.txt", Scenario(4u << 20)});
  corpus.push_back({"gen/records.bin", Records(4u << 20)});
  corpus.push_back({"gen/picture.bmp", Bitmap(1024, 1024)});
  corpus.push_back({"gen/noise.bin", Noise(1u << 20)});

  std::vector<uint8_t> data;
  if (ReadFile("/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus", 8u << 20, &data)) {
    corpus.push_back({"cc1plus (first 8 MB)", data});
  } else {
    missing->push_back("/usr/lib/gcc/x86_64-linux-gnu/12/cc1plus");
  }
  for (const char* name : {"bash", "cp", "ls", "perl", "sort", "tar"}) {
    const std::string path = std::string("/usr/bin/") + name;
    if (ReadFile(path, 16u << 20, &data)) {
      corpus.push_back({path, data});
    } else {
      missing->push_back(path);
    }
  }
  // The C library's headers in /usr/include, by name, as one text.
  static const char* const kHeaders[] = {
      "aio.h",       "argp.h",    "assert.h", "complex.h", "ctype.h",    "dirent.h",   "dlfcn.h",
      "elf.h",       "err.h",     "errno.h",  "fcntl.h",   "features.h", "fenv.h",     "fnmatch.h",
      "getopt.h",    "glob.h",    "grp.h",    "iconv.h",   "inttypes.h", "langinfo.h", "libgen.h",
      "libintl.h",   "limits.h",  "link.h",   "locale.h",  "malloc.h",   "math.h",     "netdb.h",
      "poll.h",      "pthread.h", "pwd.h",    "regex.h",   "resolv.h",   "sched.h",    "search.h",
      "semaphore.h", "setjmp.h",  "signal.h", "spawn.h",   "stdint.h",   "stdio.h",    "stdlib.h",
      "string.h",    "strings.h", "syslog.h", "termios.h", "threads.h",  "time.h",     "uchar.h",
      "unistd.h",    "utmp.h",    "wchar.h",  "wctype.h",  "wordexp.h"};
  std::vector<uint8_t> headers;
  for (const char* name : kHeaders) {
    const std::string path = std::string("/usr/include/") + name;
    if (ReadFile(path, 1u << 20, &data)) {
      headers.insert(headers.end(), data.begin(), data.end());
    } else {
      missing->push_back(path);
    }
  }
  if (!headers.empty()) corpus.push_back({"/usr/include/*.h (C library)", headers});
  return corpus;
}

inline uint64_t Fingerprint(const std::vector<CorpusFile>& corpus) {
  uint64_t h = 1469598103934665603ull;
  for (const CorpusFile& f : corpus) {
    for (uint8_t b : f.data) h = (h ^ b) * 1099511628211ull;
  }
  return h;
}

#endif
