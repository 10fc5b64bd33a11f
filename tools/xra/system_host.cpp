// What xra needs of Linux: whether stderr is a terminal, name conversion between the locale's
// encoding (taken as UTF-8 in the plain C locale, as terminals are today) and code page 932
// through iconv, and the removal of a temporary file when a signal ends the program.
#include <dirent.h>
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "package/wholefile.h"
#include "tools/xra/xra.h"

namespace {

std::string gNativeCodeset = "UTF-8";

bool Convert(const char* from, const char* to, const std::string& in, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = &result[0];
  size_t dstLeft = result.size();
  const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  result.resize(result.size() - dstLeft);
  *out = result;
  return true;
}

// The scratch files of a dry run (at most two at a time: the script and SETUP.INI), in fixed
// storage that a signal handler may read.
constexpr int kScratchSlots = 4;
char gScratch[kScratchSlots][PATH_MAX];
volatile sig_atomic_t gScratchUsed[kScratchSlots];

// Every signal that ends a program by default, but those that cannot be caught.
const int kEnding[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                       SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE};

// Removes the temporary files writes have made, then ends as the signal would have.
void RemoveTemporaryAndEnd(int signal) {
  const char* temporary = gWholeFileTemporary;
  if (temporary != nullptr) unlink(temporary);
  for (ReplaceFile* r = gPendingReplaces; r != nullptr; r = r->next) unlink(r->temporary);
  for (int i = 0; i < kScratchSlots; i++) {
    if (gScratchUsed[i]) unlink(gScratch[i]);
  }
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

void InitSystem() {
  setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && *codeset != '\0' && strcmp(codeset, "ANSI_X3.4-1968") != 0) {
    gNativeCodeset = codeset;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = RemoveTemporaryAndEnd;
  sigemptyset(&action.sa_mask);
  for (int s : kEnding) sigaddset(&action.sa_mask, s);
  for (int s : kEnding) sigaction(s, &action, nullptr);
  // Past a file size limit, a write then fails with EFBIG and is reported and cleaned up.
  signal(SIGXFSZ, SIG_IGN);
}

bool NameToPackage(const std::string& native, std::string* cp932) {
  return Convert(gNativeCodeset.c_str(), "CP932", native, cp932);
}

bool NameFromPackage(const std::string& cp932, std::string* native) {
  return Convert("CP932", gNativeCodeset.c_str(), cp932, native);
}

bool ConvertsFromCp932(const std::string& cp932) {
  std::string ignored;
  return Convert("CP932", "UTF-32LE", cp932, &ignored);
}

std::string FileNameKey(const std::string& native) { return native; }

bool StderrIsTerminal() { return isatty(fileno(stderr)) != 0; }

void HoldInterrupts() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEnding) sigaddset(&held, s);
  sigprocmask(SIG_BLOCK, &held, nullptr);
}

void ReleaseInterrupts() {
  sigset_t held;
  sigemptyset(&held);
  for (int s : kEnding) sigaddset(&held, s);
  sigprocmask(SIG_UNBLOCK, &held, nullptr);
}

bool Cp932CharToUtf8(const std::string& character, std::string* utf8) {
  return Convert("CP932", "UTF-8", character, utf8);
}

bool ListFolder(const std::string& path, std::vector<FolderItem>* items, uint32_t* error) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) {
    *error = static_cast<uint32_t>(errno);
    return false;
  }
  items->clear();
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    const bool folder = stat(JoinPath(path, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    items->push_back(FolderItem{name, folder});
  }
  const int failed = errno;
  closedir(dir);
  if (failed != 0) {
    *error = static_cast<uint32_t>(failed);
    return false;
  }
  return true;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, static_cast<size_t>(n));
}

bool WriteScratchFile(const std::vector<uint8_t>& bytes, const char* suffix, std::string* path,
                      uint32_t* error) {
  const char* base = getenv("TMPDIR");
  if (base == nullptr || *base == '\0') base = "/tmp";
  *path = base;  // what a failure names
  int slot = 0;
  while (slot < kScratchSlots && gScratchUsed[slot]) slot++;
  std::string name = JoinPath(base, std::string("xra-XXXXXX") + suffix);
  if (slot == kScratchSlots || name.size() >= PATH_MAX) {
    *error = ENAMETOOLONG;
    return false;
  }
  memcpy(gScratch[slot], name.c_str(), name.size() + 1);
  const int fd = mkstemps(gScratch[slot], static_cast<int>(strlen(suffix)));
  if (fd < 0) {
    *error = static_cast<uint32_t>(errno);
    return false;
  }
  gScratchUsed[slot] = 1;
  *path = gScratch[slot];
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      *error = static_cast<uint32_t>(n < 0 ? errno : ENOSPC);
      close(fd);
      RemoveScratchFile(*path);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    *error = static_cast<uint32_t>(errno);
    RemoveScratchFile(*path);
    return false;
  }
  return true;
}

void RemoveScratchFile(const std::string& path) {
  for (int i = 0; i < kScratchSlots; i++) {
    if (gScratchUsed[i] && path == gScratch[i]) {
      unlink(gScratch[i]);
      gScratchUsed[i] = 0;
    }
  }
}

std::string OtherSystemCodePage() { return ""; }
