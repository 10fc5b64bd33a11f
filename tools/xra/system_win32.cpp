// What xra needs of Windows: whether stderr is a console, and name conversion between the ANSI
// code page, in which the program receives its arguments and names its files, and code page 932
// (the same bytes where the ANSI code page is 932).
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "tools/xra/xra.h"

namespace {

// Converts through UTF-16 and returns false when `in` is not valid in `from` or when any character
// has no form in `to`. On false, `out` is left as it was.
bool Convert(UINT from, UINT to, const std::string& in, std::string* out) {
  // Empty input is handled first because MultiByteToWideChar returns 0 for a zero length, and the
  // check below would take that for a failure.
  if (in.empty()) {
    out->clear();
    return true;
  }
  // With a null buffer this call only measures: it gives the count of UTF-16 units needed, or 0
  // when MB_ERR_INVALID_CHARS finds a byte sequence that is invalid in `from`.
  const int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(),
                                       static_cast<int>(in.size()), nullptr, 0);
  if (wide <= 0) return false;
  // With one code page on both sides the bytes come back as they are, but only after the measuring
  // call has shown that they are valid in it.
  if (from == to) {
    *out = in;
    return true;
  }
  std::wstring w(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), &w[0],
                      wide);
  // WideCharToMultiByte sets `lossy` when it had to put a default character in place of one with
  // no form in `to`.
  BOOL lossy = FALSE;
  const int bytes = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, &lossy);
  if (bytes <= 0) return false;
  std::string result(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, w.data(), wide, &result[0], bytes, nullptr, &lossy);
  // A replaced character would give a different name, so the whole conversion is refused.
  if (lossy) return false;
  *out = result;
  return true;
}

}  // namespace

void InitSystem() {}

bool NameToPackage(const std::string& native, std::string* cp932) {
  // GetACP gives the ANSI code page that the -A calls use. Where that page is 932, this call only
  // validates the bytes.
  return Convert(GetACP(), 932, native, cp932);
}

bool NameFromPackage(const std::string& cp932, std::string* native) {
  return Convert(932, GetACP(), cp932, native);
}

// Only checks that the bytes decode as code page 932; nothing is converted to the ANSI code page.
bool ConvertsFromCp932(const std::string& cp932) {
  return cp932.empty() || MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, cp932.data(),
                                              static_cast<int>(cp932.size()), nullptr, 0) > 0;
}

// Two names that give one key name one file here, since the file systems ignore case.
std::string FileNameKey(const std::string& native) {
  // Windows' file systems match names without regard to case.
  std::string key(native.size(), '\0');
  PlatFoldName(native.c_str(), &key[0]);
  return key;
}

// _isatty is nonzero only for a character device, so stderr redirected to a file or a pipe gives
// false.
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

// These have no work to do on this system.
void HoldInterrupts() {}
void ReleaseInterrupts() {}

// Takes one character. `wide` holds 4 UTF-16 units, and a longer input fails because the
// conversion returns 0 when the buffer is too small. For example, a two-byte character gives one
// unit and three UTF-8 bytes.
bool Cp932CharToUtf8(const std::string& character, std::string* utf8) {
  wchar_t wide[4];
  const int n = MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, character.data(),
                                    static_cast<int>(character.size()), wide, 4);
  if (n <= 0) return false;
  char bytes[16];
  // Four UTF-16 units need at most 12 UTF-8 bytes, so 16 is enough.
  const int m = WideCharToMultiByte(CP_UTF8, 0, wide, n, bytes, sizeof bytes, nullptr, nullptr);
  if (m <= 0) return false;
  utf8->assign(bytes, static_cast<size_t>(m));
  return true;
}

bool ListFolder(const std::string& path, std::vector<FolderItem>* items, uint32_t* error) {
  WIN32_FIND_DATAA found;
  // The "*" pattern matches every entry of `path`. FindFirstFileA also fills `found` with the
  // first entry.
  HANDLE search = FindFirstFileA(JoinPath(path, "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return false;
  }
  items->clear();
  do {
    const std::string name = found.cFileName;
    // In a do-while loop, `continue` goes to the condition, so FindNextFileA still runs after "."
    // and "..".
    if (name == "." || name == "..") continue;
    items->push_back(FolderItem{name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileA(search, &found));
  // FindNextFileA returns false both at the end and on an error. The code is read before FindClose
  // can change it, and only ERROR_NO_MORE_FILES is a normal end. After an error, `items` may hold
  // part of the list.
  const DWORD last = GetLastError();
  FindClose(search);
  if (last != ERROR_NO_MORE_FILES) {
    *error = last;
    return false;
  }
  return true;
}

// A missing path, or any error, gives false, just as a plain file does.
bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string ProgramPath() {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  // On truncation GetModuleFileNameA returns the full buffer size, so `n >= sizeof buffer` counts
  // as a failure, as 0 does.
  if (n == 0 || n >= sizeof buffer) return "";
  return std::string(buffer, n);
}

bool WriteScratchFile(const std::vector<uint8_t>& bytes, const char* suffix, std::string* path,
                      uint32_t* error) {
  char folder[MAX_PATH + 1];
  // When the buffer is too small, GetTempPathA returns the length it needs, which is at least
  // `sizeof folder`.
  const DWORD length = GetTempPathA(sizeof folder, folder);
  *path = length == 0 || length >= sizeof folder ? "the temporary folder" : folder;  // for a failure
  if (length == 0 || length >= sizeof folder) {
    *error = length == 0 ? GetLastError() : ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  // A name of our own, created exclusively: GetTempFileNameA's .tmp names cannot carry the
  // suffix, and the profile reader wants none of its own rules about names.
  for (int attempt = 0; attempt < 100; attempt++) {
    uint8_t random[4];
    PlatRandom(random, sizeof random);
    char name[64];
    snprintf(name, sizeof name, "xra-%02x%02x%02x%02x%s", random[0], random[1], random[2],
             random[3], suffix);
    const std::string candidate = JoinPath(folder, name);
    HANDLE file = CreateFileA(candidate.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      *error = GetLastError();
      return false;
    }
    DWORD written = 0;
    // An empty vector skips WriteFile, so `ok` stays TRUE and `written` is 0, as the size check
    // below expects.
    const BOOL ok = bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()),
                                               &written, nullptr);
    // The error is read before CloseHandle, which could overwrite it.
    const DWORD writeError = GetLastError();
    CloseHandle(file);
    if (!ok || written != bytes.size()) {
      *error = ok ? ERROR_HANDLE_DISK_FULL : writeError;
      DeleteFileA(candidate.c_str());
      return false;
    }
    *path = candidate;
    return true;
  }
  *error = ERROR_FILE_EXISTS;
  return false;
}

void RemoveScratchFile(const std::string& path) { DeleteFileA(path.c_str()); }

std::string OtherSystemCodePage() {
  const UINT codePage = GetACP();
  // Empty when the ANSI code page is 932, otherwise its number as text, for example "1252".
  return codePage == 932 ? std::string() : std::to_string(codePage);
}
