// The path joining of start-up and the update run.
//
// AppendPathComponent, on a buffer of a size the input chooses, allocated at exactly that size so
// that the sanitizers see any access past it, holding a path with or without its terminator.
// Never: touch a byte outside the buffer, or change the path when it refuses. Checks the whole
// contract against a model of it: it joins exactly when the path is terminated within the buffer
// and the path, one backslash (unless the path is empty or its last byte, whatever character it
// belongs to, is a backslash or a slash), the component and two zero bytes fit; it then writes
// exactly those bytes and nothing after them.
//
// On the host stand-in, with bit 7 of byte 2 set: the update run's own joins (an update entry's
// destination from its base folder, DataFolder and path; a copy entry's source from the disc
// drive and its destination from InstPath; the disc's check path), with the lengths of InstPath,
// DataPath, DataFolder, the entry's path, the copy's path and the check file chosen by the input,
// around the 259 bytes a destination may have, the 260 bytes of a copy buffer and the 1024 bytes
// of the run's joining buffer. The run is judged by fuzz/update_run_machine.h: it writes only what
// the contract's join names, never a destination longer than 259 bytes, never past a buffer.
//
// Input: bytes 0-1 the buffer's size (little-endian, modulo 1100), byte 2 flags (bit 0: no
// terminator in the buffer; bit 7: the update run); then the path, a zero byte, the component.
// For the update run: bytes 3-9 the lengths and choices, read by PlayRun, then the bytes that
// pick each path's characters.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "updater/startup.h"
#ifndef _WIN32
#include "fuzz/fuzz_file.h"
#include "fuzz/update_run_machine.h"
#endif

namespace {

void CheckAppend(const uint8_t* data, size_t size) {
  const uint32_t bufferSize = (static_cast<uint32_t>(data[0]) | data[1] << 8) % 1100;
  const bool unterminated = (data[2] & 1) != 0;
  const char* rest = reinterpret_cast<const char*>(data + 3);
  const size_t restSize = size - 3;
  const char* zero = static_cast<const char*>(memchr(rest, 0, restSize));
  const std::string path(rest, zero != nullptr ? zero - rest : restSize);
  std::string component;
  if (zero != nullptr) {
    const char* c = zero + 1;
    component.assign(c, strnlen(c, rest + restSize - c));
  }

  // Exact sizes: the buffer, and the component with its terminator.
  std::vector<char> componentCopy(component.begin(), component.end());
  componentCopy.push_back('\0');
  char* buffer = new char[bufferSize];
  for (uint32_t i = 0; i < bufferSize; i++) {
    if (i < path.size()) {
      buffer[i] = path[i];
    } else if (unterminated) {
      buffer[i] = 'x';
    } else {
      buffer[i] = i == path.size() ? '\0' : '#';
    }
  }
  const std::string before(buffer, bufferSize);

  const int joined = AppendPathComponent(buffer, bufferSize, componentCopy.data());
  const std::string after(buffer, bufferSize);
  delete[] buffer;

  const size_t length = strnlen(before.data(), bufferSize);
  bool fits = length < bufferSize;
  std::string expected = before;
  if (fits) {
    const char last = length > 0 ? before[length - 1] : '\\';
    const std::string separator = last == '\\' || last == '/' ? "" : "\\";
    const std::string text = before.substr(0, length) + separator + component;
    fits = text.size() + 2 <= bufferSize;
    if (fits) expected.replace(0, text.size() + 2, text + std::string(2, '\0'));
  }
  Require(joined == (fits ? 1 : 0));
  Require(after == expected);
}

#ifndef _WIN32
// Characters the run's paths are made of: single bytes, separators, dots, a space, a single-byte
// kana, and a double-byte character whose second byte is 0x5C.
const char* const kPieces[] = {"a", "B",        "7",    ".", "\\", "/",
                               " ", "\x95\x5C", "\xB1", "~", "..", "_"};
constexpr size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

class Picker {
 public:
  Picker(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // `length` bytes of path.
  std::string Path(size_t length) {
    std::string out;
    while (out.size() < length) {
      const char* piece = size_ == 0 ? "a" : kPieces[data_[at_++ % size_] % kPieceCount];
      if (out.size() + strlen(piece) > length) piece = "a";
      out += piece;
    }
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

void PlayRun(const uint8_t* data, size_t size) {
  if (size < 10) return;
  const uint8_t instLength = data[3], dataLength = data[4], folderLength = data[5];
  const size_t pathLength = size_t{data[6]} * 2, copyLength = size_t{data[8]} * 2;
  const uint8_t kind = data[7], check = data[9];
  Picker pick(data + 10, size - 10);
  run_machine::Settings settings;
  settings.instPath = "C:\\" + pick.Path(instLength);
  settings.dataPath = dataLength == 0 ? "" : "D:\\" + pick.Path(dataLength);
  settings.dataFolder = pick.Path(folderLength);
  const std::string entryPath = pick.Path(pathLength);
  const std::string copyPath = pick.Path(copyLength);
  const char* const kKinds[] = {"", "u,", "d,"};
  const char* const kChecks[] = {"DISK.CHK", "", "movie", "NONE.CHK"};
  for (std::string& file : settings.checkFiles) file = kChecks[check % 4];
  settings.makeBases = true;
  settings.instMode = 1;

  std::string script =
      "[SETUP]\r\nCompanyName=c\r\nGameTitle=t\r\nGameClass=k\r\nGameDir=g\r\n[UPDATE]\r\n";
  if (kind & 0x10) script += "OverwriteOnly=1\r\n";
  script += std::string("UpdateFile00=") + kKinds[kind % 3] + entryPath + "\r\n";
  if (kind & 0x20) script += "UpdateFile01=GAME.ARC\r\n";
  script += "CopyFile00=1:" + copyPath + "\r\n";
  const std::string path =
      WriteFuzzFile("paths_fuzz", reinterpret_cast<const uint8_t*>(script.data()), script.size());
  if (path.empty() || path.size() >= kPathSize) {
    RemoveFuzzFile(path);
    return;
  }
  run_machine::TheMachine().Play(path.c_str(), settings);
  RemoveFuzzFile(path);
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 4096) return 0;
  CheckAppend(data, size);
#ifndef _WIN32
  if (data[2] & 0x80) PlayRun(data, size);
#endif
  return 0;
}
