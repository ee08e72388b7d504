// The card's format and check through the desktop's disk service (UDisks2), and the choice
// between the service and dosfstools: a device the user can write (root, the disk group, an
// image file) is worked on directly, any other through the service.
#pragma once

#include "card_check.h"
#include "card_format.h"
#include "check_verdict.h"
#include "fat_label.h"
#include "udisks_client.h"

#include <memory>
#include <string_view>

namespace card {

// Whether this user may write the device itself.
bool device_writable(const std::filesystem::path& device);

// Whether the service's Block.Format takes "mkfs-args" (UDisks2 2.10 and later).
bool service_takes_mkfs_args(std::string_view version);

// The card's format through the service, always FAT32 with 32 KB clusters. A service that takes
// mkfs arguments formats it itself, with an ASCII label (the service keeps its case); a label beyond
// ASCII is then written in its code page through a device the service opens. An older service
// (Debian 12's 2.9) cannot be told the FAT size: mkfs.fat makes the file system on a sparse image
// of the card's size in the user's cache folder, and it is written onto a device the service opens
// for writing, which its policy grants an administrator (the user is asked for that password).
class UDisksFormatter : public VolumeFormatter {
public:
    // work_folder: where the image is made; empty for the user's cache folder.
    explicit UDisksFormatter(std::shared_ptr<UDisksClient> client, std::filesystem::path work_folder = {});
    FormatResult Format(const FormatRequest& request, const std::function<void(int)>& progress) override;
    bool SetLabel(const FormatRequest& request, std::string* error) override;
    // The label as written by the last Format, read back from the device.
    std::optional<std::string> ReadLabel(const FormatRequest& request) override;
    std::optional<CardMount> MountCard(const FormatRequest& request, std::string* error) override;
    bool ReleaseCard(const FormatRequest& request, std::string* error) override;
    // The service's IdUUID: the device itself is not this user's to read.
    std::optional<std::string> CardSerial(const FormatRequest& request, std::string* error) override;
    // Read through a device the service opens (which polkit may ask a password for) where the file
    // system is written through such a device anyway (2.9); where the service formats the card
    // itself, what it tells of the drive and the medium (MediumFacts), which asks for nothing.
    std::optional<std::string> CardHead(const FormatRequest& request, std::string* error) override;

private:
    bool WriteLabel(const FormatRequest& request, std::string* error);
    // Why the card the service sees now is not the one asked about; "" when it is.
    std::string CardChange(const FormatRequest& request);
    // Both fill result's formatted, format_error, written and another_card, and return the serial
    // of the file system written (nullopt when none was).
    std::optional<std::string> FormatThroughService(const FormatRequest& request, const FatLabel& label,
                                                    const std::function<void(int)>& progress,
                                                    FormatResult& result);
    std::optional<std::string> FormatThroughImage(const FormatRequest& request, const FatLabel& label,
                                                  const std::function<void(int)>& progress,
                                                  FormatResult& result);

    std::shared_ptr<UDisksClient> client_;
    std::filesystem::path work_folder_;
    std::optional<std::string> read_back_;
    bool label_pending_ = false;
};

// Filesystem.Check, and Filesystem.Repair when errors are to be corrected, through the service;
// one line per result. The service grants these to the active user without a password, and a check
// asks for nothing more: the card is kept apart from formats by its lock (lock_card, taken before the
// card is released and kept until it is mounted again), not held open (Block.OpenDevice needs an
// administrator). Check and Repair are two calls of the service, and what the check read cannot be
// compared before the service's repair writes: that lock, seen by every viewer in every network
// namespace, is what keeps a format from coming between them. The device is opened through the
// service only where
// it is granted without asking (the boot sector looked at, a label beyond ASCII put back, the
// repair's writes confirmed on the card).
class UDisksChecker : public VolumeChecker {
public:
    explicit UDisksChecker(std::shared_ptr<UDisksClient> client);
    bool Check(const CheckRequest& request, const std::function<void(int)>& progress,
               const std::function<void(const std::string&)>& line) override;

private:
    // The check itself, with the card's lock taken for it (and the card released from its mount).
    bool CheckHeld(const CheckRequest& request, const std::function<void(int)>& progress,
                   const std::function<void(const std::string&)>& say);
    // Why the repair's writes did not reach the card (a card removed or failing meanwhile); nullopt
    // when they did, or when the device cannot be opened without asking.
    std::optional<std::string> UnwrittenRepair(const std::filesystem::path& device);
    // The volume's label bytes, "" without a label; nullopt (with the reason) when the device cannot
    // be read or is not opened for this user without asking.
    std::optional<std::string> LabelBytes(const std::filesystem::path& device, std::string* error = nullptr);
    // The service found the volume not consistent for its label beyond ASCII alone.
    bool LabelOnlyFault(const std::filesystem::path& device);
    // What a Check through the service saw: its answer, with what it cannot see (a boot sector
    // fsck.fat only warns about) and cannot weigh (a label of this program's own) looked at here.
    FsckLook Look(const std::filesystem::path& device, const std::optional<bool>& consistent,
                  const std::string& why);

    std::shared_ptr<UDisksClient> client_;
};

// What the format and check pages use: the service or dosfstools, chosen per device.
std::shared_ptr<VolumeFormatter> make_card_formatter(std::shared_ptr<UDisksClient> client = nullptr);
std::shared_ptr<VolumeChecker> make_card_checker(std::shared_ptr<UDisksClient> client = nullptr);

} // namespace card
