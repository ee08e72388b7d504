// Shared helpers of the recorder-configuration tests: a scratch card folder per test and small
// file readers.
#pragma once

#include "platform/ini/atomic_file.h"

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace setup_test {

// A fresh, empty folder under the temporary folder, removed with the object.
class ScratchCard {
public:
    explicit ScratchCard(const std::string& name)
        : root_(std::filesystem::temp_directory_path() /
                ("trevik_setup_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~ScratchCard() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchCard(const ScratchCard&) = delete;
    ScratchCard& operator=(const ScratchCard&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path ini() const { return root_ / "setup" / "setup.ini"; }

    // Writes setup/setup.ini with the given text.
    void write_ini(const std::string& text) const {
        std::filesystem::create_directories(root_ / "setup");
        plat::write_file_atomically(ini(), text);
    }
    // A card and a folder outside it, side by side in the scratch folder, for a card whose entries
    // lead out of it.
    std::filesystem::path card() const { return root_ / "card"; }
    std::filesystem::path outside() const { return root_ / "outside"; }
    // Both made, outside holding private.key (private_bytes), which only its owner may read; false
    // when they could not be.
    bool make_card_and_outside(const std::string& private_bytes) const {
        std::error_code ec;
        std::filesystem::create_directories(card(), ec);
        std::filesystem::create_directories(outside(), ec);
        return !ec && plat::write_file_atomically(outside() / "private.key", private_bytes) &&
               ::chmod((outside() / "private.key").c_str(), 0600) == 0;
    }

    std::string read(const std::filesystem::path& relative) const {
        return plat::read_whole_file(root_ / relative).value_or("<missing>");
    }

private:
    std::filesystem::path root_;
};

} // namespace setup_test
