/*
 * Writes or removes the library's registration records. register_nivora fills %APPID%, %MODULE%
 * and %OLEMISC% into two registry scripts and applies them, together with the type library, inside
 * one registry_update call at the chosen scope. Registration runs AppID, then the control class,
 * then the type library, and removal runs in the reverse order. nivora_module_path finds the
 * shared object holding this code through dladdr, and is_user_install reads the DllInstall command
 * line.
 */
#include "player/nivora_registration.h"

#include "platform/com/registrar.h"
#include "player/nivora_ids.h"

#include <dlfcn.h>
#include <filesystem>

namespace nivora {

namespace {

// AppID records; the AppID key itself belongs to every server and stays on removal.
constexpr const char* kAppIdScript = R"(HKCR
{
    NoRemove AppID
    {
        '%APPID%' = s 'zur_library'
        'nivora.DLL'
        {
            val AppID = s '%APPID%'
        }
    }
}
)";

// The control class and its ProgIDs. The class key is replaced whole on registration.
constexpr const char* kControlScript = R"(HKCR
{
    nivora_library.nivora_ctrl.1 = s 'nivora_ctrl Class'
    {
        CLSID = s '{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}'
    }
    nivora_library.nivora_ctrl = s 'nivora_ctrl Class'
    {
        CLSID = s '{BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F}'
        CurVer = s 'nivora_library.nivora_ctrl.1'
    }
    NoRemove CLSID
    {
        ForceRemove {BFE7E6BC-CD6D-4052-A1E3-DBCA403ECB9F} = s 'nivora_ctrl Class'
        {
            ProgID = s 'nivora_library.nivora_ctrl.1'
            VersionIndependentProgID = s 'nivora_library.nivora_ctrl'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
            val AppID = s '%APPID%'
            ForceRemove 'Elevation'
            {
                val Enabled = d '1'
            }
            val LocalizedString = s '@%MODULE%,-105'
            ForceRemove 'Control'
            ForceRemove 'Insertable'
            ForceRemove 'ToolboxBitmap32' = s '%MODULE%, 102'
            'MiscStatus' = s '0'
            {
                '1' = s '%OLEMISC%'
            }
            'TypeLib' = s '{5D5868F2-D47F-4a44-82E6-866993D0AE34}'
            'Version' = s '1.0'
        }
    }
}
)";

} // namespace

plat::HRESULT register_nivora(plat::RegScope scope, const std::string& module_path, bool do_register) {
    // An empty path, which is what nivora_module_path returns on failure, is refused before any
    // record is touched.
    if (module_path.empty())
        return plat::SELFREG_E_CLASS;
    const plat::RegistrarReplacements replacements{
        {"APPID", plat::guid_to_string(APPID_zur_library)},
        {"MODULE", module_path},
        {"OLEMISC", kOleMisc},
    };
    return plat::registry_update(scope, [&](plat::RegistryTree& tree) {
        plat::HRESULT hr = plat::S_OK;
        if (do_register) {
            hr = plat::apply_registry_script(tree, kAppIdScript, replacements, true);
            // Each step runs only if the previous one succeeded, so the first failing HRESULT is
            // the one returned.
            if (plat::succeeded(hr))
                hr = plat::apply_registry_script(tree, kControlScript, replacements, true);
            if (plat::succeeded(hr))
                hr = plat::register_type_library(tree, kLibIdText, kTypeLibVersion, kTypeLibHelpString,
                                                 module_path);
        } else {
            // Removal undoes registration in reverse: class, type library, then AppID.
            hr = plat::apply_registry_script(tree, kControlScript, replacements, false);
            if (plat::succeeded(hr))
                hr = plat::unregister_type_library(tree, kLibIdText, kTypeLibVersion);
            if (plat::succeeded(hr))
                hr = plat::apply_registry_script(tree, kAppIdScript, replacements, false);
        }
        return hr;
    });
}

std::string nivora_module_path() {
    Dl_info info{};
    // dladdr on a function of this library gives the file of the shared object that holds it, not
    // the host executable's.
    if (::dladdr(reinterpret_cast<void*>(&register_nivora), &info) == 0 || info.dli_fname == nullptr)
        return {};
    std::error_code ec;
    // canonical resolves links but needs the file to exist; absolute is the fallback, and if both
    // fail the path comes back empty.
    auto path = std::filesystem::canonical(info.dli_fname, ec);
    if (ec)
        path = std::filesystem::absolute(info.dli_fname, ec);
    return ec ? std::string{} : path.string();
}

bool is_user_install(const char16_t* command_line) {
    if (command_line == nullptr)
        return false;
    const char16_t* want = u"user";
    // The five compares include the terminator of "user", so "User" matches but "users" does not.
    // A shorter string fails at its own terminator: for "us", position 2 compares 0 with 'e' and
    // returns before reading further.
    for (int i = 0; i < 5; ++i) {
        char16_t c = command_line[i];
        // Only ASCII capitals are folded.
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != want[i])
            return false;
    }
    return true;
}

} // namespace nivora
