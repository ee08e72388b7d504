// The pure side of the card check: what the checker is handed and how its output becomes the
// lines of the check page, with the dosfstools checker that does the work.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "card_lock.h"
#include "fsck_output.h"
#include "volume_service.h"

namespace card {

struct CheckRequest {
    std::filesystem::path device; // block device, or an image file standing for one
    std::string file_system;      // "NTFS" or "FAT32", as the page hands it over
    bool correct_errors = true;
    bool scan = false;    // look for bad clusters
    bool mounted = false; // a real volume: unmounted around the check and mounted again
};

// The file-system name handed to the checker: "NTFS" for exactly that name, else "FAT32".
std::string check_file_system_name(std::string_view volume_file_system);

// The arguments of fsck.fat for a request (the program path first).
std::vector<std::string> fsck_arguments(const std::filesystem::path& fsck, const CheckRequest& request);

// fsck.fat's lines for a volume labelled beyond ASCII. dosfstools 4.2 takes every such label for
// invalid (this program writes them itself, in an OEM code page), so its complaint about the label is
// left out, and a run that reported nothing else counts as clean: its closing lines about changes
// (the label's removal, which the checker undoes) are left out too.
class LabelComplaintFilter {
public:
    // The line to show, or nullopt when it is left out.
    std::optional<std::string> Pass(const std::string& line);
    // The tool complained about the label and about nothing else.
    bool only_label() const { return label_ && !other_ && !output_.backup_differs(); }

private:
    FsckOutput output_;
    bool label_ = false;
    bool other_ = false;
    bool after_complaint_ = false;
};

// Whether fsck.fat, checking without correcting the FAT32 volume open on fd (a sparse copy of its
// metadata, as the volume may be open to this program alone), complains of its label and of
// nothing else. False when it finds anything else or cannot be run.
bool only_label_complaint(int fd);

// What checks a volume. The dosfstools implementation is the real one; tests may replace it.
class VolumeChecker {
public:
    virtual ~VolumeChecker() = default;
    // Checks synchronously, reporting percentages and output lines. True when the check ran to
    // its end (errors found and corrected included); false with the reason in the lines.
    virtual bool Check(const CheckRequest& request, const std::function<void(int)>& progress,
                       const std::function<void(const std::string&)>& line) = 0;
};

// fsck.fat from dosfstools on a device the user can write; a mounted volume is released through
// the service for the check and mounted again afterwards. The card's lock is taken before the
// release and kept until after the mount, and the card is held for the check as a format holds it
// (hold_card) from the release until before the mount: a check while another format or check keeps
// the card is refused with the in-use reason before the card is touched.
class FatToolChecker : public VolumeChecker {
public:
    explicit FatToolChecker(std::shared_ptr<VolumeService> service = nullptr);
    bool Check(const CheckRequest& request, const std::function<void(int)>& progress,
               const std::function<void(const std::string&)>& line) override;

private:
    // The check itself, with the card held under the card's lock; the hold has ended when it
    // returns.
    bool CheckHeld(const std::filesystem::path& fsck, const CheckRequest& request, const CardLock& lock,
                   const std::function<void(int)>& progress,
                   const std::function<void(const std::string&)>& say);

    std::shared_ptr<VolumeService> service_;
};

} // namespace card
