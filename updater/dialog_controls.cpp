// The wizard's text area and buttons, as the update run and the wizard set them.
#include <stdarg.h>
#include <stdio.h>

#include "updater/shared_state.h"

void SetInfoText(PlatWindow dialog, const char* format, ...) {
  char text[kTextSize];
  va_list values;
  va_start(values, format);
  vsnprintf(text, sizeof text, format, values);
  va_end(values);
  PlatSetDlgItemText(dialog, kInfoText, text);
}

void EnableControl(PlatWindow dialog, int32_t id, int32_t enable) {
  PlatEnableWindow(PlatGetDlgItem(dialog, id), enable);
}
