// What the COM layer keeps for the whole process, as COM itself does: the server libraries it
// loaded, and the class registrations it holds in memory because their registry file could not be
// written. One per process, shared by every module that uses the layer (the viewer and the
// libraries it loads).
#pragma once

#include "platform/com/interfaces.h"
#include "platform/com/registry.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace plat::detail {

struct LoadedServer {
    void* handle = nullptr;
    DllGetClassObjectFn get_class_object = nullptr;
    DllCanUnloadNowFn can_unload_now = nullptr;
};

struct UnsavedScope {
    RegistryTree tree;
    std::string reason;
};

struct ComProcess {
    // Servers are loaded once and unloaded only when asked and idle.
    std::mutex servers_lock;
    std::map<std::string, LoadedServer> servers;
    // By scope and the file it could not be written to.
    std::mutex registry_lock;
    std::map<std::pair<RegScope, std::filesystem::path>, UnsavedScope> unsaved_registry;
};

ComProcess& com_process();

} // namespace plat::detail
