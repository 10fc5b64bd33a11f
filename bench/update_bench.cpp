// What a player waits for: the update run's writing of members, measured as the updater does it
// (ExtractMember, through the host stand-in's drives onto this machine's file system) against
// `cp -r` of the same files, uncompressed, to the same file system in the same run.
//
// Two packages: one member of 256 MiB of mixed data (script text, records, pixels, noise, runs),
// and 2000 small files of 1 to 64 KiB. Each is compressed at the default level, held in memory
// as the updater holds its resource, and extracted into a fresh folder; then `cp -r` copies the
// files from a folder that holds them as they are. Each is timed until the last file is written
// (into the system's cache) and until sync returns (on the disk). Times are the best of three
// runs. The stand-in's drive takes names exactly as written here: Windows finds a name in its
// own index, where the stand-in would search the folder, file by file. The peak
// heap is the stand-in's count of PlatAlloc bytes during the extraction; the peak RSS is the
// process's high-water mark during it (reset before through /proc/self/clear_refs), beside the
// resident size at its start, which holds the package itself.
//
// Goals: at most 1.3 x cp's time; peak heap at most 256 KiB whatever the member's size.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/bench_rng.h"
#include "package/encoder.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/writer.h"
#include "platform/host/host_control.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Pieces of 4 to 64 KiB, each of one kind, so that the stream meets every kind of token.
std::vector<uint8_t> Mixed(size_t size, uint64_t seed) {
  static const char* const kWords[] = {"the ",   "player ", "opens ", "a ",      "door ",
                                       "and ",   "sees ",   "stars ", "over ",   "hill ",
                                       "@wait ", "\r\n",    "scene ", "bgm ",    "fade "};
  Rng rng{seed};
  std::vector<uint8_t> v;
  v.reserve(size);
  while (v.size() < size) {
    const size_t piece = std::min<size_t>(size - v.size(), 4096 + rng.Below(61440));
    const size_t end = v.size() + piece;
    switch (rng.Below(5)) {
      case 0:  // text
        while (v.size() < end) {
          const char* w = kWords[rng.Below(15)];
          v.insert(v.end(), w, w + strlen(w));
        }
        break;
      case 1:  // records of 32 bytes, fields near typical values
        while (v.size() < end) {
          for (int f = 0; f < 8; f++) {
            const uint32_t value = f * 100 + rng.Below(16);
            for (int b = 0; b < 4; b++) v.push_back(static_cast<uint8_t>(value >> (8 * b)));
          }
        }
        break;
      case 2: {  // rows of 24-bit pixels: gradients with a little noise
        const uint32_t width = 640;
        for (uint32_t x = 0; v.size() < end; x++) {
          const uint32_t col = x % width;
          v.push_back(static_cast<uint8_t>(col / 3 + rng.Below(2)));
          v.push_back(static_cast<uint8_t>(x / width));
          v.push_back(static_cast<uint8_t>(255 - col / 3));
        }
        break;
      }
      case 3:  // noise: what is already compressed
        while (v.size() < end) v.push_back(static_cast<uint8_t>(rng.Next()));
        break;
      default:  // runs
        while (v.size() < end) v.insert(v.end(), 64 + rng.Below(512), static_cast<uint8_t>(rng.Below(4)));
        break;
    }
    v.resize(std::min(v.size(), end));
  }
  return v;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint64_t StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t n = strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, n, field) == 0) return strtoull(line.c_str() + n + 1, nullptr, 10);
  }
  return 0;
}

void ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

struct File {
  std::string name;
  std::vector<uint8_t> data;
};

struct Result {
  // Until the last file is written, and until it is on the disk (after sync).
  double extract = 1e30, copy = 1e30, extractDisk = 1e30, copyDisk = 1e30;
  uint64_t peakHeap = 0, rssBefore = 0, peakRss = 0, packageBytes = 0, bytes = 0;
};

Result Measure(const std::vector<File>& files, const fs::path& scratch) {
  Result r;
  // The package as the updater holds it: compressed members, each no larger than its file.
  std::vector<PackageMemberInput> members(files.size());
  for (size_t i = 0; i < files.size(); i++) {
    PackageMemberInput& m = members[i];
    memcpy(m.entry.name, files[i].name.c_str(), files[i].name.size() + 1);
    m.entry.time = 0x01D5000000000000ull;
    m.entry.size = static_cast<uint32_t>(files[i].data.size());
    EncodeBlock(files[i].data.data(), m.entry.size, EncodeDefault, &m.stored);
    m.entry.flags = kEntryCompressed;
    if (m.stored.size() >= files[i].data.size()) {
      m.stored = files[i].data;
      m.entry.flags = 0;
    }
    r.bytes += files[i].data.size();
  }
  std::vector<uint8_t> image;
  if (!AssemblePackage(members, EncodeDirectory(members), false, &image)) {
    fprintf(stderr, "update_bench: the package does not fit\n");
    exit(1);
  }
  members.clear();
  r.packageBytes = image.size();

  const fs::path source = scratch / "source";
  fs::create_directories(source);
  for (const File& f : files) {
    std::ofstream out(source / f.name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(f.data.data()), static_cast<std::streamsize>(f.data.size()));
  }

  HostReset();
  HostMapDrive('C', scratch.string(), PlatDriveFixed, 1ull << 40);
  // Windows finds a name without regard to case in its own index; the stand-in would search the
  // folder for it, file by file, which is no part of the update's cost.
  HostSetExactNames('C', true);
  ThePackage.image = image.data();
  ThePackage.imageSize = static_cast<uint32_t>(image.size());
  ThePackage.directory = LoadPackageDirectory(image.data(), ThePackage.imageSize);
  ThePackage.entries = DirectoryEntries(ThePackage.directory);

  for (int run = 0; run < 3; run++) {
    const fs::path out = scratch / "out";
    const fs::path copy = scratch / "copy";
    fs::remove_all(out);
    fs::remove_all(copy);
    fs::create_directories(out);
    sync();
    ResetPeakRss();
    const uint64_t rss = StatusKb("VmRSS:");
    HostResetPeakHeap();
    const auto start = std::chrono::steady_clock::now();
    for (const File& f : files) {
      const std::string destination = "C:\\out\\" + f.name;
      if (ExtractMember(f.name.c_str(), destination.c_str(), 0) != 1) {
        fprintf(stderr, "update_bench: %s was not written\n", f.name.c_str());
        exit(1);
      }
    }
    const double extract = Seconds(start);
    if (extract < r.extract) r.extract = extract;
    sync();
    r.extractDisk = std::min(r.extractDisk, Seconds(start));
    r.peakHeap = std::max(r.peakHeap, HostPeakHeapBytes());
    r.rssBefore = rss;
    r.peakRss = std::max(r.peakRss, StatusKb("VmHWM:"));

    sync();
    const std::string command = "cp -r '" + source.string() + "' '" + copy.string() + "'";
    const auto copyStart = std::chrono::steady_clock::now();
    // NOLINTNEXTLINE(cert-env33-c): cp of the benchmark's own scratch folders, which it named.
    if (system(command.c_str()) != 0) {
      fprintf(stderr, "update_bench: %s failed\n", command.c_str());
      exit(1);
    }
    const double copied = Seconds(copyStart);
    if (copied < r.copy) r.copy = copied;
    sync();
    r.copyDisk = std::min(r.copyDisk, Seconds(copyStart));
  }
  // The written files are the files.
  for (const File& f : files) {
    std::ifstream in(scratch / "out" / f.name, std::ios::binary);
    std::vector<uint8_t> back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (back != f.data) {
      fprintf(stderr, "update_bench: %s differs from its file\n", f.name.c_str());
      exit(1);
    }
  }
  PlatFree(ThePackage.directory);
  ThePackage = Package{};
  HostReset();
  fs::remove_all(scratch);
  return r;
}

void Print(const char* what, const Result& r) {
  const double mb = static_cast<double>(r.bytes) / 1e6;
  printf("%-24s %8.1f MB %8.1f MB %7.3f s %7.3f s %5.2f x %7.3f s %7.3f s %5.2f x %7" PRIu64
         " B %7" PRIu64 " KB %7" PRIu64 " KB\n",
         what, mb, static_cast<double>(r.packageBytes) / 1e6, r.extract, r.copy,
         r.extract / r.copy, r.extractDisk, r.copyDisk, r.extractDisk / r.copyDisk, r.peakHeap,
         r.rssBefore, r.peakRss);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/xra-update-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    perror("update_bench: mkdtemp");
    return 1;
  }
  const fs::path scratch = pattern;
  printf("\n== the update run: ExtractMember into a fresh folder against cp -r of the same files "
         "(best of 3)\n");
  printf("%-24s %11s %11s %9s %9s %7s %9s %9s %7s %9s %10s %10s\n", "", "files", "package",
         "written:", "", "", "on disk:", "", "", "", "", "");
  printf("%-24s %11s %11s %9s %9s %7s %9s %9s %7s %9s %10s %10s\n", "package", "", "",
         "extract", "cp -r", "vs cp", "extract", "cp -r", "vs cp", "peak heap", "RSS before",
         "peak RSS");

  std::vector<File> one;
  one.push_back(File{"MOVIE.DAT", Mixed(256u << 20, 1)});
  const Result big = Measure(one, scratch / "one");
  one.clear();
  Print("one member of 256 MiB", big);

  std::vector<File> many;
  Rng rng{2};
  for (int i = 0; i < 2000; i++) {
    char name[16];
    snprintf(name, sizeof name, "F%05d.DAT", i);
    many.push_back(File{name, Mixed(1024 + rng.Below(64 * 1024 - 1024), 100 + i)});
  }
  const Result small = Measure(many, scratch / "many");
  Print("2000 files of 1-64 KiB", small);
  fs::remove_all(scratch);

  const double worst = std::max(big.extract / big.copy, small.extract / small.copy);
  const double worstDisk =
      std::max(big.extractDisk / big.copyDisk, small.extractDisk / small.copyDisk);
  const uint64_t heap = std::max(big.peakHeap, small.peakHeap);
  printf("goal: at most 1.3 x cp's time, written: %s (%.2f x at worst)\n",
         worst <= 1.3 ? "met" : "MISSED", worst);
  printf("goal: at most 1.3 x cp's time, on disk: %s (%.2f x at worst)\n",
         worstDisk <= 1.3 ? "met" : "MISSED", worstDisk);
  printf("goal: peak heap at most 256 KiB whatever the member's size: %s (%" PRIu64 " B)\n",
         heap <= uint64_t{256} * 1024 ? "met" : "MISSED", heap);
  return 0;
}
