// The settings start-up collects and the small routines that start-up, the update run and the
// tools' dry run share (their contracts are in updater/startup.h).
#include <stdio.h>
#include <string.h>

#include "updater/startup.h"

#include "config/installer_config.h"
#include "config/profile.h"
#include "updater/update_plan.h"

UpdateSettingsRecord UpdateSettings;
char ScriptPath[kPathSize];

int AppendPathComponent(char* path, uint32_t size, const char* component) {
  const size_t length = strnlen(path, size);
  if (length >= size) return 0;  // not a terminated path: nothing can be joined to it
  const bool separator = length > 0 && path[length - 1] != '\\' && path[length - 1] != '/';
  const size_t componentLength = strlen(component);
  // The joined text, its terminator and the second zero byte.
  if (length + (separator ? 1 : 0) + componentLength + 2 > size) return 0;
  char* p = path + length;
  if (separator) *p++ = '\\';
  memcpy(p, component, componentLength);
  p[componentLength] = '\0';
  p[componentLength + 1] = '\0';
  return 1;
}

void ConvertUpdateMessage(const char* message, char* out) {
  const char* p = message;
  char* q = out;
  while (*p != '\0') {
    // One character, as CharNextA steps: a lead byte and the byte after it, or one byte.
    if (PlatIsLeadByte(static_cast<uint8_t>(*p)) && p[1] != '\0') {
      *q++ = *p++;
      *q++ = *p++;
    } else if (p[0] == '\\' && p[1] == 'n') {
      *q++ = '\r';
      p += 2;
    } else {
      *q++ = *p++;
    }
  }
  *q = '\0';
}

void FormatWindowTitle() {
  if (UpdateSettings.UpdaterTitle[0] != '\0') {
    snprintf(WindowTitle, sizeof WindowTitle, "%s", UpdateSettings.UpdaterTitle);
  } else {
    snprintf(WindowTitle, sizeof WindowTitle, "%s アップデータ %s", GameIdentity.GameTitle,
             UpdateSettings.UpdaterVersion);
  }
}

void ResetSettingsState() {
  ResetProfileState();
  memset(&GameIdentity, 0, sizeof GameIdentity);
  memset(&InstallerConfig, 0, sizeof InstallerConfig);
  memset(&UpdateSettings, 0, sizeof UpdateSettings);
  memset(ScriptPath, 0, sizeof ScriptPath);
  memset(&UpdatePlan, 0, sizeof UpdatePlan);
  snprintf(WindowTitle, sizeof WindowTitle, "%s", "UPDATE");
}
