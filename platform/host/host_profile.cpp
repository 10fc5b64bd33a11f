// Profile (INI) files of the stand-in: the file is read through the stand-in's drives (a locked
// file cannot be read), and its text by the rules of platform/profile_text.h.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/host/host_control.h"
#include "platform/host/host_state.h"
#include "platform/platform.h"
#include "platform/profile_text.h"

namespace {

bool ReadAll(const char* path, std::string* text) {
  const std::string native = HostNativePath(path);
  if (native.empty() || HostIsLocked(native)) return false;
  const int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char chunk[65536];
  while (ok) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0) ok = false;
    if (got <= 0) break;
    text->append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ok;
}

}  // namespace

uint32_t PlatGetProfileString(const char* section, const char* key, const char* def, char* out,
                              uint32_t size, const char* file) {
  std::string text;
  const bool read = file != nullptr && !HostFailsNow(HostOp::ProfileRead, file) &&
                    ReadAll(file, &text);
  return ProfileValue(read ? text.data() : nullptr, text.size(), section, key, def, out, size);
}
