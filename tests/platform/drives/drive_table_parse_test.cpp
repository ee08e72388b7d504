#include "platform/drives/drive_table_parse.h"

#include <gtest/gtest.h>

using namespace plat;

namespace {

const char* kMountinfo =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "23 22 259:1 / /boot/efi rw,relatime shared:2 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "24 22 0:21 / /proc rw,nosuid shared:5 - proc proc rw\n"
    "61 22 8:33 / /media/u/REC\\040CARD rw,nosuid,nodev,relatime shared:300 - vfat /dev/sdc1 rw,uid=1000\n"
    "62 22 8:49 / /media/u/BIG rw,nosuid shared:301 master:7 - exfat /dev/sdd1 rw\n"
    "63 22 0:55 / /mnt/win rw,relatime shared:302 - fuseblk /dev/sde1 rw,user_id=0\n"
    "garbage line\n";

TEST(DriveMountinfo, ParsesFieldsAndEscapes) {
    std::vector<MountEntry> e = parse_mountinfo(kMountinfo);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1].mount_point, "/boot/efi");
    EXPECT_EQ(e[3].mount_point, "/media/u/REC CARD");
    EXPECT_EQ(e[3].fs_type, "vfat");
    EXPECT_EQ(e[3].source, "/dev/sdc1");
    EXPECT_EQ(e[3].major, 8u);
    EXPECT_EQ(e[3].minor, 33u);
    EXPECT_EQ(e[4].fs_type, "exfat"); // optional fields before "-" are skipped
    EXPECT_EQ(e[5].fs_type, "fuseblk");
}

TEST(DriveMountinfo, SystemMountPointsAndCandidates) {
    for (const char* mp : {"/", "/boot", "/boot/efi", "/usr", "/var", "/var/lib/x", "/efi"})
        EXPECT_TRUE(is_system_mount_point(mp)) << mp;
    for (const char* mp : {"/media/u/CARD", "/mnt/card", "/run/media/u/X", "/bootleg"})
        EXPECT_FALSE(is_system_mount_point(mp)) << mp;
    EXPECT_TRUE(is_candidate_fs_type("vfat"));
    EXPECT_TRUE(is_candidate_fs_type("exfat"));
    EXPECT_TRUE(is_candidate_fs_type("fuseblk"));
    EXPECT_FALSE(is_candidate_fs_type("ext4"));
    EXPECT_FALSE(is_candidate_fs_type("tmpfs"));
}

TEST(DriveMountinfo, WindowsFileSystemNames) {
    struct Case {
        const char *type, *version, *kernel, *expected;
    } cases[] = {
        {"vfat", "FAT32", "vfat", "FAT32"},
        {"vfat", "FAT16", "vfat", "FAT"},
        {"vfat", "", "vfat", "FAT"},
        {"", "", "vfat", "FAT"},
        {"exfat", "1.0", "exfat", "exFAT"},
        {"ntfs", "", "fuseblk", "NTFS"},
        {"", "", "ntfs3", "NTFS"},
        {"ext4", "1.0", "ext4", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows_file_system_name(c.type, c.version, c.kernel), c.expected)
            << c.type << "/" << c.kernel;
}

TEST(DriveTestTable, ParsesDrivesOptionsAndOverrides) {
    std::string error;
    auto drives =
        parse_test_drive_table("F=/tmp/other,exFAT,removable; "
                               "E=/tmp/card,FAT32,removable,attr:startup.txt=0x21,attr:log.txt=32,label:REC,"
                               "device:/tmp/card.img",
                               &error);
    ASSERT_TRUE(drives) << error;
    ASSERT_EQ(drives->size(), 2u);
    const Drive& e = (*drives)[0];
    EXPECT_EQ(e.letter, 'E');
    EXPECT_EQ(e.root, "/tmp/card");
    EXPECT_EQ(e.file_system, "FAT32");
    EXPECT_EQ(e.label, "REC");
    EXPECT_EQ(e.device, "/tmp/card.img");
    EXPECT_TRUE(e.removable);
    EXPECT_TRUE(e.test_drive);
    EXPECT_EQ(e.text(), "E:");
    ASSERT_EQ(e.attribute_overrides.size(), 2u);
    EXPECT_EQ(e.attribute_overrides[0], (std::pair<std::string, std::uint32_t>{"startup.txt", 0x21}));
    EXPECT_EQ(e.attribute_overrides[1].second, 32u);
    EXPECT_EQ((*drives)[1].letter, 'F');
    EXPECT_EQ((*drives)[1].file_system, "exFAT");
    EXPECT_TRUE((*drives)[1].device.empty());
    EXPECT_TRUE(parse_test_drive_table("")->empty());
}

TEST(DriveTestTable, RejectsMalformedEntries) {
    for (const char* bad : {"E/tmp/x,FAT32", "EE=/tmp/x", "E=relative,FAT32", "E=/a,FAT32;E=/b,FAT32",
                            "E=/a,FAT32,attr:x", "E=/a,FAT32,attr:x=0x1FF", "E=/a,FAT32,NTFS", "1=/a"}) {
        std::string error;
        EXPECT_FALSE(parse_test_drive_table(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

Drive volume(const char* key) {
    Drive d;
    d.device_key = key;
    d.root = std::string("/media/") + key;
    return d;
}

TEST(DriveLetters, StableAcrossRefreshesAndRemovals) {
    std::map<std::string, char> known;
    auto first = assign_letters({volume("8:33"), volume("8:49")}, known);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].letter, 'D');
    EXPECT_EQ(first[1].letter, 'E');
    // The first card goes away; a new one must not take its letter, and the second keeps E.
    auto second = assign_letters({volume("8:49"), volume("8:65")}, known);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[0].device_key, "8:49");
    EXPECT_EQ(second[0].letter, 'E');
    EXPECT_EQ(second[1].letter, 'F');
    // The first card comes back with its old letter.
    auto third = assign_letters({volume("8:33"), volume("8:49"), volume("8:65")}, known);
    EXPECT_EQ(third[0].letter, 'D');
    EXPECT_EQ(third[0].device_key, "8:33");
    EXPECT_EQ(removed_letters_mask(first, second), 1u << ('D' - 'A'));
    EXPECT_EQ(removed_letters_mask(second, third), 0u);
}

TEST(DriveLetters, NeverMoreThanTwentyThreeVolumes) {
    std::map<std::string, char> known;
    std::vector<Drive> many;
    std::vector<std::string> keys;
    for (int i = 0; i < 30; ++i)
        keys.push_back("k" + std::to_string(i));
    for (const std::string& k : keys)
        many.push_back(volume(k.c_str()));
    auto drives = assign_letters(many, known);
    ASSERT_EQ(drives.size(), 23u);
    EXPECT_EQ(drives.front().letter, 'D');
    EXPECT_EQ(drives.back().letter, 'Z');
}

} // namespace
