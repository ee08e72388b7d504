// The COM-like layer end to end: a server library built in the tree is registered into a
// temporary registry, created by class id in a fresh process, called and unregistered.
#include "platform/com/com_create.h"
#include "platform/com/registry.h"
#include "test_server.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment is copied so the client can be started with only the registry variable
// changed.
extern char** environ;

namespace {

// The file is read in binary mode so it can be compared byte for byte with the golden text.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the client with the registry redirected and returns its standard output.
std::string run_client(const std::filesystem::path& registry) {
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output is redirected to the pipe's write end, and its copy of the read
    // end is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> env_text;
    // Any inherited TREVIK_REGISTRY_DIR is dropped and a new one is appended, so the child sees
    // exactly one value.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("TREVIK_REGISTRY_DIR=", 0) != 0)
            env_text.emplace_back(*e);
    env_text.push_back("TREVIK_REGISTRY_DIR=" + registry.string());
    std::vector<char*> env;
    // The pointers refer into env_text, so env_text must not change again before posix_spawn, or
    // the pointers could go stale.
    for (auto& s : env_text)
        env.push_back(s.data());
    env.push_back(nullptr);
    std::string path = COM_TEST_CLIENT;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            out.append(buf, static_cast<std::size_t>(n));
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A signal or a nonzero exit appends a marker that makes the transcript comparison fail.
        // If the spawn itself fails, the returned text is empty.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            out += "client failed\n";
    }
    ::close(fds[0]);
    return out;
}

class ComLayer : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder is named after the pid so that concurrent test processes do not share a
        // registry. remove_all clears anything left from an earlier run.
        m_dir = std::filesystem::temp_directory_path() / ("com-layer-" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", m_dir.c_str(), 1);
        // The absolute path is written into the registration, and the golden text expects that
        // exact path.
        m_server = std::filesystem::absolute(COM_TEST_SERVER);
        // RTLD_NOW resolves all symbols at load time, so a library with unresolved symbols fails
        // here rather than partway through the test.
        m_handle = ::dlopen(m_server.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << ::dlerror();
    }
    void TearDown() override {
        if (m_handle)
            ::dlclose(m_handle);
        ::unsetenv("TREVIK_REGISTRY_DIR");
        std::filesystem::remove_all(m_dir);
    }
    // Looks up an export of the server that takes no arguments. A missing symbol yields E_FAIL
    // instead of a crash.
    plat::HRESULT call(const char* name) {
        auto fn = reinterpret_cast<plat::HRESULT (*)()>(::dlsym(m_handle, name));
        return fn ? fn() : plat::E_FAIL;
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_server;
    void* m_handle = nullptr;
};

TEST_F(ComLayer, RegisterCreateInvokeFireAndUnregister) {
    ASSERT_EQ(call("DllRegisterServer"), plat::S_OK);
    const std::string golden = "; COM class registrations, machine scope\n"
                               "[CLSID]\n"
                               "[CLSID\\{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F601}]\n"
                               "@=\"TestObject Class\"\n"
                               "[CLSID\\{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F601}\\InprocServer32]\n"
                               "@=\"" +
                               m_server.string() +
                               "\"\n"
                               "\"ThreadingModel\"=\"Apartment\"\n"
                               "[CLSID\\{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F601}\\ProgID]\n"
                               "@=\"comtest.TestObject.1\"\n"
                               "[comtest.TestObject.1]\n"
                               "@=\"TestObject Class\"\n"
                               "[comtest.TestObject.1\\CLSID]\n"
                               "@=\"{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F601}\"\n";
    // Registration writes machine-scope records to machine.reg in the redirected folder.
    EXPECT_EQ(read_file(m_dir / "machine.reg"), golden);

    const std::string expected = "create 0x00000000\n"
                                 "describe 0x00000000 ret 12\n"
                                 "last_call 0x00000000 ret 28 text a=7 b=h\xC3\xA9llo c=1099511627776\n"
                                 "last_call small 0x00000000 ret -1 untouched xxxx\n"
                                 "increment 0x00000000 ret 42 value 42\n"
                                 "wrong count 0x8002000E\n"
                                 "unknown dispid 0x80020003\n"
                                 "connection point 0x00000000\n"
                                 "advise 0x00000000 cookie 1\n"
                                 "fire 0x00000000 sinks 1\n"
                                 "event 2 flags 1 lcid 1024 args 12 34\n"
                                 "unadvise 0x00000000\n"
                                 "fire again sinks 0 events 1\n"
                                 "client objects left 0\n";
    // The client runs in its own process, so it finds the server only through the registry file
    // written just above.
    EXPECT_EQ(run_client(m_dir), expected);

    ASSERT_EQ(call("DllUnregisterServer"), plat::S_OK);
    EXPECT_EQ(read_file(m_dir / "machine.reg"), "; COM class registrations, machine scope\n[CLSID]\n");
    // With the class gone, creation fails, and the client exits normally after printing only its
    // first line.
    EXPECT_EQ(run_client(m_dir), "create 0x80040154\n");
}

TEST_F(ComLayer, APerUserRecordWinsOverTheMachineRecord) {
    ASSERT_EQ(call("DllRegisterServer"), plat::S_OK);
    const std::string key = "CLSID\\{6E0A6F8A-3C1B-4F5D-9A2E-11C3D4E5F601}\\InprocServer32";
    // The lambda edits the user-scope tree, and its S_OK result lets registry_update accept the
    // change.
    ASSERT_EQ(plat::registry_update(plat::RegScope::user,
                                    [&](plat::RegistryTree& t) {
                                        t.set_value(key, "",
                                                    plat::RegValue::string("/nonexistent/server.so"));
                                        return plat::S_OK;
                                    }),
              plat::S_OK);
    // The user record for the server path takes precedence over the machine record registered just
    // before.
    EXPECT_EQ(plat::inproc_server_path(comtest::CLSID_TestObject), "/nonexistent/server.so");
    void* object = nullptr;
    // Creation follows the user path, which does not exist, so it fails and leaves the out-pointer
    // null.
    EXPECT_EQ(plat::CoCreateInstance(comtest::CLSID_TestObject, nullptr, plat::CLSCTX_INPROC_SERVER,
                                     plat::IID_IDispatch, &object),
              plat::CO_E_DLLNOTFOUND);
    EXPECT_EQ(object, nullptr);
}

// A home that cannot be written: the registration holds for this process, which creates the object
// through it, and unregistration takes it away again; no file is written.
TEST_F(ComLayer, ARegistrationThatCannotBeSavedCreatesObjectsInThisProcess) {
    // A regular file stands where a folder is needed, so a registry path beneath it cannot be
    // created.
    std::ofstream(m_dir / "file") << "not a folder";
    ::setenv("TREVIK_REGISTRY_DIR", (m_dir / "file" / "registry").c_str(), 1);
    // S_FALSE reports that the registration was kept in memory but not saved.
    ASSERT_EQ(call("DllRegisterServer"), plat::S_FALSE);
    EXPECT_TRUE(plat::registry_unsaved_reason(plat::RegScope::machine));
    void* object = nullptr;
    ASSERT_EQ(plat::CoCreateInstance(comtest::CLSID_TestObject, nullptr, plat::CLSCTX_INPROC_SERVER,
                                     plat::IID_IDispatch, &object),
              plat::S_OK);
    ASSERT_NE(object, nullptr);
    // A successful CoCreateInstance hands over a reference, which is released here.
    static_cast<plat::IDispatch*>(object)->Release();

    ASSERT_EQ(call("DllUnregisterServer"), plat::S_FALSE);
    EXPECT_EQ(plat::CoCreateInstance(comtest::CLSID_TestObject, nullptr, plat::CLSCTX_INPROC_SERVER,
                                     plat::IID_IDispatch, &object),
              plat::REGDB_E_CLASSNOTREG);
    // Only the placeholder file exists, which shows that neither registration nor unregistration
    // wrote anything to disk.
    EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(m_dir), {}),
              std::vector<std::filesystem::path>{m_dir / "file"});
}

TEST_F(ComLayer, ServerRefusesAggregationAndUnknownClasses) {
    auto get = reinterpret_cast<plat::DllGetClassObjectFn>(::dlsym(m_handle, "DllGetClassObject"));
    auto can_unload = reinterpret_cast<plat::DllCanUnloadNowFn>(::dlsym(m_handle, "DllCanUnloadNow"));
    ASSERT_TRUE(get && can_unload);
    void* p = nullptr;
    // IID_IDispatch is passed in the class-id position, and the server refuses it as a class it
    // does not provide.
    EXPECT_EQ(get(plat::IID_IDispatch, plat::IID_IClassFactory, &p), plat::CLASS_E_CLASSNOTAVAILABLE);
    plat::IClassFactory* factory = nullptr;
    ASSERT_EQ(get(comtest::CLSID_TestObject, plat::IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              plat::S_OK);
    EXPECT_EQ(can_unload(), plat::S_FALSE) << "a live class factory holds the library";
    // Any non-null outer object requests aggregation, which the factory refuses.
    EXPECT_EQ(factory->CreateInstance(reinterpret_cast<plat::IUnknown*>(factory), plat::IID_IDispatch, &p),
              plat::CLASS_E_NOAGGREGATION);
    // The server lock is taken before the factory is released, so the library stays held by the
    // lock alone.
    factory->LockServer(1);
    factory->Release();
    EXPECT_EQ(can_unload(), plat::S_FALSE) << "a server lock holds the library";
    // A factory is fetched again only so that LockServer(0) can be called on it. Once that lock
    // and the factory are released, the library can unload.
    ASSERT_EQ(get(comtest::CLSID_TestObject, plat::IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              plat::S_OK);
    factory->LockServer(0);
    factory->Release();
    EXPECT_EQ(can_unload(), plat::S_OK);
}

} // namespace
