// Registration of nivora.so into a temporary registry, through the library's own exports.
#include "platform/com/interfaces.h"
#include "platform/com/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using HRESULT = plat::HRESULT;

// Reads the whole file as raw bytes. A missing file gives an empty string, so comparing it with
// the golden text fails instead of throwing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// After each replacement the search resumes past the inserted text, so a replacement that itself
// contains `what` is not expanded again.
std::string replace_all(std::string text, const std::string& what, const std::string& with) {
    for (std::size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
    return text;
}

// The records of a registration, with MODULE standing for the library's path.
const char* kGolden = R"(; COM class registrations, machine scope
[AppID]
[AppID\nivora.DLL]
"AppID"="{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}"
[AppID\{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}]
@="zur_library"
[CLSID]
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}]
@="nivora_ctrl Class"
"AppID"="{DBD2048B-0CC8-4EC2-9E27-476EB6156F02}"
"LocalizedString"="@MODULE,-105"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\Control]
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\Elevation]
"Enabled"=dword:00000001
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\InprocServer32]
@="MODULE"
"ThreadingModel"="Apartment"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\Insertable]
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\MiscStatus]
@="0"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\MiscStatus\1]
@="131473"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\ProgID]
@="nivora_library.nivora_ctrl.1"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\Programmable]
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\ToolboxBitmap32]
@="MODULE, 102"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\TypeLib]
@="{5D5868F2-D47F-4a44-82E6-866993D0AE34}"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\Version]
@="1.0"
[CLSID\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}\VersionIndependentProgID]
@="nivora_library.nivora_ctrl"
[nivora_library.nivora_ctrl]
@="nivora_ctrl Class"
[nivora_library.nivora_ctrl\CLSID]
@="{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}"
[nivora_library.nivora_ctrl\CurVer]
@="nivora_library.nivora_ctrl.1"
[nivora_library.nivora_ctrl.1]
@="nivora_ctrl Class"
[nivora_library.nivora_ctrl.1\CLSID]
@="{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}"
[TypeLib]
[TypeLib\{5D5868F2-D47F-4a44-82E6-866993D0AE34}]
[TypeLib\{5D5868F2-D47F-4a44-82E6-866993D0AE34}\1.0]
@="nivora_library 1.0 type library"
[TypeLib\{5D5868F2-D47F-4a44-82E6-866993D0AE34}\1.0\0]
[TypeLib\{5D5868F2-D47F-4a44-82E6-866993D0AE34}\1.0\0\linux64]
@="MODULE"
[TypeLib\{5D5868F2-D47F-4a44-82E6-866993D0AE34}\1.0\FLAGS]
@="0"
[TypeLib\{5D5868F2-D47F-4a44-82E6-866993D0AE34}\1.0\HELPDIR]
@="MODULEDIR"
)";

// Each test loads nivora.so afresh and calls its registration exports directly, with the registry
// files kept in a directory of its own.
class NivoraRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name is part of the directory, so each test and each parameterised case writes
        // its own registry files.
        m_dir = std::filesystem::temp_directory_path() /
                ("nivora-reg-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        ::setenv("TREVIK_REGISTRY_DIR", m_dir.c_str(), 1);
        // golden() puts this resolved path in place of MODULE, so the expected records carry the
        // absolute path with symlinks resolved.
        m_module = std::filesystem::canonical(NIVORA_SO_PATH);
        m_handle = ::dlopen(m_module.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(m_handle, nullptr) << ::dlerror();
        // A missing export leaves a null pointer, and the ASSERT below stops the test before any
        // of the three pointers is called.
        m_register = reinterpret_cast<HRESULT (*)()>(::dlsym(m_handle, "DllRegisterServer"));
        m_unregister = reinterpret_cast<HRESULT (*)()>(::dlsym(m_handle, "DllUnregisterServer"));
        m_install =
            reinterpret_cast<HRESULT (*)(plat::BOOL, const char16_t*)>(::dlsym(m_handle, "DllInstall"));
        ASSERT_TRUE(m_register && m_unregister && m_install);
    }
    void TearDown() override {
        // dlclose runs only if dlopen succeeded. Unsetting the variable keeps later code in the
        // process from writing into the directory that is removed next.
        if (m_handle)
            ::dlclose(m_handle);
        ::unsetenv("TREVIK_REGISTRY_DIR");
        std::filesystem::remove_all(m_dir);
    }
    // The order of the replacements matters. MODULE is a prefix of MODULEDIR, so replacing MODULE
    // first would turn MODULEDIR into the library path followed by DIR. The title is replaced
    // last, for the per-user case.
    std::string golden(const std::string& title_scope = "machine scope") const {
        std::string g = replace_all(kGolden, "MODULEDIR", m_module.parent_path().string());
        g = replace_all(g, "MODULE", m_module.string());
        return replace_all(g, "machine scope", title_scope);
    }

    std::filesystem::path m_dir;
    std::filesystem::path m_module;
    void* m_handle = nullptr;
    HRESULT (*m_register)() = nullptr;
    HRESULT (*m_unregister)() = nullptr;
    HRESULT (*m_install)(plat::BOOL, const char16_t*) = nullptr;
};

TEST_F(NivoraRegistration, RegisterWritesTheRecordsOfTheClassProgIdsAppIdAndTypeLibrary) {
    // A plain registration writes machine.reg only. The user file must not even be created.
    ASSERT_EQ(m_register(), plat::S_OK);
    EXPECT_EQ(read_file(m_dir / "machine.reg"), golden());
    EXPECT_FALSE(std::filesystem::exists(m_dir / "user.reg"));
}

TEST_F(NivoraRegistration, RegisteringTwiceLeavesOneClassKeyReplacedWhole) {
    // A stale value under the class key must not survive: the key is replaced whole.
    ASSERT_EQ(plat::registry_update(plat::RegScope::machine,
                                    [](plat::RegistryTree& t) {
                                        // The class key is written here in lowercase, while
                                        // registration uses uppercase. Only one CLSID subkey is
                                        // expected afterwards, so both spellings must name the
                                        // same key, and the Stale value must be gone, as the
                                        // golden comparison checks.
                                        t.set_value("CLSID\\{bfe7e6bc-cd6d-4052-a1e3-dbca403ecb9f}\\Stale",
                                                    "", plat::RegValue::string("x"));
                                        return plat::S_OK;
                                    }),
              plat::S_OK);
    ASSERT_EQ(m_register(), plat::S_OK);
    // A second registration must replace the records, not add to them. The file must still equal
    // the golden text exactly.
    ASSERT_EQ(m_register(), plat::S_OK);
    auto tree = plat::registry_load(plat::RegScope::machine);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->subkeys("CLSID").size(), 1u);
    EXPECT_EQ(read_file(m_dir / "machine.reg"), golden());
}

TEST_F(NivoraRegistration, UnregisterRemovesTheRecordsAndKeepsTheAppIdRoot) {
    ASSERT_EQ(m_register(), plat::S_OK);
    ASSERT_EQ(m_unregister(), plat::S_OK);
    // After unregistering, the AppID, CLSID and TypeLib roots remain as empty keys, and nothing of
    // the server is left under them.
    EXPECT_EQ(read_file(m_dir / "machine.reg"), "; COM class registrations, machine scope\n[AppID]\n[CLSID]\n"
                                                "[TypeLib]\n");
}

TEST_F(NivoraRegistration, UnregisterKeepsOtherServersRecords) {
    ASSERT_EQ(plat::registry_update(plat::RegScope::machine,
                                    [](plat::RegistryTree& t) {
                                        // Foreign keys under both CLSID and AppID check that
                                        // unregistering removes only this server's own keys.
                                        t.set_value("CLSID\\{00000000-0000-0000-0000-000000000001}", "",
                                                    plat::RegValue::string("other"));
                                        t.set_value("AppID\\{00000000-0000-0000-0000-000000000002}", "",
                                                    plat::RegValue::string("other app"));
                                        return plat::S_OK;
                                    }),
              plat::S_OK);
    ASSERT_EQ(m_register(), plat::S_OK);
    ASSERT_EQ(m_unregister(), plat::S_OK);
    auto tree = plat::registry_load(plat::RegScope::machine);
    ASSERT_TRUE(tree);
    EXPECT_TRUE(tree->key_exists("CLSID\\{00000000-0000-0000-0000-000000000001}"));
    EXPECT_TRUE(tree->key_exists("AppID\\{00000000-0000-0000-0000-000000000002}"));
    EXPECT_FALSE(tree->key_exists("CLSID\\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}"));
}

// The command line given to DllInstall, and whether it must select the per-user registry file.
struct InstallCase {
    const char16_t* command_line;
    bool per_user;
};

class NivoraInstall : public NivoraRegistration, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(NivoraInstall, UserCommandLineSelectsThePerUserScope) {
    // A first argument of 1 installs. The call with 0 further down uninstalls from the same scope,
    // which must then no longer hold the class key.
    ASSERT_EQ(m_install(1, GetParam().command_line), plat::S_OK);
    // Per-user cases must write user.reg with the title "current user" and leave machine.reg
    // absent. Machine cases must do the reverse.
    const auto written = m_dir / (GetParam().per_user ? "user.reg" : "machine.reg");
    const auto untouched = m_dir / (GetParam().per_user ? "machine.reg" : "user.reg");
    EXPECT_EQ(read_file(written), golden(GetParam().per_user ? "current user" : "machine scope"));
    EXPECT_FALSE(std::filesystem::exists(untouched));
    ASSERT_EQ(m_install(0, GetParam().command_line), plat::S_OK);
    auto tree = plat::registry_load(GetParam().per_user ? plat::RegScope::user : plat::RegScope::machine);
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->key_exists("CLSID\\{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}"));
}

// "user" in any letter case selects the per-user scope. "users", an empty string and a null
// pointer all fall back to machine scope.
INSTANTIATE_TEST_SUITE_P(CommandLines, NivoraInstall,
                         ::testing::Values(InstallCase{u"user", true}, InstallCase{u"USER", true},
                                           InstallCase{u"User", true}, InstallCase{u"users", false},
                                           InstallCase{u"", false}, InstallCase{nullptr, false}));

} // namespace
