/*
 * Builds UpdatePlan from the [UPDATE] section of the script at ScriptPath and classifies the
 * result. BuildUpdatePlan runs the update list and then the copy list; each reads its keys by
 * index, keeps the entries for the installed mode and records whether any key existed, which
 * DecidePlanOutcome then reads.
 */
#include "updater/update_plan.h"

#include <string.h>

#include "config/profile.h"
#include "platform/platform.h"
#include "updater/startup.h"

UpdatePlanRecord UpdatePlan;

namespace {

// The first bytes of `text` that fit `size` with a terminator, never half a character.
void CutToCharacters(const char* text, char* out, size_t size) {
  size_t length = 0;
  while (text[length] != '\0') {
    // A lead byte directly before the terminator counts as one byte, so the copy never reads past
    // the end.
    const bool pair =
        PlatIsLeadByte(static_cast<uint8_t>(text[length])) && text[length + 1] != '\0';
    const size_t width = pair ? 2 : 1;
    // With size 4 and "ab" followed by a two-byte character: 2 + 2 > 3, so out becomes "ab".
    if (length + width > size - 1) break;
    length += width;
  }
  memcpy(out, text, length);
  out[length] = '\0';
}

void BuildUpdateList() {
  UpdatePlan.updateCount = 0;
  UpdatePlan.updateKeysFound = 0;
  for (int32_t index = 0; index < kScriptEntryKeys; index++) {
    char key[kEntryKeyNameSize];
    char value[kUpdateFileValueSize];
    UpdateFileKeyName(index, key);
    // The first absent key ends the list, so keys after a gap are never read.
    if (!ReadProfileKey("UPDATE", key, value, sizeof value, ScriptPath)) break;
    // Set before the mode filter, so a key that yields no entry still counts as found.
    UpdatePlan.updateKeysFound = 1;
    UpdateFileFields fields;
    const int fits = SplitUpdateFileValue(value, &fields);
    if (fields.hasMode && fields.mode != UpdateSettings.InstMode) continue;
    // At most one entry per index, so the count never exceeds the array.
    UpdateEntry& entry = UpdatePlan.updates[UpdatePlan.updateCount++];
    entry.kind = fields.kind;
    memcpy(entry.path, fields.path, sizeof entry.path);
    entry.nameOffset = fits ? fields.nameOffset : -1;
    entry.key = index;
  }
}

void BuildCopyList() {
  UpdatePlan.copyCount = 0;
  UpdatePlan.copyKeysFound = 0;
  for (int32_t index = 0; index < kScriptEntryKeys; index++) {
    char key[kEntryKeyNameSize];
    char value[kCopyFileValueSize];
    CopyFileKeyName(index, key);
    if (!ReadProfileKey("UPDATE", key, value, sizeof value, ScriptPath)) break;
    UpdatePlan.copyKeysFound = 1;
    CopyFileFields fields;
    const int fits = SplitCopyFileValue(value, &fields);
    if (fields.hasMode && fields.mode != UpdateSettings.InstMode) continue;
    CopyEntry& entry = UpdatePlan.copies[UpdatePlan.copyCount++];
    entry.disk = fields.disk;
    entry.key = index;
    memcpy(entry.path, fields.path, sizeof entry.path);
    if (!fits) {
      // Refused when run; the path's beginning, cut between characters, names it in the message.
      entry.disk = kCopyEntryRefused;
      CutToCharacters(value, entry.path, sizeof entry.path);
    }
  }
}

}  // namespace

void BuildUpdatePlan() {
  BuildUpdateList();
  BuildCopyList();
}

PlanOutcome DecidePlanOutcome(const UpdatePlanRecord& plan) {
  // Checked before the counts, so an empty plan is reported as having no keys only when neither
  // list had a key.
  if (!plan.updateKeysFound && !plan.copyKeysFound) return PlanNoEntryKeys;
  if (plan.updateCount == 0 && plan.copyCount == 0) return PlanNothingToDo;
  return PlanHasEntries;
}
