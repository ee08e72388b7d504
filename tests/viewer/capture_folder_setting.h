// The capture folder in the settings file beside the program, set for one test and restored
// afterwards. Tests using it share that file: their programs pass SHARES_PROGRAM_FOLDER.
#pragma once

#include "platform/ini/private_profile.h"
#include "viewer/ui_helpers.h"

#include <filesystem>
#include <string>

namespace trevik_test {

class CaptureFolder {
public:
    explicit CaptureFolder(const std::filesystem::path& folder) {
        had_ = std::filesystem::exists(file_);
        old_ = plat::get_private_profile_string(file_, "CAPTURE", "SAVEPATH", "", 1024);
        plat::write_private_profile_string(file_, "CAPTURE", "SAVEPATH", folder.string());
    }
    ~CaptureFolder() {
        if (had_)
            plat::write_private_profile_string(file_, "CAPTURE", "SAVEPATH", old_);
        else
            std::filesystem::remove(file_);
    }
    CaptureFolder(const CaptureFolder&) = delete;
    CaptureFolder& operator=(const CaptureFolder&) = delete;

private:
    std::filesystem::path file_ = config_file_path();
    bool had_ = false;
    std::string old_;
};

} // namespace trevik_test
