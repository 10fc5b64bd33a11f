#include "updater/startup.h"

#include <stdio.h>
#include <string.h>

#include "config/installer_config.h"
#include "config/profile.h"
#include "package/extract.h"
#include "package/member.h"
#include "package/package.h"
#include "updater/update_plan.h"
#include "updater/update_run.h"
#include "updater/wizard.h"

const char kPackageResourceType[] = "UPDATE";

namespace {

int32_t EndStartup(int32_t code) {
  ReleasePackage();
  return code;
}

// A string value into a 260-byte field. A value that fills the whole field leaves no room for its
// terminator and counts as not fitting, like a longer one.
int QueryStringValue(PlatKey key, const char* name, char* field) {
  memset(field, 0, kPathSize);
  uint32_t size = kPathSize;
  if (PlatRegQueryValue(key, name, field, &size) != PlatErrorSuccess ||
      memchr(field, 0, kPathSize) == nullptr) {
    memset(field, 0, kPathSize);
    return 0;
  }
  return 1;
}

// A 32-bit value, little-endian as the registry stores it; a shorter value is zero-extended.
int QueryNumberValue(PlatKey key, const char* name, int32_t* out) {
  uint8_t bytes[4] = {0, 0, 0, 0};
  uint32_t size = sizeof bytes;
  if (PlatRegQueryValue(key, name, bytes, &size) != PlatErrorSuccess) return 0;
  *out = static_cast<int32_t>(static_cast<uint32_t>(bytes[0]) |
                              static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 |
                              static_cast<uint32_t>(bytes[3]) << 24);
  return 1;
}

// A folder given whole: "X:\..." or a network path "\\...". Anything else would be taken from the
// current folder, which for an elevated process can be the system's own.
bool IsFullPath(const char* path) {
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  if (letter && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return true;
  const bool separator0 = path[0] == '\\' || path[0] == '/';
  return separator0 && (path[1] == '\\' || path[1] == '/');
}

// The installation's registry key, found with the script's CompanyName and GameDir. An InstPath
// that is not a full path names no folder of its own, and counts as no installation; such a
// DataPath counts as none.
int FindInstallation() {
  char keyPath[kTextSize];
  snprintf(keyPath, sizeof keyPath, "Software\\%s\\%s", GameIdentity.CompanyName,
           GameIdentity.GameDir);
  PlatKey key = nullptr;
  if (PlatRegOpenCurrentUserKey(keyPath, PlatKeyRead, &key) != PlatErrorSuccess) return 0;
  int found = QueryStringValue(key, "InstPath", UpdateSettings.InstPath) &&
              IsFullPath(UpdateSettings.InstPath);
  if (found) {
    if (QueryStringValue(key, "DataPath", UpdateSettings.DataPath) &&
        !IsFullPath(UpdateSettings.DataPath)) {
      memset(UpdateSettings.DataPath, 0, sizeof UpdateSettings.DataPath);
    }
    found = QueryNumberValue(key, "InstMode", &UpdateSettings.InstMode);
  }
  PlatRegCloseKey(key);
  return found;
}

// Asks the user to quit the game while a window of GameClass titled `title` is found. Returns 1
// once none is left, 0 when the user stops the update (the game window is then brought forward).
int WaitForGame(const char* title) {
  for (;;) {
    PlatWindow game = PlatFindWindow(GameIdentity.GameClass, title);
    if (game == nullptr) return 1;
    char message[kTextSize];
    snprintf(message, sizeof message,
             "「%s」が実行中です。アップデートを続行する場合はゲームを終了してから [OK] "
             "を、アップデートを中止する場合は [キャンセル] を押して下さい",
             title);
    if (PlatMessageBox(nullptr, message, WindowTitle, PlatMbOkCancel) != PlatIdOk) {
      PlatShowWindow(game, PlatSwShow);
      PlatSetForegroundWindow(game);
      return 0;
    }
  }
}

}  // namespace

const void* LoadResourceBlock(PlatModule module, uint32_t id, const char* type, uint32_t* size) {
  PlatResource resource = PlatFindResource(module, id, type);
  if (resource == nullptr) return nullptr;
  const uint32_t length = PlatSizeofResource(module, resource);
  if (length == 0) return nullptr;
  PlatResourceData data = PlatLoadResource(module, resource);
  if (data == nullptr) return nullptr;
  const void* bytes = PlatLockResource(data);
  if (bytes == nullptr) return nullptr;
  *size = length;
  return bytes;
}

namespace {

// The script waits in the user's temporary folder, which every program of the user can write,
// and the update reads its [UPDATE] section only when it runs, elevated. So once unpacked it is
// held open, shared for reading only, until it is deleted: no other program can change, replace
// or delete it meanwhile. What it holds when the hold begins must be the package's own script.
PlatFile gScriptHold = nullptr;

}  // namespace

int HoldScript() {
  gScriptHold = PlatOpenRead(ScriptPath);
  if (gScriptHold == nullptr) return 0;
  uint32_t offset = 0;
  const int32_t index = FindMember(ThePackage.directory, "UPDATE.INI", &offset);
  if (index < 0) return 0;
  const PackageEntry& entry = ThePackage.entries[index];
  void* block = nullptr;
  MemberStatus status = MemberOk;
  const uint8_t* content = MemberContent(ThePackage.image, ThePackage.imageSize, entry, offset,
                                         &block, &status, nullptr);
  uint32_t size = 0;
  int same = content != nullptr && PlatFileSize(gScriptHold, &size) && size == entry.size;
  uint8_t piece[512];
  for (uint32_t at = 0; same && at < size;) {
    const uint32_t want = size - at < sizeof piece ? size - at : static_cast<uint32_t>(sizeof piece);
    uint32_t got = 0;
    same = PlatReadFile(gScriptHold, piece, want, &got) && got == want &&
           memcmp(piece, content + at, want) == 0;
    at += want;
  }
  PlatFree(block);
  return same;
}

void ReleasePackage() {
  if (ThePackage.directory != nullptr) {
    PlatFree(ThePackage.directory);
    ThePackage.directory = nullptr;
    ThePackage.entries = nullptr;
  }
  if (gScriptHold != nullptr) {
    PlatCloseFile(gScriptHold);
    gScriptHold = nullptr;
  }
  PlatDeleteFile(ScriptPath);
}

int32_t UpdaterMain(PlatModule instance, PlatModule, const char*, int32_t) {
  PlatInitCom();

  uint32_t imageSize = 0;
  const void* image = LoadResourceBlock(instance, kPackageResourceId, kPackageResourceType,
                                        &imageSize);
  if (image == nullptr) {
    ReportUpdateError("UPDATE.XRA not found");
    return EndStartup(0);
  }
  ThePackage.image = static_cast<const uint8_t*>(image);
  ThePackage.imageSize = imageSize;

  ThePackage.directory = LoadPackageDirectory(ThePackage.image, ThePackage.imageSize);
  if (ThePackage.directory == nullptr) {
    ReportUpdateError("RESOURCE READ ERROR");
    return EndStartup(0);
  }
  ThePackage.entries = DirectoryEntries(ThePackage.directory);

  // Without a temporary folder the script would land in the current folder, and the clean-up
  // would then delete a file of the user's that happens to have its name there. The name is the
  // process's own: a second copy of the updater (or another game's), started while this one's
  // wizard is open, would otherwise overwrite this copy's script, and delete it on its way out.
  memset(ScriptPath, 0, sizeof ScriptPath);
  char scriptName[32];
  snprintf(scriptName, sizeof scriptName, "UPDATE-%08X.INI",
           static_cast<unsigned>(PlatCurrentProcessId()));
  const uint32_t tempLength = PlatGetTempPath(kPathSize, ScriptPath);
  if (tempLength == 0 || tempLength >= kPathSize ||
      !AppendPathComponent(ScriptPath, kPathSize, scriptName)) {
    memset(ScriptPath, 0, sizeof ScriptPath);
    ReportUpdateError("UPDATE.INI not found at UPDATE.XRA");
    return EndStartup(0);
  }
  if (!ExtractMember("UPDATE.INI", ScriptPath, 0) || !HoldScript()) {
    ReportUpdateError("UPDATE.INI not found at UPDATE.XRA");
    return EndStartup(0);
  }

  // The four mandatory keys report themselves; the rest of the process reads keys silently.
  if (!ReadScriptSetup(ScriptPath, &UpdateSettings)) return EndStartup(0);

  if (!FindInstallation()) {
    char message[kTextSize];
    snprintf(message, sizeof message, "「%s」がインストールされていません",
             GameIdentity.GameTitle);
    ReportUpdateError(message);
    return EndStartup(0);
  }

  if (UpdateSettings.UpdateMessage[0] != '\0') {
    char message[kTextSize];
    ConvertUpdateMessage(UpdateSettings.UpdateMessage, message);
    ReportUpdateError(message);
  }

  memcpy(SetupIniPath, UpdateSettings.InstPath, sizeof SetupIniPath);
  if (!AppendPathComponent(SetupIniPath, kPathSize, "SETUP.INI") ||
      PlatGetFileAttributes(SetupIniPath) == PlatAttrInvalid) {
    ReportUpdateError("インストール先に \"SETUP.INI\" ファイルが見つかりません");
    return EndStartup(0);
  }
  if (!LoadInstallerConfig()) return EndStartup(0);

  FormatWindowTitle();

  PlatWindow other = PlatFindDialogWindow(WindowTitle);
  if (other != nullptr) {
    PlatShowWindow(other, PlatSwShow);
    PlatSetForegroundWindow(other);
    return EndStartup(0);
  }

  if (!WaitForGame(GameIdentity.GameTitle)) return EndStartup(0);
  if (UpdateSettings.GameTitleA[0] != '\0' && !WaitForGame(UpdateSettings.GameTitleA)) {
    return EndStartup(0);
  }

  const int64_t result = PlatDialogBox(instance, kWizardTemplateId, WizardDialogProc, 0);
  WizardWindow = nullptr;
  if (result == 0) return EndStartup(1);
  ReportUpdateError("アップデートが中断されました");
  return EndStartup(0);
}

void ResetUpdaterState() {
  ResetSettingsState();
  ThePackage = Package{};
  WizardWindow = nullptr;
  WizardPage = 0;
  WizardBusy = 0;
  UpdateCompleted = 0;
}
