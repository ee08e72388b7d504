// FAT volume labels: a label is stored as 11 bytes in an OEM code page, in the boot sector and as
// the volume entry of the root folder. The label is planned (code page chosen, or refused) before
// anything on the card is touched, and written and read back in the same code page.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace card {

// The OEM code pages a label may be carried in, in the order they are tried: Latin-1 letters go
// to 850, Hangul to 949.
inline constexpr int kLabelCodePages[] = {850, 852, 866, 949, 932, 936, 950};

struct FatLabel {
    std::string text;    // UTF-8, as the user gave it
    int code_page = 850; // the code page that carries it
    std::string bytes;   // text in that code page, at most 11 bytes, not padded

    bool ascii() const;
};

// The label in the first code page that carries every character within 11 bytes; nullopt with a
// plain reason when it has a character a FAT label may not hold or no code page carries it.
// An empty text plans an empty label.
std::optional<FatLabel> plan_fat_label(std::string_view utf8, std::string* why);

// text (UTF-8) in the code page; nullopt when a character has no place in it.
std::optional<std::string> encode_code_page(std::string_view utf8, int code_page);
// bytes of the code page as UTF-8; nullopt when they are no valid text of it.
std::optional<std::string> decode_code_page(std::string_view bytes, int code_page);

// Writes the label (bytes of plan_fat_label) into the FAT32 volume open on fd: the boot sector,
// its backup and the volume entry of the root folder. False with the reason.
bool write_fat_label(int fd, std::string_view bytes, std::string* error);
// The label bytes of the FAT32 volume open on fd (the root folder's volume entry, else the boot
// sector's), trailing blanks removed; "" for "NO NAME". nullopt with the reason when unreadable.
std::optional<std::string> read_fat_label(int fd, std::string* error);

// The volume serial number a boot sector records, written as the system shows it (blkid, the disk
// service's IdUUID): "1A2B-3C4D" for FAT12/16/32 and exFAT, 16 hex digits for NTFS; "" when the
// sector records none (a FAT12/16 one without the extended boot signature, or no file system this
// program knows). It reads what blkid reads, so that a card is the same card whether the disk
// service or this program read it. It tells one card from another that a reader shows under the
// same device, folder and label.
std::string volume_serial_of_boot_sector(const unsigned char* sector, std::size_t size);
// The serial of the volume open on fd ("" when it records none); nullopt with the reason when its
// boot sector cannot be read.
std::optional<std::string> read_volume_serial(int fd, std::string* error);

} // namespace card
