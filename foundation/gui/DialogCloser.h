#pragma once

// For a program that must end (a stop signal): no dialog may keep it waiting for an answer that
// nobody will give.

// Closes every dialog of the application as its window's close button would (a message box
// answers as closed, a question as cancelled): those open now at once, and from now on each one
// as soon as it shows, for the rest of the process. Call on the GUI thread.
void CloseAllDialogs();
