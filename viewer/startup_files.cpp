#include "viewer/startup_files.h"

#include "platform/ini/atomic_file.h"
#include "viewer/model_names.h"

#include <sys/stat.h>
#include <unistd.h>

StartupFileResult write_startup_files(const std::filesystem::path& folder, std::string_view map_page,
                                      std::string_view language_file,
                                      const std::function<bool(const std::filesystem::path&)>& write_logo) {
    StartupFileResult r;
    r.map_written = plat::write_file_atomically(folder / kMapPageName, map_page);
    r.language_written = plat::write_file_atomically(folder / kLanguageFileName, language_file);
    if (!r.language_written)
        return r; // a folder we cannot write: leave the other files alone
    r.config_created = plat::create_file_exclusively(folder / kConfigFileName, " ");
    std::filesystem::path logo = folder / kLogoFileName;
    struct stat st {};
    bool keep = ::stat(logo.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                static_cast<std::uintmax_t>(st.st_size) == kLogoFileLength &&
                ::access(logo.c_str(), R_OK) == 0;
    if (!keep)
        r.logo_written = write_logo(logo);
    return r;
}
