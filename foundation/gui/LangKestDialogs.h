#pragma once

// Replaces the message dialog's built-in button and check-box captions with the language texts.
// Programs call it once their own texts are set, and again when the language changes.
void LoadDialogTexts();
