/*
 * Starts Qt WebEngine for the map pages: it decides from the effective user and two environment
 * variables whether Chromium's sandbox must be switched off, then makes the map page scheme known
 * and creates the default profile, which starts the engine.
 */
#include "web_engine_start.h"

#include "map_page_server.h"

#include <QWebEngineProfile>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Any value of QTWEBENGINE_DISABLE_SANDBOX, even an empty one, counts as set; --no-sandbox is
// found anywhere in the flags text.
bool web_engine_sandbox_to_lift(uid_t effective_uid, const char* disable_sandbox,
                                const char* chromium_flags) {
    if (effective_uid != 0 || disable_sandbox != nullptr)
        return false;
    return chromium_flags == nullptr || std::strstr(chromium_flags, "--no-sandbox") == nullptr;
}

void start_web_engine() {
    if (web_engine_sandbox_to_lift(::geteuid(), std::getenv("QTWEBENGINE_DISABLE_SANDBOX"),
                                   std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"))) {
        ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        std::fprintf(stderr, "Running as root: the map's web engine runs without its sandbox.\n");
    }
    // The scheme is registered before the default profile starts the engine.
    register_map_page_scheme();
    // Bringing up the default profile starts the engine.
    QWebEngineProfile::defaultProfile();
}
