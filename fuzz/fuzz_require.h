// Require(condition) for the fuzz targets: a requirement that fails says which (file, line and
// the condition's text) before aborting, as a replay under Wine shows no stack.
#ifndef FUZZ_FUZZ_REQUIRE_H
#define FUZZ_FUZZ_REQUIRE_H

#include <stdio.h>
#include <stdlib.h>

inline void FuzzRequireAt(bool condition, const char* file, int line, const char* text) {
  if (condition) return;
  fprintf(stderr, "%s:%d: requirement failed: %s\n", file, line, text);
  abort();
}

#define Require(condition) FuzzRequireAt((condition), __FILE__, __LINE__, #condition)

#endif
