// The card's format and check through the desktop's disk service (UDisks2), and the choice
// between the service and dosfstools: a device the user can write (root, the disk group, an
// image file) is worked on directly, any other through the service.
#pragma once

#include "card_check.h"
#include "card_format.h"
#include "udisks_client.h"

#include <memory>

namespace card {

// Whether this user may write the device itself.
bool device_writable(const std::filesystem::path& device);

// Block.Format through the service. A label the service's mkfs takes unchanged (ASCII capitals)
// goes with the format; any other is written in its code page through a device the service
// opens, since the service's mkfs has no code-page option.
class UDisksFormatter : public VolumeFormatter {
public:
    explicit UDisksFormatter(std::shared_ptr<UDisksClient> client);
    bool Format(const FormatRequest& request, const std::function<void(int)>& progress,
                std::string* error) override;
    bool SetLabel(const FormatRequest& request, std::string* error) override;
    // The label as written by the last Format, read back from the device.
    std::optional<std::string> ReadLabel(const FormatRequest& request) override;

private:
    bool WriteLabel(const FormatRequest& request, std::string* error);

    std::shared_ptr<UDisksClient> client_;
    std::optional<std::string> read_back_;
};

// Filesystem.Check, and Filesystem.Repair when errors are to be corrected, through the service;
// one line per result.
class UDisksChecker : public VolumeChecker {
public:
    explicit UDisksChecker(std::shared_ptr<UDisksClient> client);
    bool Check(const CheckRequest& request, const std::function<void(int)>& progress,
               const std::function<void(const std::string&)>& line) override;

private:
    // The label bytes when they go beyond ASCII, "" without a label, nullopt otherwise or when the
    // device cannot be read.
    std::optional<std::string> LabelBeyondAscii(const std::filesystem::path& device);
    // The service found the volume not consistent for its label beyond ASCII alone.
    bool LabelOnlyFault(const std::filesystem::path& device);

    std::shared_ptr<UDisksClient> client_;
};

// What the format and check pages use: the service or dosfstools, chosen per device.
std::shared_ptr<VolumeFormatter> make_card_formatter(std::shared_ptr<UDisksClient> client = nullptr);
std::shared_ptr<VolumeChecker> make_card_checker(std::shared_ptr<UDisksClient> client = nullptr);

} // namespace card
