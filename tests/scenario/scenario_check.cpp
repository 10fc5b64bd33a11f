// What a run must come to: the transcript as the real screen shows it, and the files afterwards.
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/scenario/scenario.h"

namespace {

// True when `text` begins with `prefix`; a text shorter than the prefix compares unequal rather
// than reading past its end.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, strlen(prefix), prefix) == 0;
}

// "KEY | VALUE" or "KEY |" for an empty value.
std::string ValueOf(const std::string& line) {
  // The value begins three characters after the first " |", past the bar and its space: "title |
  // T" (bar at 5) gives "T", and "title |" (size 7, so 5 + 3 = 8 > 7) gives "".
  const size_t bar = line.find(" |");
  if (bar == std::string::npos) return "";
  return bar + 3 <= line.size() ? line.substr(bar + 3) : "";
}

// The control's number at `at`; -1 for a line without one, which then shows as a control no
// dialog has rather than as control 0.
int IdAfter(const std::string& line, size_t at) {
  const char* start = line.c_str() + at;
  char* end = nullptr;
  // strtol skips leading spaces and stops at the first non-digit, so "item 12 | x" read from 5
  // gives 12; no digits, a negative number or one past INT_MAX all give -1.
  const long id = strtol(start, &end, 10);
  return end == start || id < 0 || id > INT_MAX ? -1 : static_cast<int>(id);
}

}  // namespace

// Emits a line for each field of `now` that `shown` lacks or holds differently: title, then text,
// then items and enable states in the order their maps iterate. `shown` then becomes `now`, so the
// next call reports only later changes, and a value changed and changed back between calls emits
// nothing.
void AppendDialogChanges(const ObservedDialog& now, ObservedDialog* shown,
                         std::vector<std::string>* out) {
  if (now.hasTitle && (!shown->hasTitle || now.title != shown->title)) {
    out->push_back(now.title.empty() ? "title |" : "title | " + now.title);
  }
  if (now.hasText && (!shown->hasText || now.text != shown->text)) {
    out->push_back(now.text.empty() ? "text |" : "text | " + now.text);
  }
  for (const auto& [id, label] : now.items) {
    auto it = shown->items.find(id);
    if (it == shown->items.end() || it->second != label) {
      out->push_back("item " + std::to_string(id) + (label.empty() ? " |" : " | " + label));
    }
  }
  for (const auto& [id, on] : now.enabled) {
    auto it = shown->enabled.find(id);
    if (it == shown->enabled.end() || it->second != on) {
      out->push_back("enable " + std::to_string(id) + (on ? " on" : " off"));
    }
  }
  *shown = now;
}

// `state` gathers every change as it comes, while `shown` is what was last emitted. Changes reach
// the output only when the player can act (a box opening, or a step outside a box), so only the
// last value of each field at that moment is kept.
std::vector<std::string> ObservableTranscript(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  ObservedDialog state, shown;
  bool inBox = false, afterShellCopy = false;
  for (const std::string& line : lines) {
    // Worked out before `afterShellCopy` is overwritten, so only an "= " result directly after a
    // "shell copy" line is dropped; other answers such as "= 1" after a step stay.
    const bool shellResult = afterShellCopy && StartsWith(line, "= ");
    afterShellCopy = StartsWith(line, "shell copy ");
    if (afterShellCopy || shellResult || StartsWith(line, "focus ") ||
        StartsWith(line, "cursor ") || StartsWith(line, "end dialog ")) {
      continue;
    }
    if (StartsWith(line, "title |")) {
      state.hasTitle = true;
      state.title = ValueOf(line);
    } else if (StartsWith(line, "text |")) {
      state.hasText = true;
      state.text = ValueOf(line);
    } else if (StartsWith(line, "item ")) {
      // A line without a number files its label under -1.
      state.items[IdAfter(line, 5)] = ValueOf(line);
    } else if (StartsWith(line, "enable ")) {
      // Only a line ending in " on" counts as enabled: "enable 4 off" stores false.
      state.enabled[IdAfter(line, 7)] = line.size() > 3 && line.compare(line.size() - 3, 3, " on") == 0;
    } else if (StartsWith(line, "dialog ends")) {
      // Whatever the handler changed last went with the window.
      state = shown = ObservedDialog();
      // The ending's result is dropped: "dialog ends 0" becomes "dialog ends".
      out.push_back("dialog ends");
    } else if (StartsWith(line, "box ")) {
      // The dialog state under the box is emitted before the box itself.
      AppendDialogChanges(state, &shown, &out);
      out.push_back(line);
      // While a box is open, steps flush nothing; changes made meanwhile wait for the first step
      // after its "answer".
      inBox = true;
    } else if (StartsWith(line, "answer ")) {
      out.push_back(line);
      inBox = false;
    } else if (StartsWith(line, "> ")) {
      if (!inBox) AppendDialogChanges(state, &shown, &out);
      out.push_back(line);
    } else {
      // Any other line passes through unchanged and in place.
      out.push_back(line);
    }
  }
  return out;
}

// Three passes. Expected files are checked against `after`, then every unnamed node of `after` is
// checked against `before`, then nodes of `before` that vanished are reported. When two expected
// entries map to one native path, the later one wins.
std::vector<std::string> CompareScenarioFiles(
    const Scenario& s, const std::function<std::string(const std::string&)>& native,
    const std::function<std::string(const std::string&)>& shownAs, char separator,
    const ScenarioTree& before, const ScenarioTree& after, uint64_t start, uint64_t end) {
  std::vector<std::string> problems;
  std::map<std::string, const ScenarioExpectedFile*> expected;
  for (const ScenarioExpectedFile& e : s.expectedFiles) {
    const std::string key = native(e.path);
    if (key.empty()) {
      // A path that maps to no drive or disc is reported and left out of every later pass.
      problems.push_back(EncodeNotation(e.path) + " is on no drive or disc");
      continue;
    }
    expected[key] = &e;
  }
  for (const auto& [key, e] : expected) {
    const std::string shown = shownAs(key);
    auto it = after.find(key);
    if (e->kind == ScenarioExpectedFile::Absent) {
      if (it != after.end()) problems.push_back(shown + " should not exist");
      continue;
    }
    if (it == after.end()) {
      problems.push_back(shown + " should exist");
      continue;
    }
    const ScenarioNode& n = it->second;
    if (e->kind == ScenarioExpectedFile::Directory) {
      if (!n.directory) problems.push_back(shown + " should be a folder");
      continue;
    }
    if (n.directory) {
      problems.push_back(shown + " should be a file");
      continue;
    }
    if (e->checkContent && n.content != e->content) {
      problems.push_back(shown + " holds \"" + EncodeNotation(n.content) + "\", not \"" +
                         EncodeNotation(e->content) + "\"");
    }
    if (n.readOnly != e->readOnly) {
      problems.push_back(shown + (n.readOnly ? " is read-only" : " is not read-only"));
    }
    // "Now" accepts any last-write time from `start` through `end`, both ends included.
    if (e->writeTime == ScenarioExpectedFile::Now && (n.write < start || n.write > end)) {
      problems.push_back(shown + " last-write time " + std::to_string(n.write) +
                         " is not the time of the run");
    } else if (e->writeTime == ScenarioExpectedFile::Exactly) {
      if (n.write != e->writeTicks) {
        problems.push_back(shown + " last-write time " + std::to_string(n.write) + ", not " +
                           std::to_string(e->writeTicks));
      }
      // Creation and last-access times are checked only for an exact expectation with `allTimes`
      // set.
      if (e->allTimes && (n.creation != e->writeTicks || n.access != e->writeTicks)) {
        problems.push_back(shown + " creation or last-access time " + std::to_string(n.creation) +
                           " " + std::to_string(n.access) + ", not " +
                           std::to_string(e->writeTicks));
      }
    }
  }
  for (const auto& [key, n] : after) {
    if (expected.count(key) != 0) continue;
    const std::string shown = shownAs(key);
    auto old = before.find(key);
    if (old == before.end()) {
      // A new folder is expected when something expected lies inside it.
      bool holdsExpected = false;
      for (const auto& [path, e] : expected) {
        // The separator makes this a folder test: key "/x/d" holds "/x/d/f" but not "/x/dd/f".
        // Expected-absent paths do not excuse a new folder.
        if (e->kind != ScenarioExpectedFile::Absent && path.rfind(key + separator, 0) == 0) {
          holdsExpected = true;
        }
      }
      // A new file is always reported; a new folder only when nothing expected lies inside it.
      if (!(n.directory && holdsExpected)) problems.push_back(shown + " was not there before");
      continue;
    }
    const ScenarioNode& o = old->second;
    // Last-access time is not compared here.
    if (n.directory != o.directory) problems.push_back(shown + " changed between file and folder");
    if (n.content != o.content) problems.push_back(shown + " changed");
    if (n.write != o.write) problems.push_back(shown + " last-write time changed");
    if (n.creation != o.creation) problems.push_back(shown + " creation time changed");
    if (n.readOnly != o.readOnly) problems.push_back(shown + " read-only attribute changed");
  }
  for (const auto& [key, n] : before) {
    // A missing node named by the scenario was already judged in the first pass.
    if (after.count(key) == 0 && expected.count(key) == 0) {
      problems.push_back(shownAs(key) + " disappeared");
    }
  }
  return problems;
}
