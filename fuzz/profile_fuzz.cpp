// The profile reader on arbitrary file bytes, then the list tokenizer and the entry-value splitters
// over every value read. Nothing may be read or written outside a buffer, every value and token
// must end within its buffer, and every list must end.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "config/profile.h"
#include "config/update_script.h"
#include "fuzz/fuzz_file.h"
#include "platform/platform.h"

namespace {

void SplitValue(const char* value, uint32_t size) {
  for (uint32_t slotSize : {1u, 4u, 260u}) {
    // Exact sizes, so that the sanitizers see any access outside them.
    std::vector<char> token(slotSize);
    const char* cursor = value;
    uint32_t count = 0;
    while (NextListToken(token.data(), slotSize, &cursor)) {
      Require(memchr(token.data(), 0, slotSize) != nullptr);
      Require(cursor > value && cursor < value + size);
      Require(++count <= size);
    }
  }
  UpdateFileFields update;
  SplitUpdateFileValue(value, &update);
  Require(memchr(update.path, 0, sizeof update.path) != nullptr);
  Require(update.nameOffset >= 0 && static_cast<size_t>(update.nameOffset) <= strlen(update.path));
  CopyFileFields copy;
  SplitCopyFileValue(value, &copy);
  Require(memchr(copy.path, 0, sizeof copy.path) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string path = WriteFuzzFile("profile_fuzz", data, size);
  if (path.empty()) return 0;
  static const char* const kSections[] = {"SETUP", "UPDATE", "s"};
  static const char* const kKeys[] = {"k", "SetupBmp", "UpdateFile00", "CopyFile00"};
  for (const char* section : kSections) {
    for (const char* key : kKeys) {
      for (uint32_t outSize : {1u, 2u, 20u, 260u, 1024u}) {
        std::vector<char> out(outSize, '\0');
        const uint32_t result =
            PlatGetProfileString(section, key, "", out.data(), outSize, path.c_str());
        Require(result <= outSize - 1);
        Require(memchr(out.data(), 0, outSize) != nullptr);
        SplitValue(out.data(), outSize);
      }
    }
    // The section's key names: zero-terminated names, the list ended by one more zero, all
    // within the buffer.
    for (uint32_t outSize : {1u, 2u, 7u, 260u, 65536u}) {
      std::vector<char> out(outSize, '\x7F');
      const uint32_t result =
          PlatGetProfileString(section, nullptr, "", out.data(), outSize, path.c_str());
      Require(outSize < 2 ? result == 0 : result <= outSize - 2);
      if (outSize == 0) continue;
      // Each name's zero, then the list's own.
      Require(out[result] == '\0');
      // A list cut short ends at size-2 (Wine writes one zero there, the stand-in two).
      if (outSize >= 2 && result == outSize - 2 && result > 0) continue;
      Require(result == 0 || out[result - 1] == '\0');
      for (uint32_t at = 0; at < result;) {
        const size_t n = strnlen(out.data() + at, result - at);
        Require(at + n < result);
        at += static_cast<uint32_t>(n) + 1;
      }
    }
  }
  RemoveFuzzFile(path);
  return 0;
}
