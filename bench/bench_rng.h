// The benchmarks' generator of test data: xorshift64*, the same numbers on every machine, so that
// every run measures the same bytes.
#ifndef BENCH_BENCH_RNG_H
#define BENCH_BENCH_RNG_H

#include <stdint.h>

struct Rng {
  uint64_t s;
  uint32_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return static_cast<uint32_t>((s * 2685821657736338717ull) >> 32);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }
};

#endif
