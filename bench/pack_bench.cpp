// Packing with xra create, run as the program it is: the benchmark corpus at the maximum level
// with one job and with two (wall time, speed-up, package size, the xra process's peak memory),
// and generated inputs of 64 and 256 MiB at the default level, whose peak memory must not grow
// with the input. Prints one table, then the goals with the numbers that meet or miss them.
//
// The corpus is the one xra_bench builds, from the same code (bench/bench_corpus.h), so the two
// tables always measure the same bytes; its files are written to a temporary folder as members.
// Wall times are the best of two runs, since the machine may be busy with other work.
#include <fcntl.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_corpus.h"

namespace {

namespace pack {

using Clock = std::chrono::steady_clock;

// One run of xra: how long it took, its peak resident memory, and whether it succeeded.
struct Run {
  double seconds = 0;
  double cpuSeconds = 0;  // user and system time of every thread
  uint64_t peakBytes = 0;
  bool ok = false;
};

Run RunXra(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(XRA_PATH));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Run run;
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child < 0) return run;
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execv(XRA_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(child, &status, 0, &usage) != child) return run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;  // Linux gives KiB
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The best time and the largest peak of `runs` runs; any failure fails them all.
Run Best(int runs, const std::vector<std::string>& args) {
  Run best;
  best.seconds = 1e30;
  best.ok = true;
  for (int i = 0; i < runs; i++) {
    const Run r = RunXra(args);
    best.ok = best.ok && r.ok;
    if (r.seconds < best.seconds) best.cpuSeconds = r.cpuSeconds;
    best.seconds = std::min(best.seconds, r.seconds);
    best.peakBytes = std::max(best.peakBytes, r.peakBytes);
  }
  return best;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// `size` bytes of the corpus over and over, each round with its own bytes changed here and
// there, so that no round is a copy the encoder could find (it reaches back 8 KiB anyway).
// Written a piece at a time: this program's memory is not the one measured, but it stays small.
bool WriteMixed(const std::string& path, const std::vector<CorpusFile>& corpus, uint64_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  Rng rng{0x9E3779B97F4A7C15ull};
  uint64_t written = 0;
  bool ok = true;
  while (ok && written < size) {
    for (const CorpusFile& file : corpus) {
      std::vector<uint8_t> piece = file.data;
      for (size_t i = 0; i < piece.size(); i += 1 + rng.Below(4096)) {
        piece[i] = static_cast<uint8_t>(rng.Next());
      }
      const size_t count = static_cast<size_t>(std::min<uint64_t>(piece.size(), size - written));
      ok = fwrite(piece.data(), 1, count, f) == count;
      written += count;
      if (!ok || written == size) break;
    }
  }
  return fclose(f) == 0 && ok;
}

double Mib(uint64_t bytes) { return static_cast<double>(bytes) / (1 << 20); }

int PrintPackingTable() {
  std::vector<std::string> missing;
  const std::vector<CorpusFile> corpus = BuildCorpus(&missing);
  for (const std::string& m : missing) printf("left out (not on this machine): %s\n", m.c_str());
  const char* base = getenv("TMPDIR");
  std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                       "/xra-pack-bench-XXXXXX";
  if (mkdtemp(&folder[0]) == nullptr) {
    perror("pack_bench: cannot make a temporary folder");
    return 1;
  }
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{folder};

  std::vector<std::string> members;
  uint64_t total = 0;
  for (size_t i = 0; i < corpus.size(); i++) {
    char name[32];
    snprintf(name, sizeof name, "/C%02u.BIN", static_cast<unsigned>(i));
    members.push_back(folder + name);
    total += corpus[i].data.size();
    if (!WriteAll(members.back(), corpus[i].data.data(), corpus[i].data.size())) {
      fprintf(stderr, "pack_bench: cannot write %s\n", members.back().c_str());
      return 1;
    }
  }
  const unsigned cores = std::thread::hardware_concurrency();
  printf("\npacking: xra create --level max on the corpus (%zu files, %" PRIu64
         " bytes, fingerprint %016" PRIx64 "), %u cores\n",
         corpus.size(), total, Fingerprint(corpus), cores);
  // CPU s / wall s is how many cores the run had: on a machine busy with other work, fewer than
  // the jobs asked for, and the speed-up falls short for that reason.
  printf("%-6s %10s %10s %10s %16s %16s\n", "jobs", "wall s", "CPU s", "speed-up",
         "package bytes", "peak RSS MiB");
  const int kJobs[] = {1, 2};
  Run runs[2];
  std::vector<uint8_t> packages[2];
  for (int k = 0; k < 2; k++) {
    const std::string out = folder + "/j" + std::to_string(kJobs[k]) + ".xra";
    std::vector<std::string> args = {"create", out, "--level", "max", "--time",
                                     "2026-12-01T00:00:00Z", "-j", std::to_string(kJobs[k])};
    args.insert(args.end(), members.begin(), members.end());
    runs[k] = Best(2, args);
    std::ifstream in(out, std::ios::binary);
    packages[k].assign(std::istreambuf_iterator<char>(in), {});
    if (!runs[k].ok) {
      fprintf(stderr, "pack_bench: xra create -j %d failed\n", kJobs[k]);
      return 1;
    }
    printf("-j %-3d %10.2f %10.2f %10.2f %16zu %16.1f\n", kJobs[k], runs[k].seconds,
           runs[k].cpuSeconds, runs[0].seconds / runs[k].seconds, packages[k].size(),
           Mib(runs[k].peakBytes));
    fflush(stdout);
  }
  const bool identical = packages[0] == packages[1];
  const double speedUp = runs[0].seconds / runs[1].seconds;

  printf("\npacking a large input: xra create at the default level, default jobs\n");
  printf("%-10s %10s %10s %16s %16s\n", "input MiB", "wall s", "MB/s", "package bytes",
         "peak RSS MiB");
  const uint64_t kSizes[] = {64u << 20, 256u << 20};
  uint64_t peaks[2] = {};
  for (int k = 0; k < 2; k++) {
    const std::string input = folder + "/MIXED.BIN";
    const std::string out = folder + "/mixed.xra";
    if (!WriteMixed(input, corpus, kSizes[k])) {
      fprintf(stderr, "pack_bench: cannot write %s\n", input.c_str());
      return 1;
    }
    const Run r = Best(1, {"create", out, input});
    if (!r.ok) {
      fprintf(stderr, "pack_bench: xra create of %s failed\n", input.c_str());
      return 1;
    }
    peaks[k] = r.peakBytes;
    printf("%-10.0f %10.2f %10.1f %16" PRIu64 " %16.1f\n", Mib(kSizes[k]), r.seconds,
           static_cast<double>(kSizes[k]) / 1e6 / r.seconds,
           static_cast<uint64_t>(std::filesystem::file_size(out)), Mib(r.peakBytes));
    fflush(stdout);
    std::filesystem::remove(input);
    std::filesystem::remove(out);
  }

  printf("\ngoals:\n");
  printf("  -j 1 and -j 2 give the same package: %s\n", identical ? "met" : "MISSED");
  // A run that had less than two cores' time per second of wall time shared the machine.
  printf("  -j 2 at least 1.8x as fast as -j 1 (%u cores; -j 2 had %.2f cores' time): %.2fx, %s\n",
         cores, runs[1].cpuSeconds / runs[1].seconds, speedUp, speedUp >= 1.8 ? "met" : "missed");
  const uint64_t kLimit = 256u << 20;
  const bool bounded = peaks[0] < kLimit && peaks[1] < kLimit;
  printf("  peak RSS under 256 MiB whatever the input: %.1f MiB for 64 MiB, %.1f MiB for 256 MiB, "
         "%s\n",
         Mib(peaks[0]), Mib(peaks[1]), bounded ? "met" : "MISSED");
  return identical && bounded ? 0 : 1;
}

}  // namespace pack

}  // namespace

int main() { return pack::PrintPackingTable(); }
