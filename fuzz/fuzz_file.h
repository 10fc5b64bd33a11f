// For fuzz targets whose code under test reads a file by path: writes the input to a file of its
// own in the scratch folder (FuzzScratchFolder). Each input gets a new name, because the Windows
// profile reader keeps files it has read and would not see a rewrite within the file system's time
// resolution.
#ifndef FUZZ_FUZZ_FILE_H
#define FUZZ_FUZZ_FILE_H

#include <stddef.h>
#include <stdint.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

// The folder for a target's scratch files: Linux's memory file system when there is one, as the
// many small file operations of each input are many times slower on a disk; else the temporary
// folder. Empty when there is none.
inline std::filesystem::path FuzzScratchFolder() {
  std::error_code ec;
#ifndef _WIN32
  if (std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0) {
    return "/dev/shm";
  }
#endif
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path() : temp;
}

// Returns the path written, or "" when it cannot be written. The caller removes it.
inline std::string WriteFuzzFile(const char* stem, const uint8_t* data, size_t size) {
  static const std::string tag = std::to_string(std::random_device{}());
  static unsigned long counter = 0;
  static const std::filesystem::path folder = FuzzScratchFolder();
  if (folder.empty()) return "";
  const std::filesystem::path path =
      folder / (std::string(stem) + "-" + tag + "-" + std::to_string(counter++) + ".ini");
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  return out ? path.string() : "";
}

inline void RemoveFuzzFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

#endif
