// The platform interface on Windows: thin wrappers of the ANSI Windows calls.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <initializer_list>

#include "platform/own_errors.h"
#include "platform/platform.h"

// The casts between DWORD and uint32_t throughout, and the 32-bit halves split by ToFileTime and
// FromFileTime, rely on this size.
static_assert(sizeof(DWORD) == 4, "DWORD is 32 bits");

namespace {

// A PlatFile carries the HANDLE's bits unchanged, so a null PlatFile becomes a null handle, not
// INVALID_HANDLE_VALUE.
HANDLE ToHandle(PlatFile file) { return reinterpret_cast<HANDLE>(file); }

// CreateFileA fails with INVALID_HANDLE_VALUE rather than null; mapping it to nullptr lets callers
// test any open with a null check.
PlatFile FromHandle(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? nullptr : reinterpret_cast<PlatFile>(handle);
}

// Splits the 64-bit count into halves; for example, ticks 0x0000000100000002 gives dwHighDateTime
// 1 and dwLowDateTime 2.
FILETIME ToFileTime(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

// The exact inverse of ToFileTime, so a time read, kept and set again comes back unchanged.
uint64_t FromFileTime(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The signature PlatCallDiskFreeSpaceEx casts a procedure found at run time to: a root path and
// three 64-bit out-counts.
typedef BOOL(WINAPI* FreeSpaceExFn)(LPCSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

}  // namespace

// FILE_SHARE_READ lets others read the file while this handle is open, but not write or delete it;
// on a failed open the result is nullptr and CreateFileA's error stays readable.
PlatFile PlatOpenRead(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // Only whether the call succeeds is used; the information itself is discarded.
  BY_HANDLE_FILE_INFORMATION info;
  // A pipe, the console or a device such as NUL has no file information: not a file's bytes.
  // (GetFileType would tell too, but under Wine it updates the file's last-access time.)
  if (file != INVALID_HANDLE_VALUE && !GetFileInformationByHandle(file, &info)) {
    CloseHandle(file);
    // Set after CloseHandle, so the close cannot overwrite it, and read back through PlatLastError
    // and PlatErrorText.
    SetLastError(PlatErrorNotRegularFile);
    return nullptr;
  }
  return FromHandle(file);
}

// CREATE_NEW fails when the path exists, and share mode 0 keeps others from opening the file while
// the handle lives; exists may be null.
PlatFile PlatCreateNew(const char* path, int* exists) {
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (exists != nullptr) {
    // Read straight after CreateFileA and restored below, so the caller's PlatLastError still
    // reports the create call; exists is 1 only for a failed open caused by an existing file.
    const DWORD error = GetLastError();
    *exists = file == INVALID_HANDLE_VALUE &&
              (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS);
    SetLastError(error);
  }
  return FromHandle(file);
}

// Reports success and does nothing; both arguments are ignored.
int PlatCopyPermissions(const char*, PlatFile) { return 1; }

// Answers 1 only when both paths open and name the same volume serial and 64-bit file index; any
// failure to open or query yields 0, the same as different files.
int PlatSameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {a, b};
  for (int i = 0; i < 2; i++) {
    // No access asked for: the file's identity can be read even while another program holds it.
    HANDLE file = CreateFileA(paths[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const BOOL ok = GetFileInformationByHandle(file, &info[i]);
    // Closed before ok is tested, so a failed query does not leak the handle.
    CloseHandle(file);
    if (!ok) return 0;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

uint32_t PlatLastError() { return GetLastError(); }

// Tries the program's own error texts first, then the system's message table, then a bare number;
// the output is cleared first so an early return leaves it empty rather than holding old contents.
void PlatErrorText(uint32_t error, char* out, uint32_t size) {
  if (size == 0) return;
  out[0] = 0;
  if (const char* own = PlatOwnErrorText(error)) {
    // lstrcpynA copies at most size - 1 characters and a terminator, so a long text is cut to fit.
    lstrcpynA(out, own, static_cast<int>(size));
    return;
  }
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, 0, out, size, nullptr);
  if (n == 0) {
    // The longest number, "error 4294967295", needs 17 bytes with its terminator, so 24 always
    // fits; a smaller buffer is left empty.
    if (size >= 24) wsprintfA(out, "error %lu", static_cast<unsigned long>(error));
    return;
  }
  // The system's texts end in a period and a line end.
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ' ||
                   out[n - 1] == '.')) {
    out[--n] = 0;
  }
}

void PlatRandom(void* out, uint32_t size) {
  // RtlGenRandom, exported as SystemFunction036, where the system has it; the clocks, the ids
  // and an address, mixed, where it does not.
  typedef BOOLEAN(WINAPI * GenRandomFn)(PVOID, ULONG);
  // The lookup runs once per process; looked is set before it, so a missing library or export is
  // not searched for again, and the library is kept loaded so genRandom stays callable.
  static GenRandomFn genRandom = nullptr;
  static bool looked = false;
  if (!looked) {
    looked = true;
    if (HMODULE advapi = LoadLibraryA("advapi32.dll")) {
      genRandom = reinterpret_cast<GenRandomFn>(
          reinterpret_cast<void (*)()>(GetProcAddress(advapi, "SystemFunction036")));
    }
  }
  // Any failure of the system generator falls through to fill the whole buffer from the mixer
  // below.
  if (genRandom != nullptr && genRandom(out, size)) return;
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Static, so each fallback call continues from the previous state, mixed with fresh clock
  // readings, rather than starting over.
  static uint64_t x = 0;
  x ^= static_cast<uint64_t>(counter.QuadPart) ^ (static_cast<uint64_t>(GetTickCount()) << 32) ^
       (static_cast<uint64_t>(GetCurrentProcessId()) << 16) ^ GetCurrentThreadId() ^
       reinterpret_cast<uintptr_t>(&counter);
  uint8_t* p = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < size; i++) {
    // Every output byte advances the state by one fixed step and runs two xor-shift-multiply
    // rounds and a final xor-shift; the low 8 bits are kept, so 16 bytes take 16 steps.
    x += 0x9E3779B97F4A7C15ull;
    uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    p[i] = static_cast<uint8_t>(z ^ (z >> 31));
  }
}

// CREATE_ALWAYS empties an existing file or makes a new one; share mode 0 keeps others out while
// it is open.
PlatFile PlatCreateWrite(const char* path) {
  return FromHandle(
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// done is written even when the read fails; a successful read that returns 0 bytes means the end
// of the file.
int PlatReadFile(PlatFile file, void* buffer, uint32_t size, uint32_t* done) {
  DWORD n = 0;
  BOOL ok = ReadFile(ToHandle(file), buffer, size, &n, nullptr);
  *done = n;
  return ok ? 1 : 0;
}

int PlatWriteFile(PlatFile file, const void* data, uint32_t size, uint32_t* done) {
  DWORD n = 0;
  BOOL ok = WriteFile(ToHandle(file), data, size, &n, nullptr);
  *done = n;
  return ok ? 1 : 0;
}

// Passing high as 0 makes the distance the 64-bit value 0:offset, so an offset of 2 GiB or more
// moves forward instead of being read as negative.
int PlatSeekFile(PlatFile file, uint32_t offset) {
  LONG high = 0;
  DWORD low = SetFilePointer(ToHandle(file), static_cast<LONG>(offset), &high, FILE_BEGIN);
  // 0xFFFFFFFF is also a valid low part, so only a set error code marks a failure.
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return 0;
  // Answers 1 only when the new position is exactly the offset asked for, below 4 GiB.
  return low == offset && high == 0;
}

// A file of 4 GiB or more cannot fit the 32-bit size and yields 0; size is written only on
// success.
int PlatFileSize(PlatFile file, uint32_t* size) {
  DWORD high = 0;
  DWORD low = GetFileSize(ToHandle(file), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return 0;
  if (high != 0) return 0;
  *size = low;
  return 1;
}

// Any out pointer may be null to skip that time; the values are raw FILETIME counts of
// 100-nanosecond intervals.
int PlatGetFileTimes(PlatFile file, uint64_t* creation, uint64_t* access, uint64_t* write) {
  FILETIME c, a, w;
  if (!GetFileTime(ToHandle(file), &c, &a, &w)) return 0;
  if (creation != nullptr) *creation = FromFileTime(c);
  if (access != nullptr) *access = FromFileTime(a);
  if (write != nullptr) *write = FromFileTime(w);
  return 1;
}

int PlatSetFileTimes(PlatFile file, const uint64_t* creation, const uint64_t* access,
                     const uint64_t* write) {
  // All three are checked before anything is set, so one bad value leaves every time of the file
  // unchanged.
  for (const uint64_t* t : {creation, access, write}) {
    if (t != nullptr && *t >= 0x8000000000000000ull) {
      // Beyond what a file time can be (year 30828).
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
  }
  // Only the times asked for are filled; a null pointer tells SetFileTime to leave that time
  // unchanged.
  FILETIME c, a, w;
  if (creation != nullptr) c = ToFileTime(*creation);
  if (access != nullptr) a = ToFileTime(*access);
  if (write != nullptr) w = ToFileTime(*write);
  return SetFileTime(ToHandle(file), creation ? &c : nullptr, access ? &a : nullptr,
                     write ? &w : nullptr)
             ? 1
             : 0;
}

void PlatCloseFile(PlatFile file) {
  if (file != nullptr) CloseHandle(ToHandle(file));
}

uint32_t PlatGetFileAttributes(const char* path) { return GetFileAttributesA(path); }

int PlatSetFileAttributes(const char* path, uint32_t attributes) {
  return SetFileAttributesA(path, attributes) ? 1 : 0;
}

int PlatDeleteFile(const char* path) { return DeleteFileA(path) ? 1 : 0; }

int PlatCreateDirectory(const char* path) { return CreateDirectoryA(path, nullptr) ? 1 : 0; }

// A target that is missing, or whose attributes cannot be read, passes, and the move itself
// decides.
int PlatCanReplace(const char* to) {
  // Windows refuses to move a file onto a read-only one, but Wine run as root does not; asked
  // first, the refusal is the same everywhere.
  const DWORD attributes = GetFileAttributesA(to);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return 1;
}

int PlatReplaceFile(const char* from, const char* to) {
  if (!PlatCanReplace(to)) return 0;
  // MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the disk.
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 1 : 0;
}

// A GMEM_FIXED block's handle is its address, so the handle is used as the pointer and PlatFree
// gives it back.
void* PlatAlloc(uint32_t size) { return reinterpret_cast<void*>(GlobalAlloc(GMEM_FIXED, size)); }

void PlatFree(void* block) {
  if (block != nullptr) GlobalFree(reinterpret_cast<HGLOBAL>(block));
}

uint32_t PlatGetDriveType(const char* root) { return GetDriveTypeA(root); }

int PlatGetDiskFreeSpace(const char* root, uint32_t* sectorsPerCluster, uint32_t* bytesPerSector,
                         uint32_t* freeClusters, uint32_t* totalClusters) {
  DWORD spc = 0, bps = 0, fc = 0, tc = 0;
  // The four outputs are written only on success.
  if (!GetDiskFreeSpaceA(root, &spc, &bps, &fc, &tc)) return 0;
  *sectorsPerCluster = spc;
  *bytesPerSector = bps;
  *freeClusters = fc;
  *totalClusters = tc;
  return 1;
}

PlatLibrary PlatLoadLibrary(const char* name) {
  return reinterpret_cast<PlatLibrary>(LoadLibraryA(name));
}

PlatProc PlatFindProc(PlatLibrary library, const char* name) {
  return reinterpret_cast<PlatProc>(
      reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name)));
}

void PlatFreeLibrary(PlatLibrary library) {
  if (library != nullptr) FreeLibrary(reinterpret_cast<HMODULE>(library));
}

// A null proc fails like a failed call; freeToCaller and total are required, totalFree is
// optional, and the 64-bit counts cover volumes too large for PlatGetDiskFreeSpace's 32-bit
// cluster counts.
int PlatCallDiskFreeSpaceEx(PlatProc proc, const char* root, uint64_t* freeToCaller,
                            uint64_t* total, uint64_t* totalFree) {
  FreeSpaceExFn fn = reinterpret_cast<FreeSpaceExFn>(reinterpret_cast<void*>(proc));
  ULARGE_INTEGER a, b, c;
  if (fn == nullptr || !fn(root, &a, &b, &c)) return 0;
  *freeToCaller = a.QuadPart;
  *total = b.QuadPart;
  if (totalFree != nullptr) *totalFree = c.QuadPart;
  return 1;
}

uint32_t PlatGetProfileString(const char* section, const char* key, const char* def, char* out,
                              uint32_t size, const char* file) {
  // Returns the number of characters copied, without the terminator.
  return GetPrivateProfileStringA(section, key, def, out, size, file);
}


int32_t PlatCompareNoCase(const char* a, const char* b) { return lstrcmpiA(a, b); }

// Tells whether the byte opens a two-byte character in the current ANSI code page.
int PlatIsLeadByte(uint8_t c) { return IsDBCSLeadByte(c) ? 1 : 0; }

// ---- windows, the dialog, cursors ---------------------------------------------------------------

namespace {

HWND ToHwnd(PlatWindow window) { return reinterpret_cast<HWND>(window); }
PlatWindow FromHwnd(HWND window) { return reinterpret_cast<PlatWindow>(window); }

// The logic's procedure behind the one dialog the process shows at a time.
PlatDialogProc gDialogProc = nullptr;

// Hands each message to the current procedure with its parameters widened; FALSE tells the dialog
// manager the message was not handled.
INT_PTR CALLBACK DialogTrampoline(HWND dialog, UINT message, WPARAM first, LPARAM second) {
  if (gDialogProc == nullptr) return FALSE;
  return gDialogProc(FromHwnd(dialog), message, static_cast<uint64_t>(first),
                     static_cast<int64_t>(second));
}

}  // namespace

PlatWindow PlatFindWindow(const char* className, const char* title) {
  return FromHwnd(FindWindowA(className, title));
}

PlatWindow PlatFindDialogWindow(const char* title) {
  return FromHwnd(FindWindowA(MAKEINTATOM(0x8002), title));
}

// ShowWindow answers whether the window was visible before, so that is what this returns.
int PlatShowWindow(PlatWindow window, int32_t command) {
  return ShowWindow(ToHwnd(window), command) ? 1 : 0;
}

int PlatSetForegroundWindow(PlatWindow window) {
  return SetForegroundWindow(ToHwnd(window)) ? 1 : 0;
}

// Setting the procedure before the call lets the first message, which carries param, reach it;
// restoring the outer one afterwards lets a dialog opened from inside another's procedure hand
// messages back when it closes.
int64_t PlatDialogBox(PlatModule module, uint32_t templateId, PlatDialogProc proc, int64_t param) {
  PlatDialogProc outer = gDialogProc;
  gDialogProc = proc;
  const INT_PTR result =
      DialogBoxParamA(reinterpret_cast<HINSTANCE>(module), MAKEINTRESOURCEA(templateId), nullptr,
                      DialogTrampoline, static_cast<LPARAM>(param));
  gDialogProc = outer;
  return result;
}

// The result becomes PlatDialogBox's return value.
int PlatEndDialog(PlatWindow dialog, int64_t result) {
  return EndDialog(ToHwnd(dialog), static_cast<INT_PTR>(result)) ? 1 : 0;
}

int PlatSetWindowText(PlatWindow window, const char* text) {
  return SetWindowTextA(ToHwnd(window), text) ? 1 : 0;
}

int PlatSetDlgItemText(PlatWindow dialog, int32_t id, const char* text) {
  return SetDlgItemTextA(ToHwnd(dialog), id, text) ? 1 : 0;
}

PlatWindow PlatGetDlgItem(PlatWindow dialog, int32_t id) {
  return FromHwnd(GetDlgItem(ToHwnd(dialog), id));
}

int PlatEnableWindow(PlatWindow window, int32_t enable) {
  // EnableWindow answers whether the window was disabled before, not whether the call worked.
  EnableWindow(ToHwnd(window), enable ? TRUE : FALSE);
  return 1;
}

// Returns the window that had the focus before.
PlatWindow PlatSetFocus(PlatWindow window) { return FromHwnd(SetFocus(ToHwnd(window))); }

// A null module selects the system's predefined cursors.
PlatCursor PlatLoadSystemCursor(uint32_t id) {
  return reinterpret_cast<PlatCursor>(LoadCursorA(nullptr, MAKEINTRESOURCEA(id)));
}

// Returns the cursor that was set before.
PlatCursor PlatSetCursor(PlatCursor cursor) {
  return reinterpret_cast<PlatCursor>(SetCursor(reinterpret_cast<HCURSOR>(cursor)));
}

// ---- shell, process, resources, registry ------------------------------------------------------

int32_t PlatShellCopy(PlatWindow owner, const char* from, const char* to, uint32_t flags,
                      int32_t* anyAborted) {
  SHFILEOPSTRUCTA op;
  // Zeroed so that every field not set below is null or 0; from and to must each end in a double
  // null, as SHFileOperationA reads lists.
  ZeroMemory(&op, sizeof op);
  op.hwnd = ToHwnd(owner);
  op.wFunc = FO_COPY;
  op.pFrom = from;
  op.pTo = to;
  op.fFlags = static_cast<FILEOP_FLAGS>(flags);
  // Returns 0 on success; anyAborted is written on every path.
  const int result = SHFileOperationA(&op);
  *anyAborted = op.fAnyOperationsAborted ? 1 : 0;
  return result;
}

void PlatInitCom() { CoInitialize(nullptr); }

// Returns the length copied, or the size needed when out is too small.
uint32_t PlatGetTempPath(uint32_t size, char* out) { return GetTempPathA(size, out); }

PlatModule PlatOwnModule() { return reinterpret_cast<PlatModule>(GetModuleHandleA(nullptr)); }

uint32_t PlatCurrentProcessId() { return GetCurrentProcessId(); }

// A resource is read in order: find it, load it, then lock the loaded data for a pointer to its
// bytes, whose count PlatSizeofResource gives.
PlatResource PlatFindResource(PlatModule module, uint32_t id, const char* type) {
  return reinterpret_cast<PlatResource>(
      FindResourceA(reinterpret_cast<HMODULE>(module), MAKEINTRESOURCEA(id), type));
}

uint32_t PlatSizeofResource(PlatModule module, PlatResource resource) {
  return SizeofResource(reinterpret_cast<HMODULE>(module), reinterpret_cast<HRSRC>(resource));
}

PlatResourceData PlatLoadResource(PlatModule module, PlatResource resource) {
  return reinterpret_cast<PlatResourceData>(
      LoadResource(reinterpret_cast<HMODULE>(module), reinterpret_cast<HRSRC>(resource)));
}

const void* PlatLockResource(PlatResourceData data) {
  return LockResource(reinterpret_cast<HGLOBAL>(data));
}

int32_t PlatRegOpenCurrentUserKey(const char* path, uint32_t access, PlatKey* key) {
  HKEY opened = nullptr;
  const LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, access, &opened);
  *key = result == ERROR_SUCCESS ? reinterpret_cast<PlatKey>(opened) : nullptr;
  return result;
}

int32_t PlatRegQueryValue(PlatKey key, const char* name, void* data, uint32_t* size) {
  // size goes in as the buffer's capacity and comes back as the bytes stored, or as the bytes
  // needed when the result is ERROR_MORE_DATA; the value's type is not asked for.
  DWORD count = *size;
  const LONG result = RegQueryValueExA(reinterpret_cast<HKEY>(key), name, nullptr, nullptr,
                                       static_cast<BYTE*>(data), &count);
  *size = count;
  return result;
}

void PlatRegCloseKey(PlatKey key) {
  if (key != nullptr) RegCloseKey(reinterpret_cast<HKEY>(key));
}
