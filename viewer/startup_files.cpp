#include "viewer/startup_files.h"

#include "viewer/model_names.h"
#include "viewer/program_folder.h"

StartupFileResult write_startup_files(const plat::HeldFolder& folder, std::string_view map_page,
                                      std::string_view language_file,
                                      const std::function<std::string()>& logo_bytes) {
    StartupFileResult r;
    r.map_written = write_program_file(folder, kMapPageName, map_page);
    r.language_written = write_program_file(folder, kLanguageFileName, language_file, &r.why);
    if (!r.language_written)
        return r; // a folder we cannot write, or whose files others could replace: leave the rest
    r.config_created = create_program_file(folder, kConfigFileName, " ");
    // A logo is kept as it is only when its read would take it, at its exact length.
    std::uint64_t size = 0;
    const bool keep = folder.open_file(kLogoFileName, kLogoFileLength, nullptr, &size) && size == kLogoFileLength;
    if (!keep) {
        const std::string logo = logo_bytes();
        r.logo_written = !logo.empty() && write_program_file(folder, kLogoFileName, logo);
    }
    return r;
}
