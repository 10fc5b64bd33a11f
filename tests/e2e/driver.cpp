// Plays one scenario of tests/scenarios on the real system: a Windows program, run under Wine in a
// prefix of the scenario's own (tests/e2e/wine-scenario makes it).
//
// It builds the machine the scenario describes (files with their times and attributes, the
// registry, discs in the CD-ROM drives, other programs' windows), writes the scenario's package
// into a copy of the real UPDATE.exe, starts it, and plays the player: it waits until the updater
// waits for the player, reads the wizard's and the boxes' texts and states as another program
// sees them, clicks only what a person could click, answers boxes, inserts and ejects discs and
// closes windows, each step when the scenario says. It writes the transcript in the scenarios'
// notation and compares it with the observable part of the expected one (ObservableTranscript),
// then checks every file as the host test does.
//
// Usage: e2e_driver SCENARIO STUB WORK [--volumes LETTERS] [--shots UNIXDIR] [--files TSV]
//                   [--interactive]
//   WORK      the scenario's folder (a Windows path), holding the drive folders that the prefix's
//             drive links point at (drive-q, drive-r, drive-<letter> for other fixed drives);
//             the driver writes the updater there
//   --volumes the fixed drives (lower-case letters, or "-" for none) that are volumes of their own,
//             whose free space the driver sets to what the scenario gives by a filler file in the
//             root; a scenario that gives another drive's free space is skipped (exit 77)
//   --shots   a picture of the waiting window (a box or the wizard, cut from the screen) each
//             time the updater waits for the player, written by ImageMagick's import into
//             UNIXDIR, listed with its text in UNIXDIR/shots.tsv
//   --files   the installation before and after, one line per file (TSV; not Wine's own folders)
//   --updater EXE  run this finished updater (as `xra updater` made it) instead of writing the
//             scenario's members into STUB
//   --interactive  build the machine and start the updater, and let a person play it
// Exit: 0 as expected, 1 not as expected, 2 a usage or set-up error, 3 the scenario asks for what
// cannot be made on the real system (it should say host-only), 77 skipped for want of a volume.
#include <windows.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/scenario/scenario.h"
#include "tools/xra/pe_resources.h"

namespace {

const DWORD kWaitLimitMs = 20000;  // for any one state of the updater
const int kInfoText = 1001;
const int kButtons[] = {1, 2, 4};  // Next, Abort, Back

std::string g_work;     // the scenario's folder, Windows path without a final backslash
std::string g_volumes;  // the letters of fixed drives that are volumes of their own
const char kFiller[] = "xra-free-space.bin";  // in such a volume's root: what is not free

[[noreturn]] void Die(int code, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void Die(int code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stderr);
  ExitProcess(static_cast<UINT>(code));
}

uint64_t NowTicks() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

std::string Utf8(const std::string& cp932) {
  std::string out;
  return Cp932ToUtf8(cp932, &out) ? out : EncodeNotation(cp932);
}

// ---- the machine ---------------------------------------------------------------------------------

std::string DriveFolder(char letter) {
  return g_work + "\\drive-" + static_cast<char>(tolower(static_cast<unsigned char>(letter)));
}

std::string Root(char letter) { return std::string(1, letter) + ":"; }

// Wine's own folders on C:, which a scenario never names.
bool SystemFolder(const std::string& path) {
  static const char* const kSystem[] = {"C:\\windows", "C:\\users", "C:\\ProgramData",
                                        "C:\\Program Files", "C:\\Program Files (x86)"};
  for (const char* s : kSystem) {
    const size_t n = strlen(s);
    if (path.size() >= n && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(),
                                           static_cast<int>(n), s, static_cast<int>(n)) == CSTR_EQUAL &&
        (path.size() == n || path[n] == '\\')) {
      return true;
    }
  }
  return false;
}

// "X:\rest" on a drive of the scenario, as the path itself; empty for anything else. A disc's
// files are nowhere but in the drive that holds it, as on a real machine (and as a long disc path
// would not fit below the scenario's folder).
// Whether every name of `rest` ("\a\b") is one the system keeps as it is: no "." or "..", none
// ending in a dot or a space, which the system would take away. A path of other names could
// reach past the folder it seems to be in.
bool PlainNames(const std::string& rest) {
  size_t start = 0;
  while (start < rest.size()) {
    while (start < rest.size() && rest[start] == '\\') start++;
    size_t end = start;
    while (end < rest.size() && rest[end] != '\\') end += IsDBCSLeadByte(static_cast<BYTE>(rest[end])) ? 2 : 1;
    if (end > start) {
      const std::string name = rest.substr(start, end - start);
      if (name == "." || name == ".." || name.back() == '.' || name.back() == ' ') return false;
    }
    start = end;
  }
  return true;
}

std::string Native(const Scenario& s, const std::string& path) {
  const size_t colon = path.find(':');
  if (colon != 1) return "";
  std::string rest = path.substr(colon + 1);
  if (!PlainNames(rest)) return "";
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (!rest.empty() && rest[0] != '\\') rest = "\\" + rest;
  const char letter = static_cast<char>(toupper(static_cast<unsigned char>(path[0])));
  for (const ScenarioDrive& d : s.drives) {
    // A CD-ROM drive's files are a disc's, which nothing may change; the system's folders are
    // looked at only for changes, not for what a scenario expects.
    if (d.letter != letter || d.type != ScenarioDriveType::Fixed) continue;
    std::string native = std::string(1, letter) + ":" + (rest.empty() ? "\\" : rest);
    if (SystemFolder(native)) return "";
    // An existing file by the letter case it has on the disk, which is how the walk names it.
    char found[MAX_PATH];
    const DWORD length = GetLongPathNameA(native.c_str(), found, sizeof found);
    if (length > 0 && length < sizeof found && lstrcmpiA(found, native.c_str()) == 0) native = found;
    return native;
  }
  return "";
}

std::string Shown(const std::string& native) { return EncodeNotation(native); }

// The folder part of `path` without its last separator, by the system's rule for a 0x5C second
// byte; empty when there is none.
std::string Parent(const std::string& path) {
  const uint32_t length = PlatFolderLength(path.c_str());
  return length == 0 ? "" : path.substr(0, length - 1);
}

// `path` and every folder above it that is missing.
void MakeFolders(const std::string& path) {
  if (path.size() <= 3 || GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
  MakeFolders(Parent(path));
  CreateDirectoryA(path.c_str(), nullptr);
}

void WriteScenarioFile(const ScenarioFile& f, const std::string& native) {
  if (f.directory) {
    MakeFolders(native);
    return;
  }
  MakeFolders(Parent(native));
  PlatFile file = PlatCreateWrite(native.c_str());
  if (file == nullptr) Die(2, "cannot write %s: error %lu", Utf8(native).c_str(), GetLastError());
  uint32_t done = 0;
  if (!f.content.empty()) PlatWriteFile(file, f.content.data(), static_cast<uint32_t>(f.content.size()), &done);
  PlatSetFileTimes(file, &f.time, &f.time, &f.time);
  PlatCloseFile(file);
  if (f.readOnly) SetFileAttributesA(native.c_str(), FILE_ATTRIBUTE_READONLY);
}

// Calls `each` with the path and the find data of every entry of `folder` but . and ..
template <typename Each>
void ForEachEntry(const std::string& folder, Each each) {
  WIN32_FIND_DATAA fd;
  HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    each((folder.back() == '\\' ? folder : folder + "\\") + name, fd);
  } while (FindNextFileA(find, &fd));
  FindClose(find);
}

void EmptyFolder(const std::string& folder) {
  ForEachEntry(folder, [](const std::string& path, const WIN32_FIND_DATAA& fd) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      EmptyFolder(path);
      RemoveDirectoryA(path.c_str());
    } else {
      DeleteFileA(path.c_str());
    }
  });
}

void SetFreeSpace(char letter, uint64_t bytes);
std::string WindowsPath(const std::string& unix);

// A disc into a drive: the drive's folder gets the disc's files, as the disc holds them.
void InsertDisc(const Scenario& s, char letter, const std::string& disc) {
  const std::string folder = Root(letter);
  EmptyFolder(folder);
  const std::string prefix = disc + ":";
  for (const ScenarioFile& f : s.files) {
    if (f.path.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = f.path.substr(prefix.size());
    if (!rest.empty() && rest[0] != '\\') rest.insert(0, 1, '\\');
    WriteScenarioFile(f, folder + rest);
  }
}


uint64_t Ticks(const FILETIME& ft) { return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime; }

// Every file and folder below `folder`. In the system's folders (`whole` false) a file is its
// size and times, which show any write, without reading hundreds of megabytes each run.
void Walk(const std::string& folder, ScenarioTree* tree, bool whole) {
  ForEachEntry(folder, [&](const std::string& path, const WIN32_FIND_DATAA& fd) {
    if (folder.size() <= 3 && strcmp(fd.cFileName, kFiller) == 0) return;
    // A link leads out of the machine (the prefix's own are made folders).
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return;
    const bool inside = whole && !SystemFolder(path);
    ScenarioNode n;
    n.directory = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    n.readOnly = (fd.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (n.directory) {
      (*tree)[path] = n;
      Walk(path, tree, inside);
      return;
    }
    if (!inside) {
      n.content = "(" + std::to_string((uint64_t{fd.nFileSizeHigh} << 32) | fd.nFileSizeLow) + " bytes)";
      n.creation = Ticks(fd.ftCreationTime);
      n.write = Ticks(fd.ftLastWriteTime);
      (*tree)[path] = n;
      return;
    }
    // The times before the content: reading may move the last-access time.
    PlatFile file = PlatOpenRead(path.c_str());
    if (file != nullptr) {
      PlatGetFileTimes(file, &n.creation, &n.access, &n.write);
      char buffer[65536];
      uint32_t got = 0;
      while (PlatReadFile(file, buffer, sizeof buffer, &got) && got > 0) n.content.append(buffer, got);
      PlatCloseFile(file);
    } else {
      n.content = "(unreadable)";
    }
    (*tree)[path] = n;
  });
}

ScenarioTree Snapshot(const Scenario& s) {
  ScenarioTree tree;
  for (const ScenarioDrive& d : s.drives) {
    if (d.type == ScenarioDriveType::Fixed) Walk(std::string(1, d.letter) + ":\\", &tree, true);
  }
  return tree;
}

// ---- other programs' windows (the game, another updater) -------------------------------------------

struct StandIn {
  std::string name, className, title;
  bool updater = false;  // the wizard of another copy of the updater, in its own process
  HWND window = nullptr;
  WNDPROC base = nullptr;
  bool shown = false, activated = false;
  PROCESS_INFORMATION process = {};  // the other copy's
};

CRITICAL_SECTION g_events_lock;
std::vector<std::string> g_events;  // "show NAME", "foreground NAME", in the order they happened
std::vector<StandIn> g_standIns;

StandIn* StandInOf(HWND window) {
  for (StandIn& w : g_standIns) {
    if (w.window == window) return &w;
  }
  return nullptr;
}

void Record(StandIn* w, bool* flag, const char* what) {
  if (*flag) return;
  *flag = true;
  EnterCriticalSection(&g_events_lock);
  g_events.push_back(std::string(what) + " " + w->name);
  LeaveCriticalSection(&g_events_lock);
}

HANDLE g_standInsCaughtUp = nullptr;

LRESULT CALLBACK StandInProc(HWND window, UINT message, WPARAM first, LPARAM second) {
  StandIn* w = StandInOf(window);
  if (message == WM_APP) {
    SetEvent(g_standInsCaughtUp);
    return 0;
  }
  if (w != nullptr) {
    if (message == WM_SHOWWINDOW && first) Record(w, &w->shown, "show");
    if (message == WM_ACTIVATE && LOWORD(first) != WA_INACTIVE) Record(w, &w->activated, "foreground");
    if (message == WM_CLOSE) {
      DestroyWindow(window);
      return 0;
    }
    return CallWindowProcA(w->base, window, message, first, second);
  }
  return DefWindowProcA(window, message, first, second);
}

HANDLE g_standInsReady = nullptr;

DWORD WINAPI StandInThread(void*) {
  for (StandIn& w : g_standIns) {
    if (w.updater) continue;
    if (w.className != "#32770") {
      WNDCLASSA wc = {};
      wc.lpfnWndProc = DefWindowProcA;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = w.className.c_str();
      RegisterClassA(&wc);  // a second window of one class finds it registered
    }
    // Hidden, so that the updater's bringing it forward shows.
    w.window = CreateWindowExA(0, w.className.c_str(), w.title.c_str(), WS_OVERLAPPEDWINDOW, 40, 40,
                               320, 200, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (w.window == nullptr) Die(2, "cannot make the window %s", w.name.c_str());
    w.base = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(w.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(StandInProc)));
  }
  SetEvent(g_standInsReady);
  MSG msg;
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  return 0;
}

// ---- the updater's windows, as another program sees them -----------------------------------------

std::string TextOf(HWND window) {
  if (window == nullptr) return "";
  char buffer[4096];
  DWORD_PTR got = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof buffer, reinterpret_cast<LPARAM>(buffer),
                           SMTO_NORMAL, 5000, &got)) {
    return "(no answer from the window)";  // never what an expected text says
  }
  return std::string(buffer, std::min<size_t>(got, sizeof buffer - 1));
}

void Sync(HWND window) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
}

struct Windows {
  HWND wizard = nullptr;
  HWND box = nullptr;
};

struct FindState {
  DWORD process;
  Windows* found;
};

BOOL CALLBACK FindEach(HWND window, LPARAM param) {
  FindState* state = reinterpret_cast<FindState*>(param);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process != state->process || !IsWindowVisible(window)) return TRUE;
  char className[64] = {};
  GetClassNameA(window, className, sizeof className);
  if (strcmp(className, "#32770") != 0) return TRUE;
  if (GetDlgItem(window, kInfoText) != nullptr) {
    state->found->wizard = window;
  } else {
    state->found->box = window;
  }
  return TRUE;
}

Windows FindUpdaterWindows(DWORD process) {
  Windows found;
  FindState state{process, &found};
  EnumWindows(FindEach, reinterpret_cast<LPARAM>(&state));
  return found;
}

std::string OwnerName(HWND owner, HWND wizard) {
  if (owner == nullptr) return "none";
  if (owner == wizard) return "wizard";
  if (StandIn* w = StandInOf(owner)) return w->name;
  char text[32];
  snprintf(text, sizeof text, "%p", static_cast<void*>(owner));
  return text;
}

// The pixels of a `size` square at `origin` of the screen, or of `icon` drawn on `background`.
std::vector<uint32_t> Pixels(POINT origin, int size, HICON icon, COLORREF background) {
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = size;
  bi.bmiHeader.biHeight = -size;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  if (icon == nullptr) {
    BitBlt(memory, 0, 0, size, size, screen, origin.x, origin.y, SRCCOPY);
  } else {
    HBRUSH brush = CreateSolidBrush(background);
    RECT all = {0, 0, size, size};
    FillRect(memory, &all, brush);
    DeleteObject(brush);
    DrawIconEx(memory, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
  }
  GdiFlush();
  std::vector<uint32_t> out(static_cast<const uint32_t*>(bits),
                            static_cast<const uint32_t*>(bits) + static_cast<size_t>(size) * size);
  for (uint32_t& p : out) p &= 0xFFFFFF;
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return out;
}

// The MB_ICON bits of the system icon that the box's icon control shows; 0xF0 for none of them.
uint32_t IconKind(HWND iconControl) {
  const struct {
    LPCSTR id;
    uint32_t bits;
  } kIcons[] = {{IDI_HAND, MB_ICONHAND},
                {IDI_QUESTION, MB_ICONQUESTION},
                {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                {IDI_ASTERISK, MB_ICONASTERISK}};
  const int size = GetSystemMetrics(SM_CXICON);
  // The box paints in its own time (and the display after it), so the screen is read again
  // until it shows one of the icons, for a second at the most.
  for (int attempt = 0; attempt < 20; attempt++) {
    if (attempt > 0) Sleep(50);
    Sync(iconControl);
    POINT origin = {0, 0};
    ClientToScreen(iconControl, &origin);
    const std::vector<uint32_t> shown = Pixels(origin, size, nullptr, 0);
    HDC screen = GetDC(nullptr);
    const COLORREF background = GetPixel(screen, origin.x, origin.y);  // an icon's corner is clear
    ReleaseDC(nullptr, screen);
    for (const auto& k : kIcons) {
      if (Pixels(origin, size, LoadIconA(nullptr, k.id), background) == shown) return k.bits;
    }
  }
  return 0xF0;
}

// The style a box shows: its buttons and its icon.
uint32_t BoxStyle(HWND box) {
  uint32_t style = 0;
  const bool ok = GetDlgItem(box, IDOK) != nullptr, cancel = GetDlgItem(box, IDCANCEL) != nullptr;
  if (GetDlgItem(box, IDYES) != nullptr) {
    style = cancel ? MB_YESNOCANCEL : MB_YESNO;
  } else if (ok && cancel) {
    style = MB_OKCANCEL;
  }
  // Buttons of the other sets are not told apart: such a box reads as none of the styles.
  for (int id : {IDABORT, IDRETRY, IDIGNORE, IDTRYAGAIN, IDCONTINUE}) {
    if (GetDlgItem(box, id) != nullptr) style = 0xF;
  }
  // The default button, when it is not the first.
  HWND second = GetDlgItem(box, style == MB_OKCANCEL ? IDCANCEL : IDNO);
  if (style != 0 && second != nullptr && (GetWindowLongA(second, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON) {
    style |= MB_DEFBUTTON2;
  }
  // An icon's handle is its own process's, so which icon a box shows is told by its pixels on
  // the screen (each run has a display of its own, where nothing covers the box): each of the
  // system's icons is drawn here on the box's background and compared.
  DWORD_PTR icon = 0;
  HWND iconControl = GetDlgItem(box, 0x440);
  if (iconControl != nullptr &&
      SendMessageTimeoutA(iconControl, STM_GETICON, 0, 0, SMTO_NORMAL, 5000, &icon) && icon != 0) {
    style |= IconKind(iconControl);
  }
  return style;
}

ObservedDialog ReadWizard(HWND wizard, const std::map<int, std::string>& templateLabels,
                          const ObservedDialog& shown) {
  ObservedDialog now;
  now.hasTitle = now.hasText = true;
  now.title = EncodeNotation(TextOf(wizard));
  now.text = EncodeNotation(TextOf(GetDlgItem(wizard, kInfoText)));
  for (int id : kButtons) {
    HWND button = GetDlgItem(wizard, id);
    now.enabled[id] = button != nullptr && IsWindowEnabled(button);
    // A label counts once the updater has changed it from the dialog's own.
    const std::string label = EncodeNotation(TextOf(button));
    auto original = templateLabels.find(id);
    if (shown.items.count(id) != 0 || (original != templateLabels.end() && original->second != label)) {
      now.items[id] = label;
    }
  }
  return now;
}

// ---- steps -------------------------------------------------------------------------------------------

std::string Hex(uint64_t value) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::string StepText(const ScenarioStep& step) {
  const char* where = step.loop == ScenarioLoop::Box ? " (in a box)" : "";
  switch (step.kind) {
    case ScenarioStepKind::Click:
      return "click " + std::to_string(step.value) + where;
    case ScenarioStepKind::Command:
      return "command " + Hex(static_cast<uint64_t>(step.value)) + where;
    case ScenarioStepKind::SetCursor:
      return std::string("setcursor") + where;
    case ScenarioStepKind::Answer:
      return "answer " + std::to_string(step.value);
    case ScenarioStepKind::Close:
      return "close " + step.text;
    case ScenarioStepKind::Insert:
      return std::string("insert ") + step.letter + ": " + step.text;
    case ScenarioStepKind::Eject:
      return std::string("eject ") + step.letter + ":";
    case ScenarioStepKind::SetFree:
      return std::string("free ") + step.letter + ": " + std::to_string(step.value);
  }
  return "?";
}

bool IsWindowStep(const ScenarioStep& s) {
  return s.kind == ScenarioStepKind::Click || s.kind == ScenarioStepKind::Command ||
         s.kind == ScenarioStepKind::SetCursor;
}

// A click or command sent from a thread of its own: the sender waits while the handler runs, and
// through any box it opens, while the driver goes on watching.
struct Delivery {
  HWND dialog = nullptr;
  WPARAM first = 0;
  LPARAM second = 0;
  HANDLE done = nullptr;
};

DWORD WINAPI DeliverThread(void* param) {
  Delivery* d = static_cast<Delivery*>(param);
  DWORD_PTR ignored = 0;
  SendMessageTimeoutA(d->dialog, WM_COMMAND, d->first, d->second, SMTO_NORMAL, 10 * kWaitLimitMs,
                      &ignored);
  return 0;
}

// ---- the player -----------------------------------------------------------------------------------

class Player {
 public:
  Player(const Scenario& s, PROCESS_INFORMATION pi, const std::string& shots,
         const std::map<int, std::string>& templateLabels)
      : s_(s), pi_(pi), shots_(shots), steps_(s.steps.begin(), s.steps.end()),
        templateLabels_(templateLabels) {}

  std::vector<std::string> Play() {
    for (;;) {
      const Windows w = WaitForTurn();
      TakeEvents();
      if (wizard_ != nullptr && (!IsWindow(wizard_) || !IsWindowVisible(wizard_))) {
        out_.push_back("dialog ends");
        wizard_ = nullptr;
        shown_ = ObservedDialog();
      }
      if (w.wizard != nullptr && wizard_ == nullptr && !wizardSeen_) {
        wizard_ = w.wizard;
        wizardSeen_ = true;
        out_.push_back("dialog open");
      }
      if (exited_) {
        DWORD code = 0;
        GetExitCodeProcess(pi_.hProcess, &code);
        if (!steps_.empty()) {
          out_.push_back("! " + std::to_string(steps_.size()) + " steps the run never took, from " +
                         StepText(steps_.front()));
        }
        out_.push_back("exit " + std::to_string(static_cast<int32_t>(code)));
        return out_;
      }
      if (timedOut_) {
        out_.push_back("! the updater did not come to wait for the player within the time limit");
        TerminateProcess(pi_.hProcess, 99);
        return out_;
      }
      if (w.box != nullptr) {
        if (!PlayBox(w.box)) return Stop();
      } else if (!PlayWizard()) {
        return Stop();
      }
    }
  }

 private:
  std::vector<std::string> Stop() {
    TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, 5000);
    return out_;
  }

  bool Busy() const {
    return delivery_.done != nullptr && WaitForSingleObject(delivery_.done, 0) == WAIT_TIMEOUT;
  }

  // Until the updater waits for the player: a box is open, or the wizard is idle, or it has exited.
  Windows WaitForTurn() {
    const DWORD start = GetTickCount();
    for (;;) {
      Windows w = FindUpdaterWindows(pi_.dwProcessId);
      if (w.box != nullptr && w.box != answered_) {
        Sync(w.box);
        // A wizard being destroyed is a dialog window whose controls are gone, for a moment
        // still shown: a box always has a button.
        if (!IsWindow(w.box) || FindWindowExA(w.box, nullptr, "Button", nullptr) == nullptr) {
          Sleep(5);
          continue;
        }
        return w;
      }
      if (!Busy() && w.wizard != nullptr && w.box == nullptr) {
        Sync(w.wizard);
        // The handler may have opened a box in the meantime.
        Windows again = FindUpdaterWindows(pi_.dwProcessId);
        if (again.box == nullptr && again.wizard == w.wizard && !Busy()) return w;
        continue;
      }
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0) {
        exited_ = true;
        return Windows();
      }
      if (GetTickCount() - start > kWaitLimitMs) {
        timedOut_ = true;
        return Windows();
      }
      Sleep(5);
    }
  }

  // What the system has told the windows so far has reached them: a message posted now is taken
  // after it.
  void CatchUpStandIns() {
    for (const StandIn& w : g_standIns) {
      if (w.updater || !IsWindow(w.window)) continue;
      ResetEvent(g_standInsCaughtUp);
      if (PostMessageA(w.window, WM_APP, 0, 0)) WaitForSingleObject(g_standInsCaughtUp, 2000);
      return;
    }
  }

  void TakeEvents() {
    CatchUpStandIns();
    // Another copy's wizard lives in its process, so it is looked at instead: it was hidden, and
    // was neither shown nor the foreground window.
    for (StandIn& w : g_standIns) {
      if (!w.updater) continue;
      if (IsWindowVisible(w.window)) Record(&w, &w.shown, "show");
      if (GetForegroundWindow() == w.window) Record(&w, &w.activated, "foreground");
    }
    EnterCriticalSection(&g_events_lock);
    for (const std::string& e : g_events) out_.push_back(e);
    g_events.clear();
    LeaveCriticalSection(&g_events_lock);
  }

  void ShowWizardState() {
    if (wizard_ == nullptr) return;
    AppendDialogChanges(ReadWizard(wizard_, templateLabels_, shown_), &shown_, &out_);
  }

  void Screenshot(HWND window, const std::string& what) {
    if (shots_.empty()) return;
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    Sync(window);
    Sleep(300);
    char name[32];
    snprintf(name, sizeof name, "%02d.png", ++shotCount_);
    // The window with a margin, cut from the whole screen (which shows boxes as they are).
    RECT r = {};
    GetWindowRect(window, &r);
    char crop[96];
    snprintf(crop, sizeof crop, " -crop %ldx%ld+%ld+%ld +repage ", r.right - r.left + 24,
             r.bottom - r.top + 24, std::max(0L, r.left - 12), std::max(0L, r.top - 12));
    std::string command = "Z:\\usr\\bin\\import -window root" + std::string(crop) + "\"" + shots_ + "/" + name + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    // A Unix program started from Wine runs on its own: the handle does not wait for it. The
    // picture is done when its file is there and has stopped growing.
    const std::string file = WindowsPath(shots_) + "\\" + name;
    const DWORD start = GetTickCount();
    LONGLONG last = -1;
    while (GetTickCount() - start < kWaitLimitMs) {
      Sleep(100);
      WIN32_FILE_ATTRIBUTE_DATA data;
      if (!GetFileAttributesExA(file.c_str(), GetFileExInfoStandard, &data)) continue;
      const LONGLONG size = (LONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
      if (size > 0 && size == last) break;
      last = size;
    }
    if (last <= 0) Die(2, "ImageMagick's import made no picture %s", file.c_str());
    shotList_ += std::string(name) + "\t" + what + "\n";
  }

  // Environment steps: a window closes, a disc goes in or out.
  bool TakeEnvironmentStep(const ScenarioStep& step) {
    out_.push_back("> " + StepText(step));
    switch (step.kind) {
      case ScenarioStepKind::Close:
        for (StandIn& w : g_standIns) {
          if (w.name != step.text || !IsWindow(w.window)) continue;
          PostMessageA(w.window, WM_CLOSE, 0, 0);
          const DWORD start = GetTickCount();
          while (IsWindow(w.window) && GetTickCount() - start < 5000) Sleep(5);
        }
        return true;
      case ScenarioStepKind::Insert:
        InsertDisc(s_, step.letter, step.text);
        return true;
      case ScenarioStepKind::Eject:
        EmptyFolder(Root(step.letter));
        return true;
      case ScenarioStepKind::SetFree:
        SetFreeSpace(step.letter, static_cast<uint64_t>(step.value));
        return true;
      default:
        out_.push_back("! cannot take this step on the real system");
        return false;
    }
  }

  void Deliver(WPARAM first, LPARAM second) {
    if (delivery_.done != nullptr) CloseHandle(delivery_.done);
    delivery_.dialog = wizard_;
    delivery_.first = first;
    delivery_.second = second;
    delivery_.done = CreateThread(nullptr, 0, DeliverThread, &delivery_, 0, nullptr);
  }

  // A person's click: refused on a disabled button or a window disabled under a box.
  void Click(const ScenarioStep& step) {
    HWND button = GetDlgItem(wizard_, static_cast<int>(step.value));
    if (button == nullptr) {
      out_.push_back("! no control " + std::to_string(step.value));
    } else if (!IsWindowEnabled(button) || !IsWindowEnabled(wizard_)) {
      out_.push_back("! control " + std::to_string(step.value) + " is disabled");
    } else {
      Deliver(MAKEWPARAM(step.value, BN_CLICKED), reinterpret_cast<LPARAM>(button));
    }
  }

  bool PlayWizard() {
    ShowWizardState();
    Screenshot(wizard_, "wizard\t" + Utf8(TextOf(GetDlgItem(wizard_, kInfoText))));
    if (steps_.empty()) {
      out_.push_back("! the dialog waits with no step left");
      return false;
    }
    const ScenarioStep step = steps_.front();
    steps_.pop_front();
    if (!IsWindowStep(step)) {
      if (step.kind == ScenarioStepKind::Answer) {
        out_.push_back("! out of place: " + StepText(step));
        return false;
      }
      return TakeEnvironmentStep(step);
    }
    if (step.loop != ScenarioLoop::Top) {
      out_.push_back("! out of place: " + StepText(step));
      return false;
    }
    out_.push_back("> " + StepText(step));
    if (step.kind == ScenarioStepKind::Click) {
      Click(step);
    } else if (step.kind == ScenarioStepKind::Command) {
      Deliver(static_cast<WPARAM>(step.value), 0);
    } else {
      out_.push_back("! cannot take this step on the real system");
      return false;
    }
    return true;
  }

  bool PlayBox(HWND box) {
    ShowWizardState();
    const std::string text = TextOf(GetDlgItem(box, 0xFFFF));
    out_.push_back(EncodeNotation("box " + OwnerName(GetWindow(box, GW_OWNER), wizard_) + " " +
                                  Hex(BoxStyle(box)) + " | " + TextOf(box) + " | " + text));
    Screenshot(box, "box\t" + Utf8(text));
    for (;;) {
      if (steps_.empty()) {
        out_.push_back("! the box waits with no step left");
        return false;
      }
      const ScenarioStep step = steps_.front();
      steps_.pop_front();
      if (step.kind == ScenarioStepKind::Answer) {
        HWND button = GetDlgItem(box, static_cast<int>(step.value));
        if (button == nullptr || !IsWindowEnabled(button)) {
          out_.push_back("! the box has no button " + std::to_string(step.value));
          return false;
        }
        // As the button tells the box it was clicked (a BM_CLICK wants the box to be active).
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(step.value, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        const DWORD start = GetTickCount();
        while (IsWindow(box) && GetTickCount() - start < kWaitLimitMs) Sleep(5);
        if (IsWindow(box)) {
          out_.push_back("! the box did not close on " + std::to_string(step.value));
          return false;
        }
        answered_ = box;
        out_.push_back("answer " + std::to_string(step.value));
        return true;
      }
      if (IsWindowStep(step)) {
        if (step.loop != ScenarioLoop::Box || wizard_ == nullptr) {
          out_.push_back("! the box waits for an answer, not " + StepText(step));
          return false;
        }
        out_.push_back("> " + StepText(step));
        if (step.kind != ScenarioStepKind::Click) {
          out_.push_back("! cannot take this step on the real system");
          return false;
        }
        Click(step);
        continue;
      }
      if (!TakeEnvironmentStep(step)) return false;
    }
  }

 public:
  std::string shotList_;

 private:
  const Scenario& s_;
  PROCESS_INFORMATION pi_;
  std::string shots_;
  std::deque<ScenarioStep> steps_;
  std::vector<std::string> out_;
  HWND wizard_ = nullptr;
  bool wizardSeen_ = false;
  HWND answered_ = nullptr;
  std::map<int, std::string> templateLabels_;  // the buttons' labels in the dialog's resource
  ObservedDialog shown_;
  Delivery delivery_;
  bool exited_ = false, timedOut_ = false;
  int shotCount_ = 0;
};

const uint64_t kMostFree = 1ull << 30;  // a volume is memory: at most 1 GiB free

// What makes no sense as a scenario here, before anything is made: a step on a drive that is not
// there, a disc path that names its way out, a volume larger than the machine should give.
std::string Malformed(const Scenario& s) {
  auto declared = [&](char letter, ScenarioDriveType type) {
    for (const ScenarioDrive& d : s.drives) {
      if (d.letter == letter && d.type == type) return true;
    }
    return false;
  };
  for (const ScenarioDrive& d : s.drives) {
    if (d.letter == 'Z') return "Z: is Wine's drive for the Unix root";
    if (d.type == ScenarioDriveType::Fixed && d.letter != 'C' && d.freeBytes != (1ull << 32) &&
        d.freeBytes > kMostFree) {
      return std::string("more than 1 GiB free on ") + d.letter + ":";
    }
  }
  for (const ScenarioStep& step : s.steps) {
    if ((step.kind == ScenarioStepKind::Insert || step.kind == ScenarioStepKind::Eject) &&
        !declared(step.letter, ScenarioDriveType::Cdrom)) {
      return std::string("a disc step on ") + step.letter + ":, which is no CD-ROM drive of the scenario";
    }
    if (step.kind == ScenarioStepKind::SetFree &&
        (!declared(step.letter, ScenarioDriveType::Fixed) || static_cast<uint64_t>(step.value) > kMostFree)) {
      return std::string("free space for ") + step.letter + ":, which is no fixed drive of the scenario or too much";
    }
  }
  for (const ScenarioFile& f : s.files) {
    const size_t colon = f.path.find(':');
    if (colon == std::string::npos || !PlainNames(f.path.substr(colon + 1))) {
      return "the path " + EncodeNotation(f.path) + " (a name of \".\" or \"..\", or one ending in a dot or space)";
    }
  }
  for (const ScenarioWindow& w : s.windows) {
    if (w.updater && w.className != "#32770") return "window-is-updater on a window not of the dialog class";
  }
  return "";
}

// What the real system cannot be made to do; the scenario must say host-only.
std::string Unplayable(const Scenario& s) {
  for (const ScenarioDrive& d : s.drives) {
    if (d.type == ScenarioDriveType::Cdrom && d.letter != 'Q' && d.letter != 'R') {
      return std::string("a CD-ROM drive other than Q: and R: (") + d.letter + ":)";
    }
    if (d.type == ScenarioDriveType::Removable || d.type == ScenarioDriveType::Remote) {
      return "a removable or network drive";
    }
    if (d.type == ScenarioDriveType::Fixed && (d.letter == 'Q' || d.letter == 'R')) {
      return "a fixed drive Q: or R:";
    }
    // C: is the system's drive, with whatever the machine has free.
    if (d.letter == 'C' && d.freeBytes != (1ull << 32)) return "a given free space on C:";
  }
  if (s.tempSet == false) return "no temporary folder";
  if (s.package == ScenarioPackage::None || s.package == ScenarioPackage::FailLoad ||
      s.package == ScenarioPackage::FailLock) {
    return "a package resource that is missing or fails to load";
  }
  if (s.dialogFails) return "a dialog that cannot be created";
  if (s.freeSpaceUnknown) return "free space that cannot be found out";
  if (!s.shellOutcomes.empty()) return "a shell copy that fails or is cancelled on demand";
  for (const ScenarioStep& step : s.steps) {
    if (step.loop == ScenarioLoop::Copy) return "a step during the shell copy";
    if (step.loop == ScenarioLoop::Box && step.kind != ScenarioStepKind::Click) {
      return "a command delivered while a box is open";
    }
    if (step.kind == ScenarioStepKind::SetCursor) return "WM_SETCURSOR's answer";
    if (step.kind == ScenarioStepKind::SetFree && step.letter == 'C') return "free space on C: that changes";
  }
  return "";
}

uint64_t FreeBytes(char letter) {
  ULARGE_INTEGER free = {}, total = {}, all = {};
  if (!GetDiskFreeSpaceExA((Root(letter) + "\\").c_str(), &free, &total, &all)) {
    Die(2, "no free space for %c: (error %lu)", letter, GetLastError());
  }
  return free.QuadPart;
}

// Makes the volume of drive `letter` have exactly `bytes` free, by the size of the filler file.
void SetFreeSpace(char letter, uint64_t bytes) {
  if (g_volumes.find(static_cast<char>(tolower(static_cast<unsigned char>(letter)))) == std::string::npos) {
    fprintf(stderr,
            "drive %c: needs a volume of its own for its free space, and this run has none (the "
            "wrapper says why: making one needs root with the right to mount)\n",
            letter);
    ExitProcess(77);
  }
  if (bytes % 4096 != 0) Die(2, "free %llu on %c: is not a whole number of 4096-byte pages", static_cast<unsigned long long>(bytes), letter);
  const std::string filler = Root(letter) + "\\" + kFiller;
  HANDLE h = CreateFileA(filler.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die(2, "cannot open %s", filler.c_str());
  LARGE_INTEGER size = {};
  GetFileSizeEx(h, &size);
  const uint64_t free = FreeBytes(letter);
  if (free > bytes) {
    // Written, not only sized, so that the volume gives the pages out.
    static char zeros[1 << 20];
    uint64_t left = free - bytes;
    SetFilePointer(h, 0, nullptr, FILE_END);
    while (left > 0) {
      DWORD done = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(left, sizeof zeros));
      if (!WriteFile(h, zeros, chunk, &done, nullptr) || done != chunk) Die(2, "cannot fill %c:", letter);
      left -= chunk;
    }
  } else if (free < bytes) {
    if (static_cast<uint64_t>(size.QuadPart) < bytes - free) Die(2, "%c: cannot have that much free", letter);
    LARGE_INTEGER end;
    end.QuadPart = size.QuadPart - static_cast<LONGLONG>(bytes - free);
    SetFilePointerEx(h, end, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
  }
  FlushFileBuffers(h);
  CloseHandle(h);
  if (FreeBytes(letter) != bytes) {
    Die(2, "%c: has %llu bytes free, not %llu", letter, static_cast<unsigned long long>(FreeBytes(letter)),
        static_cast<unsigned long long>(bytes));
  }
}

std::vector<char> Environment(const std::string& temp) {
  std::vector<char> block;
  char* all = GetEnvironmentStringsA();
  for (const char* p = all; *p != '\0'; p += strlen(p) + 1) {
    if (_strnicmp(p, "TMP=", 4) == 0 || _strnicmp(p, "TEMP=", 5) == 0) continue;
    block.insert(block.end(), p, p + strlen(p) + 1);
  }
  FreeEnvironmentStringsA(all);
  for (const char* name : {"TMP=", "TEMP="}) {
    const std::string entry = name + temp;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back('\0');
  }
  block.push_back('\0');
  return block;
}

PROCESS_INFORMATION StartUpdater(const std::string& exe, std::vector<char>* environment) {
  std::string command = "\"" + exe + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Wine now and then fails to start a program it starts the next time (ERROR_INTERNAL_ERROR, seen
  // once in some hundred runs); that says nothing of the updater, so it is tried again.
  for (int attempt = 1;; attempt++) {
    if (CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, environment->data(),
                       g_work.c_str(), &si, &pi)) {
      return pi;
    }
    if (attempt == 3) Die(2, "cannot start %s: error %lu", exe.c_str(), GetLastError());
    Sleep(200);
  }
}

// Waits for the wizard (or a box) of `process`, for as long as any state may take.
HWND WaitForWindow(DWORD process, bool wizard) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kWaitLimitMs) {
    const Windows w = FindUpdaterWindows(process);
    HWND found = wizard ? w.wizard : w.box;
    if (found != nullptr) {
      Sync(found);
      return found;
    }
    Sleep(10);
  }
  return nullptr;
}

// Another copy, started first and left on its wizard's first page, hidden (so that bringing it
// forward shows); it runs on the same machine, so its own start-up passes.
void StartOtherCopy(const std::string& exe, std::vector<char>* environment, StandIn* w) {
  w->process = StartUpdater(exe, environment);
  w->window = WaitForWindow(w->process.dwProcessId, true);
  if (w->window == nullptr) Die(2, "the other copy of the updater showed no wizard");
  if (TextOf(w->window) != w->title) {
    Die(2, "the other copy's wizard is titled %s, not %s", EncodeNotation(TextOf(w->window)).c_str(),
        EncodeNotation(w->title).c_str());
  }
  ShowWindow(w->window, SW_HIDE);
}

// The other copy aborted as a player would: Abort, then OK on the interruption box. Returns
// whether it ended so.
bool EndOtherCopy(StandIn& w) {
  PostMessageA(w.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(w.window, IDCANCEL)));
  HWND box = WaitForWindow(w.process.dwProcessId, false);
  if (box != nullptr) PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  if (WaitForSingleObject(w.process.hProcess, kWaitLimitMs) != WAIT_OBJECT_0) {
    TerminateProcess(w.process.hProcess, 99);
    return false;
  }
  return true;
}

INT_PTR CALLBACK QuietDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// The buttons' labels as the wizard's dialog resource in `exe` has them, read from the dialog the
// system makes of it here, hidden and without the updater's code: what the wizard shows before
// the updater changes anything.
std::map<int, std::string> TemplateLabels(const std::string& exe) {
  std::map<int, std::string> labels;
  HMODULE module = LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (module == nullptr) Die(2, "cannot read the resources of %s", exe.c_str());
  HWND dialog = CreateDialogParamA(module, MAKEINTRESOURCEA(101), nullptr, QuietDialog, 0);
  if (dialog == nullptr) Die(2, "the wizard's dialog resource cannot be made (error %lu)", GetLastError());
  for (int id : kButtons) {
    char text[256] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    labels[id] = EncodeNotation(text);
  }
  DestroyWindow(dialog);
  FreeLibrary(module);
  return labels;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die(2, "cannot read %s", path.c_str());
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  CloseHandle(h);
  return bytes;
}

void WriteAll(const std::string& path, const void* data, size_t size) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) Die(2, "cannot write %s", path.c_str());
  DWORD done = 0;
  if (size > 0) WriteFile(h, data, static_cast<DWORD>(size), &done, nullptr);
  CloseHandle(h);
}

std::string TimeText(uint64_t ticks) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME st;
  if (ticks == 0 || !FileTimeToSystemTime(&ft, &st)) return "";
  char text[32];
  snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", st.wYear, st.wMonth, st.wDay, st.wHour,
           st.wMinute, st.wSecond);
  return text;
}

// The machine before and after, for people: path, then size and last-write time before and after
// ("-" where there was nothing), then what happened to it.
std::string FileTable(const ScenarioTree& before, const ScenarioTree& after) {
  std::map<std::string, int> paths;
  for (const auto& [p, n] : before) paths[p] |= 1;
  for (const auto& [p, n] : after) paths[p] |= 2;
  std::string out;
  for (const auto& [path, where] : paths) {
    const ScenarioNode* b = (where & 1) ? &before.at(path) : nullptr;
    const ScenarioNode* a = (where & 2) ? &after.at(path) : nullptr;
    if ((b != nullptr && b->directory) || (a != nullptr && a->directory) || SystemFolder(path)) continue;
    const char* what = b == nullptr                ? "new"
                       : a == nullptr              ? "removed"
                       : a->content != b->content  ? "replaced"
                       : a->write != b->write      ? "rewritten, same content"
                                                   : "kept";
    out += Utf8(path) + "\t" + (b ? std::to_string(b->content.size()) : "-") + "\t" +
           (b ? TimeText(b->write) : "-") + "\t" + (a ? std::to_string(a->content.size()) : "-") +
           "\t" + (a ? TimeText(a->write) : "-") + "\t" + what + "\n";
  }
  return out;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string WindowsPath(const std::string& unix) {
  std::string path = "Z:" + unix;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Die(2, "usage: e2e_driver SCENARIO STUB WORK [--shots UNIXDIR] [--files TSV] [--interactive]");
  std::string shots, filesTsv, ready;
  bool interactive = false;
  for (int i = 4; i < argc; i++) {
    const std::string a = argv[i];
    if (a == "--shots" && i + 1 < argc) {
      shots = argv[++i];
    } else if (a == "--files" && i + 1 < argc) {
      filesTsv = argv[++i];
    } else if (a == "--updater" && i + 1 < argc) {
      ready = argv[++i];
    } else if (a == "--volumes" && i + 1 < argc) {
      g_volumes = argv[++i];
    } else if (a == "--interactive") {
      interactive = true;
    } else {
      Die(2, "unknown option %s", a.c_str());
    }
  }
  g_work = argv[3];
  std::replace(g_work.begin(), g_work.end(), '/', '\\');
  while (!g_work.empty() && (g_work.back() == '\\' || g_work.back() == '/')) g_work.pop_back();
  InitializeCriticalSection(&g_events_lock);

  Scenario s;
  std::string error;
  if (!ParseScenario(argv[1], &s, &error)) Die(2, "%s", error.c_str());
  if (!s.hostOnly.empty()) Die(3, "%s is host-only: %s", argv[1], s.hostOnly.c_str());
  const std::string malformed = Malformed(s);
  if (!malformed.empty()) Die(2, "%s: %s", argv[1], malformed.c_str());
  std::vector<std::string> canonical;
  for (const std::string& line : s.transcript) {
    std::string bytes;
    if (!DecodeNotation(line, &bytes, &error)) Die(2, "%s", error.c_str());
    canonical.push_back(EncodeNotation(bytes));
  }
  const std::string unplayable = Unplayable(s);
  if (!unplayable.empty()) {
    Die(3, "%s needs %s, which the real system cannot be made to give; mark it host-only", argv[1],
        unplayable.c_str());
  }
  if (GetACP() != 932) Die(2, "the system's code page is %u, not 932 (LANG=ja_JP.UTF-8?)", GetACP());

  // The machine.
  for (const ScenarioDrive& d : s.drives) {
    if (d.type != ScenarioDriveType::Fixed || d.letter == 'C') continue;
    if (GetFileAttributesA(DriveFolder(d.letter).c_str()) == INVALID_FILE_ATTRIBUTES) {
      Die(2, "drive %c: has no folder %s (the prefix's link is missing)", d.letter, DriveFolder(d.letter).c_str());
    }
  }
  for (const ScenarioDrive& d : s.drives) {
    if (d.type == ScenarioDriveType::Cdrom) {
      // The prefix's mount manager starts with the session and may not have read the drive's
      // type yet: it is asked again for two seconds.
      const std::string root = std::string(1, d.letter) + ":\\";
      UINT type = GetDriveTypeA(root.c_str());
      for (int attempt = 0; attempt < 40 && type != DRIVE_CDROM; attempt++) {
        Sleep(50);
        type = GetDriveTypeA(root.c_str());
      }
      if (type != DRIVE_CDROM) {
        Die(2, "%c: is not a CD-ROM drive in this prefix", d.letter);
      }
      EmptyFolder(Root(d.letter));
    }
  }
  for (const ScenarioFile& f : s.files) {
    if (f.path.find(':') != 1) continue;  // a disc's, written when it goes into a drive
    const std::string native = Native(s, f.path);
    if (native.empty()) Die(2, "%s is on no drive or disc", EncodeNotation(f.path).c_str());
    WriteScenarioFile(f, native);
  }
  for (const ScenarioDrive& d : s.drives) {
    if (d.type == ScenarioDriveType::Cdrom && !d.disc.empty()) InsertDisc(s, d.letter, d.disc);
  }
  for (const ScenarioDrive& d : s.drives) {
    if (d.type == ScenarioDriveType::Fixed && d.letter != 'C' && d.freeBytes != (1ull << 32)) {
      SetFreeSpace(d.letter, d.freeBytes);
    }
  }
  for (const ScenarioValue& v : s.registry) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, v.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
      Die(2, "cannot make the registry key %s", EncodeNotation(v.key).c_str());
    }
    if (!(v.name.empty() && v.type == 0)) {
      RegSetValueExA(key, v.name.c_str(), 0, v.type, reinterpret_cast<const BYTE*>(v.data.data()),
                     static_cast<DWORD>(v.data.size()));
    }
    RegCloseKey(key);
  }
  for (const ScenarioWindow& w : s.windows) {
    StandIn standIn;
    standIn.name = w.name;
    standIn.className = w.className;
    standIn.title = w.title;
    standIn.updater = w.updater;
    g_standIns.push_back(standIn);
  }
  g_standInsReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_standInsCaughtUp = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD standInThreadId = 0;
  CreateThread(nullptr, 0, StandInThread, nullptr, 0, &standInThreadId);
  WaitForSingleObject(g_standInsReady, INFINITE);

  // The updater: the real one with the scenario's package, as `xra updater` writes it.
  std::vector<uint8_t> updater;
  if (!ready.empty()) {
    updater = ReadAll(ready);
  } else {
    const std::vector<uint8_t> stub = ReadAll(argv[2]);
    const std::vector<uint8_t> package = ScenarioPackageImage(s);
    if (!ReplacePeResource(stub, "UPDATE", 102, 1041, package.data(), package.size(), &updater, &error)) {
      Die(2, "cannot write the package into %s: %s", argv[2], error.c_str());
    }
  }
  const std::string exe = g_work + "\\UPDATE.exe";
  WriteAll(exe, updater.data(), updater.size());

  const std::map<int, std::string> labels = TemplateLabels(exe);
  const ScenarioTree before = Snapshot(s);
  std::vector<HANDLE> locks;
  for (const ScenarioFile& f : s.files) {
    if (!f.locked) continue;
    HANDLE h = CreateFileA(Native(s, f.path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) Die(2, "cannot hold %s open", EncodeNotation(f.path).c_str());
    locks.push_back(h);
  }

  std::vector<char> environment = Environment(s.tempPath);
  const uint64_t start = NowTicks();
  for (StandIn& w : g_standIns) {
    if (w.updater) StartOtherCopy(exe, &environment, &w);
  }
  PROCESS_INFORMATION pi = StartUpdater(exe, &environment);
  std::vector<std::string> actual;
  std::string shotList;
  if (interactive) {
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    actual.push_back("exit " + std::to_string(static_cast<int32_t>(code)));
  } else {
    Player player(s, pi, shots, labels);
    actual = player.Play();
    shotList = player.shotList_;
  }
  WaitForSingleObject(pi.hProcess, 10000);
  bool othersEnded = true;
  for (StandIn& w : g_standIns) {
    if (w.updater) othersEnded = EndOtherCopy(w) && othersEnded;
  }
  const uint64_t end = NowTicks();
  for (HANDLE h : locks) CloseHandle(h);
  PostThreadMessageA(standInThreadId, WM_QUIT, 0, 0);

  const ScenarioTree after = Snapshot(s);
  if (!shots.empty()) {
    const std::string list = WindowsPath(shots) + "\\shots.tsv";
    WriteAll(list, shotList.data(), shotList.size());
  }
  if (!filesTsv.empty()) {
    const std::string table = FileTable(before, after);
    WriteAll(filesTsv, table.data(), table.size());
  }
  printf("%s\n", s.title.c_str());
  if (interactive) {
    printf("%s", Join(actual).c_str());
    return 0;
  }

  const std::vector<std::string> expected = ObservableTranscript(canonical);
  int failures = 0;
  if (!othersEnded) {
    printf("The other copy of the updater did not end when aborted.\n");
    failures++;
  }
  if (actual != expected) {
    failures++;
    size_t same = 0;
    while (same < actual.size() && same < expected.size() && actual[same] == expected[same]) same++;
    printf("The transcript differs from line %zu on.\n--- expected (what the real screen can show)\n%s"
           "--- actual\n%s",
           same + 1, Join(expected).c_str(), Join(actual).c_str());
  } else {
    printf("%s", Join(actual).c_str());
  }
  const std::vector<std::string> problems = CompareScenarioFiles(
      s, [&](const std::string& path) { return Native(s, path); }, Shown, '\\', before, after, start,
      end);
  for (const std::string& p : problems) {
    printf("file: %s\n", p.c_str());
    failures++;
  }
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
