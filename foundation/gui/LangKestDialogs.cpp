#include "foundation/gui/LangKestDialogs.h"

#include "foundation/LangString.h"
#include "foundation/StringIds.h"
#include "foundation/gui/KestDialogs.h"

#include <array>
#include <utility>

void LoadDialogTexts() {
  // All, No to All and Yes to All have no language texts: they keep their built-in captions.
  static constexpr std::array<std::pair<TMsgDlgBtn, uint32_t>, 9> texts{{
      {mbYes, S_BTN_YES},
      {mbNo, S_BTN_NO},
      {mbOK, S_BTN_OK},
      {mbCancel, S_BTN_CANCEL},
      {mbHelp, S_BTN_HELP},
      {mbAbort, S_BTN_ABORT},
      {mbRetry, S_BTN_RETRY},
      {mbIgnore, S_BTN_IGNORE},
      {mbClose, S_BTN_CLOSE},
  }};
  for (const auto& [button, id] : texts)
    SetButtonCaption(button, LoadString(id));
  SetCheckBoxCaption(LoadString(S_DONT_SHOW_AGAIN));
}
