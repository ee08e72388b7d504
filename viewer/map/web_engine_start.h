#pragma once
// Qt WebEngine, which shows the map pages, started before anything else needs it.

#include <sys/types.h>

// Chromium will not run as root inside its sandbox: it ends the process from inside Qt WebEngine.
// True when the sandbox must be lifted for it to run: the effective user is root and neither
// QTWEBENGINE_DISABLE_SANDBOX (disable_sandbox, null when unset) nor --no-sandbox in
// QTWEBENGINE_CHROMIUM_FLAGS (chromium_flags, null when unset) lifts it already.
bool web_engine_sandbox_to_lift(uid_t effective_uid, const char* disable_sandbox, const char* chromium_flags);

// Starts Qt WebEngine in this process, the map pages' scheme known to it; as root without its
// sandbox, which one line on the error stream says. A web engine that cannot start ends the process here, so the viewer starts it before
// the player control's threads run.
void start_web_engine();
