// Code page 932 and UTF-8 through the system's own tables, which are the ones the updater's
// texts are shown with.
#include <windows.h>

#include <string>

#include "tests/scenario/scenario.h"

namespace {

// Converts through UTF-16. Each API is called once to measure and once to fill. Input invalid in
// the source code page fails, and so does output the target cannot represent.
bool Convert(UINT from, UINT to, const std::string& in, std::string* out) {
  out->clear();
  // Empty input succeeds at once, since the APIs return 0 for zero length and that would read as
  // failure.
  if (in.empty()) return true;
  const int wide = MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(),
                                       static_cast<int>(in.size()), nullptr, 0);
  if (wide <= 0) return false;
  std::wstring units(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(from, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                      &units[0], wide);
  BOOL lossy = FALSE;
  // WideCharToMultiByte requires a null default-character flag for CP_UTF8, so loss is only asked
  // about for code page 932.
  BOOL* lossyOut = to == CP_UTF8 ? nullptr : &lossy;
  const int bytes = WideCharToMultiByte(to, 0, units.data(), wide, nullptr, 0, nullptr, lossyOut);
  if (bytes <= 0 || lossy) return false;
  out->assign(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(to, 0, units.data(), wide, &(*out)[0], bytes, nullptr, nullptr);
  return true;
}

}  // namespace

bool Utf8ToCp932(const std::string& utf8, std::string* cp932) {
  return Convert(CP_UTF8, 932, utf8, cp932);
}

bool Cp932ToUtf8(const std::string& cp932, std::string* utf8) {
  return Convert(932, CP_UTF8, cp932, utf8);
}
