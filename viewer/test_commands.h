#pragma once
// Commands that a test of the installed program sends over the single-instance channel while the
// test log is on: they press what a user would press and log what the user would see.

#include <QString>

class CLumeoDlg;

// "click <id>": presses the button with that control id in the window the user works in (the open
// dialog, else the main window), once the channel has answered.
// "report": logs "report: modal <id> texts <a|b|...> | player <none|tiles #rrggbb ...>": the open
// dialog's button and tab texts, and the colour at the centre of each of the control's four tiles.
// False for any other command.
bool run_test_command(CLumeoDlg& dlg, const QString& command);
