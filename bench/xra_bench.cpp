// The package coder against well-known peers, on one corpus, in one run: compressed sizes at
// each level against zlib's level 9, encode speed at each level, and decode speed against zlib's
// inflate and memcpy. Prints one table, then the goals with the numbers that meet or miss them.
//
// The corpus needs no download: generated text and binary data from fixed seeds, and files every
// Debian machine with the build tools has (the C++ compiler, executables of the base system, the
// C library's headers), always the same files in the same order. A missing file is left out and
// said so; the corpus fingerprint tells whether two runs saw the same bytes.
//
// Each file is one stream, as each member of a package is. Times are the best of several runs,
// since the machine may be busy with other work.
//
// After the table, the directory benchmarks (Google Benchmark): what xra test and xra extract do
// before any member's data, for packages of many members: loading the directory, each member's
// offset and its content. Their time must grow with the number of members, not its square; the
// per-member offset walk they replaced is measured beside them at sizes where it still ends. With
// --benchmark_filter only the directory benchmarks run; the other --benchmark_ flags apply to
// them too.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_corpus.h"
#include "bench/bench_rng.h"
#include "package/decompress.h"
#include "package/encoder.h"
#include "package/member.h"
#include "package/package.h"
#include "platform/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// The best of `runs` timings of `work`, in seconds.
template <typename Work>
double Best(int runs, Work work) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    const Clock::time_point start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

struct Codec {
  const char* name;
  uint64_t compressed = 0;  // as package members: a stream no smaller than its file is stored
  double encodeSeconds = 0;
  double decodeSeconds = 0;
};

double Mbps(uint64_t bytes, double seconds) { return seconds > 0 ? bytes / seconds / 1e6 : 0; }

// A package of `count` empty stored members, with a stored directory: all of its size is the
// directory, so loading and walking it is all there is to measure. The names are the members'
// numbers in hex, unique as the tools require.
std::vector<uint8_t> EmptyMembersPackage(uint32_t count) {
  std::vector<uint8_t> image(kPackageHeaderSize + static_cast<size_t>(count) * kPackageEntrySize);
  const PackageHeader header{kPackageMagic, 0, kPackageHeaderSize, count};
  EncodePackageHeader(header, image.data());
  for (uint32_t i = 0; i < count; i++) {
    PackageEntry entry{};
    snprintf(entry.name, sizeof entry.name, "m%08" PRIx32 ".dat", i);
    entry.time = 133500000000000000ull;
    EncodePackageEntry(entry, image.data() + kPackageHeaderSize +
                                  static_cast<size_t>(i) * kPackageEntrySize);
  }
  return image;
}

// Loads the directory, takes every member's offset (by `offsetsOf`) and every member's content,
// as xra test does for each member before expanding it.
template <typename OffsetsOf>
void WalkEveryMember(benchmark::State& state, OffsetsOf offsetsOf) {
  const uint32_t count = static_cast<uint32_t>(state.range(0));
  const std::vector<uint8_t> image = EmptyMembersPackage(count);
  const uint32_t imageSize = static_cast<uint32_t>(image.size());
  std::vector<uint64_t> offsets(count);
  for (auto _ : state) {
    PackageStatus status = PackageOk;
    PackageDirectory* directory = LoadPackageDirectoryStatus(image.data(), imageSize, &status);
    if (directory == nullptr || directory->header.entryCount != count) {
      state.SkipWithError(PackageStatusText(status));
      PlatFree(directory);
      return;
    }
    offsetsOf(directory, offsets.data());
    const PackageEntry* entries = DirectoryEntries(directory);
    uint32_t found = 0;
    for (uint32_t i = 0; i < count; i++) {
      void* block = nullptr;
      MemberStatus memberStatus;
      const uint8_t* content = MemberContent(image.data(), imageSize, entries[i], offsets[i],
                                             &block, &memberStatus, nullptr);
      benchmark::DoNotOptimize(content);
      found += content != nullptr;
      PlatFree(block);
    }
    PlatFree(directory);
    if (found != count) {
      state.SkipWithError("a member's content was refused");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

void BM_DirectoryOneWalk(benchmark::State& state) {
  WalkEveryMember(state, [](const PackageDirectory* directory, uint64_t* offsets) {
    MemberOffsets(directory, offsets);
  });
}
BENCHMARK(BM_DirectoryOneWalk)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

// The walk from the first entry for each member, which the one walk replaced: time in the square
// of the number of members, so only at sizes where a run still ends soon.
void BM_DirectoryWalkPerMember(benchmark::State& state) {
  WalkEveryMember(state, [](const PackageDirectory* directory, uint64_t* offsets) {
    for (uint32_t i = 0; i < directory->header.entryCount; i++) {
      offsets[i] = MemberOffset(directory, i);
    }
  });
}
BENCHMARK(BM_DirectoryWalkPerMember)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The comparison table and the goals; 0, or 1 when the coder does not give back its input.
int PrintTable() {
  constexpr int kDecodeRuns = 7;
  constexpr int kEncodeRuns = 2;
  std::vector<std::string> missing;
  const std::vector<CorpusFile> corpus = BuildCorpus(&missing);
  uint64_t total = 0;
  for (const CorpusFile& f : corpus) total += f.data.size();

  Codec ours[3] = {{"xra fast"}, {"xra default"}, {"xra max"}};
  const int levels[3] = {EncodeFast, EncodeDefault, EncodeMax};
  Codec zlib{"zlib -9 (inflate)"};
  Codec copy{"memcpy (copy of the input)"};
  std::vector<uint64_t> maxSizes, zlibSizes;

  for (const CorpusFile& f : corpus) {
    const uint32_t size = static_cast<uint32_t>(f.data.size());
    std::vector<uint8_t> out(size);
    for (int l = 0; l < 3; l++) {
      std::vector<uint8_t> stream;
      ours[l].encodeSeconds += Best(l == 2 ? 1 : kEncodeRuns,
                                    [&] { EncodeBlock(f.data.data(), size, levels[l], &stream); });
      if (!DecompressBlock(out.data(), size, stream.data(), static_cast<uint32_t>(stream.size()),
                           nullptr) ||
          out != f.data) {
        fprintf(stderr, "xra_bench: %s does not decode to itself at level %d\n", f.name.c_str(),
                levels[l]);
        return 1;
      }
      ours[l].decodeSeconds += Best(kDecodeRuns, [&] {
        DecompressBlock(out.data(), size, stream.data(), static_cast<uint32_t>(stream.size()),
                        nullptr);
      });
      ours[l].compressed += std::min<uint64_t>(stream.size(), size);
      if (l == 2) maxSizes.push_back(std::min<uint64_t>(stream.size(), size));
    }

    std::vector<uint8_t> z(compressBound(size));
    uLongf zSize = 0;
    zlib.encodeSeconds += Best(kEncodeRuns, [&] {
      zSize = z.size();
      compress2(z.data(), &zSize, f.data.data(), size, 9);
    });
    zlib.decodeSeconds += Best(kDecodeRuns, [&] {
      uLongf n = size;
      uncompress(out.data(), &n, z.data(), zSize);
    });
    zlib.compressed += zSize;
    zlibSizes.push_back(zSize);

    copy.decodeSeconds += Best(kDecodeRuns, [&] {
      memcpy(out.data(), f.data.data(), size);
      // Keeps the copy from being optimised away.
      __asm__ __volatile__("" : : "r"(out.data()) : "memory");
    });
  }

  printf("xra_bench: %zu files, %" PRIu64 " bytes, fingerprint %016" PRIx64
         "; times are the best of %d decode and %d encode runs (max: 1)\n",
         corpus.size(), total, Fingerprint(corpus), kDecodeRuns, kEncodeRuns);
  for (const std::string& m : missing) printf("  missing, left out: %s\n", m.c_str());
  printf("sizes count a file as a package would hold it: stored when its stream is no smaller\n");
  printf("\n%-30s %12s %10s %10s %12s\n", "corpus file", "bytes", "zlib -9", "xra max", "max/zlib");
  for (size_t i = 0; i < corpus.size(); i++) {
    printf("%-30s %12zu %10" PRIu64 " %10" PRIu64 " %12.3f\n", corpus[i].name.c_str(),
           corpus[i].data.size(), zlibSizes[i], maxSizes[i],
           static_cast<double>(maxSizes[i]) / zlibSizes[i]);
  }
  printf("%-30s %12s %10s %10s %12s %12s\n", "codec on the whole corpus", "compressed", "of input",
         "vs zlib-9", "encode MB/s", "decode MB/s");
  for (const Codec* c : {&ours[0], &ours[1], &ours[2], &zlib}) {
    printf("%-30s %12" PRIu64 " %10.3f %10.3f %12.1f %12.1f\n", c->name, c->compressed,
           static_cast<double>(c->compressed) / total,
           static_cast<double>(c->compressed) / zlib.compressed, Mbps(total, c->encodeSeconds),
           Mbps(total, c->decodeSeconds));
  }
  printf("%-30s %12s %10s %10s %12s %12.1f\n", copy.name, "-", "-", "-", "-",
         Mbps(total, copy.decodeSeconds));

  double slowestDecode = 1e30;
  for (const Codec& c : ours) slowestDecode = std::min(slowestDecode, Mbps(total, c.decodeSeconds));
  const double inflate = Mbps(total, zlib.decodeSeconds);
  const double memcpySpeed = Mbps(total, copy.decodeSeconds);
  const double maxVsZlib = static_cast<double>(ours[2].compressed) / zlib.compressed;
  const double maxVsFast = 1.0 - static_cast<double>(ours[2].compressed) / ours[0].compressed;
  const double defaultEncode = Mbps(total, ours[1].encodeSeconds);
  struct Goal {
    const char* what;
    double value;
    double target;
    bool atLeast;
    const char* unit;
  } const goals[] = {
      {"decode (slowest level) / zlib inflate", slowestDecode / inflate, 2.5, true, "x"},
      {"decode (slowest level) / memcpy", slowestDecode / memcpySpeed * 100, 10, true, "%"},
      {"xra max / zlib -9 size", maxVsZlib, 1.12, false, "x"},
      {"xra max smaller than xra fast by", maxVsFast * 100, 4, true, "%"},
      {"xra default encode speed", defaultEncode, 20, true, " MB/s"},
  };
  printf("\ngoals\n");
  for (const Goal& g : goals) {
    const bool met = g.atLeast ? g.value >= g.target : g.value <= g.target;
    printf("  %-40s %8.2f%s  (goal %s %.2f%s)  %s\n", g.what, g.value, g.unit,
           g.atLeast ? ">=" : "<=", g.target, g.unit, met ? "met" : "NOT MET");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A filter asks for some of the directory benchmarks, not for the whole table.
  bool tableWanted = true;
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--benchmark_filter", 18) == 0) tableWanted = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (tableWanted) {
    const int status = PrintTable();
    if (status != 0) return status;
    printf("\ndirectory of many members: load, every offset, every member's content\n");
    fflush(stdout);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
