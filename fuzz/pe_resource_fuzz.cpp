// xra's PE resource writer and reader on hostile stub images.
//
// Never: read outside the stub (it is held in a buffer of exactly its size), crash, or hand back
// an image it cannot read itself. Checks, when ReplacePeResource takes the stub: the resource
// reads back as exactly the payload, by ReadPeResource in its language and in any language (its
// other languages are gone) and by the tests' own PE reader (tests/executable/pe_reader.h, which
// shares no code with the writer); every resource of the probed names that the stub had, other
// than the one replaced, reads back unchanged; the stub is taken with another payload of another
// size too (a stub accepted once is accepted for any payload), and so is the result; the same
// inputs give the same bytes. When it refuses: no output and a one-line reason.
//
// Input: byte 0 picks the type name (bits 0-2), the language (bits 3-4) and the number (bits
// 5-6); bytes 1-2 the payload's size (little-endian, modulo 8192); the rest is the stub.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "tests/executable/pe_reader.h"
#include "tools/xra/pe_resources.h"

namespace {

// The names of the seeds' resources, and names they lack, sorted before, between and after them.
const char* const kTypes[] = {"UPDATE", "PKG", "ABC", "MID", "ZZZ", "AAA", "NEW", "ZZZZ"};
const uint16_t kLanguages[] = {1041, 1033, 0, 1049};
const uint16_t kIds[] = {102, 7, 101, 1};

std::vector<uint8_t> Payload(size_t size, uint32_t seed) {
  std::vector<uint8_t> out(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<uint8_t>(x >> 24);
  }
  return out;
}

bool OneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos;
}

// The resource as ReadPeResource finds it; false when it does not.
bool Read(const std::vector<uint8_t>& image, const char* type, uint16_t id, uint16_t language,
          std::vector<uint8_t>* data) {
  std::string error;
  const bool found = ReadPeResource(image, type, id, language, data, &error);
  if (!found) Require(data->empty() && OneLine(error));
  return found;
}

void CheckAccepted(const std::vector<uint8_t>& stub, const char* type, uint16_t id,
                   uint16_t language, const std::vector<uint8_t>& payload,
                   const std::vector<uint8_t>& out) {
  std::vector<uint8_t> back;
  Require(Read(out, type, id, language, &back) && back == payload);
  std::string lower = type;
  for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
  Require(Read(out, lower.c_str(), id, 0xFFFF, &back) && back == payload);

  PeImage image;
  std::string error;
  Require(ReadPeImage(out, &image, &error));
  Require(FindPeResource(image, ResourceName(type), ResourceNumber(id), language, &back, &error));
  Require(back == payload);

  // Every other resource of the probed names is kept.
  for (const char* t : kTypes) {
    for (uint16_t i : kIds) {
      if (strcmp(t, type) == 0 && i == id) continue;
      for (uint16_t l : kLanguages) {
        std::vector<uint8_t> was, now;
        if (Read(stub, t, i, l, &was)) Require(Read(out, t, i, l, &now) && now == was);
      }
    }
  }

  // Any payload, on the stub and on the result.
  const std::vector<uint8_t> other = Payload(payload.size() + 4099, 9);
  std::vector<uint8_t> again;
  Require(ReplacePeResource(stub, type, id, language, other.data(), other.size(), &again, &error));
  Require(Read(again, type, id, language, &back) && back == other);
  Require(ReplacePeResource(out, type, id, language, other.data(), other.size(), &again, &error));
  Require(Read(again, type, id, language, &back) && back == other);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > (1u << 20)) return 0;
  const char* type = kTypes[data[0] & 7];
  const uint16_t language = kLanguages[(data[0] >> 3) & 3];
  const uint16_t id = kIds[(data[0] >> 5) & 3];
  const size_t payloadSize = (static_cast<size_t>(data[1]) | data[2] << 8) % 8192;
  // Exactly the stub's bytes, so that a read past them is seen.
  const std::vector<uint8_t> stub(data + 3, data + size);
  const std::vector<uint8_t> payload = Payload(payloadSize, data[0]);

  std::vector<uint8_t> out;
  std::string error;
  const bool taken =
      ReplacePeResource(stub, type, id, language, payload.data(), payload.size(), &out, &error);
  std::vector<uint8_t> second;
  std::string secondError;
  Require(ReplacePeResource(stub, type, id, language, payload.data(), payload.size(), &second,
                            &secondError) == taken);
  Require(second == out && secondError == error);
  if (!taken) {
    Require(out.empty() && OneLine(error));
    // The reader, on the same hostile bytes: a resource or a reason, nothing else.
    std::vector<uint8_t> found;
    Read(stub, type, id, 0xFFFF, &found);
    return 0;
  }
  CheckAccepted(stub, type, id, language, payload, out);
  return 0;
}
