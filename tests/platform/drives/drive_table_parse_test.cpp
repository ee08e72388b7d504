/*
 * Tests the pure parts of drive discovery: reading mountinfo-format text, sorting mount points and
 * file system types, naming file systems the Windows way, parsing the test drive table setting,
 * handing out drive letters, and listing removable cards nobody has mounted. Each function is fed
 * hand-made data, so no real device or mount is needed. Letters are assigned through a map that
 * persists from call to call, and removed_letters_mask compares two successive drive lists. The
 * last tests build BlockDevice and MountEntry values with small helpers and run them through
 * unmounted_card_drives as a table of named cases.
 */
#include "platform/drives/drive_table_parse.h"

#include <gtest/gtest.h>

#include <optional>

using namespace plat;

namespace {

// Each line holds the mount id, parent id, major:minor, root, mount point, options, optional
// fields, a lone - separator, then the type, source and super options. \040 is the octal escape
// for a space, and the last line fits none of this.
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
    // Six entries: the seven lines minus the garbage one.
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1].mount_point, "/boot/efi");
    EXPECT_EQ(e[3].mount_point, "/media/u/REC CARD");
    EXPECT_EQ(e[3].fs_type, "vfat");
    EXPECT_EQ(e[3].source, "/dev/sdc1");
    // major and minor come from the 8:33 field.
    EXPECT_EQ(e[3].major, 8u);
    EXPECT_EQ(e[3].minor, 33u);
    EXPECT_EQ(e[4].fs_type, "exfat"); // optional fields before "-" are skipped
    EXPECT_EQ(e[5].fs_type, "fuseblk");
    // The file system's own options, as an owner is read from them.
    EXPECT_EQ(e[3].super_options, "rw,uid=1000");
    EXPECT_EQ(e[5].super_options, "rw,user_id=0");
}

// A FUSE mount names its device as its source (its helper's fsname), escapes included.
TEST(DriveMountinfo, ASourceWithEscapesIsDecoded) {
    // \134 decodes to a backslash, and \040 to a space in the source just as in the mount point.
    const std::vector<MountEntry> e =
        parse_mountinfo("70 22 0:60 / /media/u/A\\134B rw shared:9 - fuse.fusefat /dev/loop\\0407 "
                        "rw,user_id=0,allow_other\n");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].mount_point, "/media/u/A\\B");
    EXPECT_EQ(e[0].source, "/dev/loop 7");
    EXPECT_EQ(e[0].major, 0u);
    EXPECT_EQ(e[0].minor, 60u);
}

TEST(DriveMountinfo, SystemMountPointsAndCandidates) {
    // The system list goes by whole path components: /var/lib/x counts under /var, while /bootleg
    // does not count as /boot.
    for (const char* mp : {"/", "/boot", "/boot/efi", "/usr", "/var", "/var/lib/x", "/efi"})
        EXPECT_TRUE(is_system_mount_point(mp)) << mp;
    for (const char* mp : {"/media/u/CARD", "/mnt/card", "/run/media/u/X", "/bootleg"})
        EXPECT_FALSE(is_system_mount_point(mp)) << mp;
    // Only the FAT family, exFAT and fuseblk count as candidates here; ext4 and tmpfs do not.
    EXPECT_TRUE(is_candidate_fs_type("vfat"));
    EXPECT_TRUE(is_candidate_fs_type("exfat"));
    EXPECT_TRUE(is_candidate_fs_type("fuseblk"));
    EXPECT_FALSE(is_candidate_fs_type("ext4"));
    EXPECT_FALSE(is_candidate_fs_type("tmpfs"));
}

// The arguments are the probed type, its version and the kernel's type. Only the FAT32 version
// yields FAT32, while other versions or none give FAT. The kernel type serves when nothing was
// probed, and a file system with no Windows name gives an empty string.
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

// Entries are split on semicolons; each is letter=folder, then file system, flags and key:value
// options. E is returned first though written second. attr values may be hex or decimal (0x21 is
// 33), and a drive with no device option gets an empty device.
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
    // An empty table gives an empty list here, unlike the empty setting in test_table_from_setting
    // below.
    EXPECT_TRUE(parse_test_drive_table("")->empty());
}

// An empty folder means the drive is not mounted. With no file system named it is RAW, while a
// named one such as exFAT is kept.
TEST(DriveTestTable, ACardWithoutAFolderIsRaw) {
    std::string error;
    auto drives = parse_test_drive_table("E=,removable,device:/tmp/wiped.img;F=,exFAT", &error);
    ASSERT_TRUE(drives) << error;
    ASSERT_EQ(drives->size(), 2u);
    const Drive& e = (*drives)[0];
    EXPECT_FALSE(e.mounted());
    EXPECT_TRUE(e.raw());
    EXPECT_EQ(e.file_system, "RAW");
    EXPECT_EQ(e.device, "/tmp/wiped.img");
    EXPECT_FALSE((*drives)[1].mounted());
    EXPECT_EQ((*drives)[1].file_system, "exFAT"); // a file system the system left unmounted
}

// Absent, empty or malformed: the real drives are shown, and the reason is there to be told.
TEST(DriveTestTable, WhatTheSettingAsksFor) {
    // No drive count means the real drives are used, and told says whether a reason was given. An
    // unset setting is silent, and an empty, blank or malformed one falls back with a reason.
    // none, spaces trimmed, asks for zero drives without one.
    struct Case {
        const char* setting; // nullptr: not set
        std::optional<std::size_t> drives;
        bool told;
    } cases[] = {
        {nullptr, std::nullopt, false},
        {"", std::nullopt, true},
        {"  ", std::nullopt, true},
        {";", std::nullopt, true},
        {"E=relative,FAT32", std::nullopt, true},
        {"none", 0u, false},
        {" none ", 0u, false},
        {"E=/tmp/card,FAT32,removable", 1u, false},
    };
    for (const Case& c : cases) {
        const std::string shown = c.setting ? std::string("\"") + c.setting + "\"" : "unset";
        std::string why;
        const auto table = test_table_from_setting(c.setting, &why);
        ASSERT_EQ(table.has_value(), c.drives.has_value()) << shown;
        if (table) {
            EXPECT_EQ(table->size(), *c.drives) << shown;
        }
        EXPECT_EQ(!why.empty(), c.told) << shown << ": " << why;
    }
}

TEST(DriveTestTable, RejectsMalformedEntries) {
    // Rejected in turn: no =, a two-letter name, a relative folder, the same letter twice, attr
    // without a value, attr 0x1FF, a second file system name, and a digit as letter. Each must
    // also leave a message.
    for (const char* bad : {"E/tmp/x,FAT32", "EE=/tmp/x", "E=relative,FAT32", "E=/a,FAT32;E=/b,FAT32",
                            "E=/a,FAT32,attr:x", "E=/a,FAT32,attr:x=0x1FF", "E=/a,FAT32,NTFS", "1=/a"}) {
        std::string error;
        EXPECT_FALSE(parse_test_drive_table(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

// Only device_key and root matter to letter assignment. The root is made non-empty so the drive
// counts as mounted.
Drive volume(const char* key) {
    Drive d;
    d.device_key = key;
    d.root = std::string("/media/") + key;
    return d;
}

// known maps device_key to letter across calls, and letters start at D. A key seen before gets its
// old letter back, and a freed letter is not given to a new key, so 8:65 gets F rather than D.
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
    // Bit n stands for letter 'A'+n, so D, gone from the second list, gives 1 << 3 = 8. Nothing is
    // missing between the second list and the third.
    EXPECT_EQ(removed_letters_mask(first, second), 1u << ('D' - 'A'));
    EXPECT_EQ(removed_letters_mask(second, third), 0u);
}

// Drives are matched by device_key and compared by root. Gaining a folder is not a removal, while
// losing the folder, moving to another one or vanishing sets the letter's bit.
TEST(DriveLetters, ACardThatGetsAFolderIsNotRemoved) {
    Drive raw = volume("8:33");
    raw.letter = 'E';
    raw.root.clear();
    Drive mounted = raw;
    mounted.root = "/media/u/TARSEL";
    Drive elsewhere = mounted;
    elsewhere.root = "/media/u/TARSEL1";
    EXPECT_EQ(removed_letters_mask({raw}, {mounted}), 0u);                // formatted and mounted
    EXPECT_EQ(removed_letters_mask({mounted}, {raw}), 1u << ('E' - 'A')); // unmounted: files gone
    EXPECT_EQ(removed_letters_mask({mounted}, {elsewhere}), 1u << ('E' - 'A'));
    EXPECT_EQ(removed_letters_mask({raw}, {}), 1u << ('E' - 'A')); // taken out
}

// D through Z is 23 letters, so out of 30 volumes 23 drives come back, the first with D and the
// last with Z.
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

// ---- cards the system does not mount ----

BlockDevice disk(const char* node, const char* key, std::uint64_t size = 8ull << 30) {
    // A whole removable disk that udev has probed, 8 GiB (8 << 30 bytes) unless a size is given.
    // The cases below turn off one property at a time to see the disk left out.
    BlockDevice b;
    b.devnode = node;
    b.device_key = key;
    b.initialized = true;
    b.removable = true;
    b.size_bytes = size;
    return b;
}

// A partition keeps its disk's properties, points to the disk by disk_key, and carries the probed
// type, version and label.
BlockDevice partition_of(const BlockDevice& d, const char* node, const char* key, const char* fs = "",
                         const char* version = "", const char* label = "") {
    BlockDevice b = disk(node, key);
    b.partition = true;
    b.disk_key = d.device_key;
    b.id_fs_type = fs;
    b.id_fs_version = version;
    b.id_fs_label = label;
    return b;
}

// Builds a mount entry from the device numbers, mount point, source and type that the cases vary.
MountEntry mount(unsigned major, unsigned minor, const char* at, const char* source,
                 const char* type = "vfat") {
    MountEntry m;
    m.major = major;
    m.minor = minor;
    m.mount_point = at;
    m.source = source;
    m.fs_type = type;
    return m;
}

// The parts of each listed drive the test compares; operator<< lets gtest print a mismatch
// readably.
struct Listed {
    std::string device;
    std::string file_system;
    std::string label;
    bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Listed& l) {
    return os << l.device << " " << l.file_system << " \"" << l.label << "\"";
}

struct UnmountedCase {
    const char* name;
    std::vector<BlockDevice> devices;
    std::vector<MountEntry> mounts;
    std::vector<Listed> expected;
};

class UnmountedCards : public testing::TestWithParam<UnmountedCase> {};

// Every listed drive must lack a folder, be removable and carry a device key, and the whole list
// is compared in order with expected.
TEST_P(UnmountedCards, ListedWithoutAFolder) {
    const UnmountedCase& c = GetParam();
    std::vector<Listed> listed;
    for (const Drive& d : unmounted_card_drives(c.devices, c.mounts)) {
        EXPECT_FALSE(d.mounted()) << d.device;
        EXPECT_TRUE(d.removable) << d.device;
        EXPECT_FALSE(d.device_key.empty()) << d.device;
        listed.push_back({d.device.string(), d.file_system, d.label});
    }
    EXPECT_EQ(listed, c.expected);
}

// 8:16 and 8:32 are the disk keys the partition cases below point back to.
const BlockDevice kSdb = disk("/dev/sdb", "8:16");
const BlockDevice kSdc = disk("/dev/sdc", "8:32");

// Works on a copy, so kSdb stays unchanged for the other cases.
BlockDevice with(BlockDevice b, void (*change)(BlockDevice&)) {
    change(b);
    return b;
}

// A disk without partitions, or a partition without a file system, is RAW. FAT32 keeps its name
// and label, and a file system with no Windows name is RAW. A partition is left out once mounted:
// by major:minor, by source alone (0:45), at a system point, or through its whole disk. Fixed,
// unprobed, empty and in-use disks are left out, and an in-use disk takes its partitions with it.
// Of two cards, sdb has no partitions and sdc1 is mounted, so sdb and sdc2 are listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnmountedCards,
    testing::Values(
        UnmountedCase{"wiped_whole_card", {kSdb}, {}, {{"/dev/sdb", "RAW", ""}}},
        UnmountedCase{"partition_without_file_system",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17")},
                      {},
                      {{"/dev/sdb1", "RAW", ""}}},
        UnmountedCase{"fat32_left_unmounted_keeps_its_name",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17", "vfat", "FAT32", "TARSEL")},
                      {},
                      {{"/dev/sdb1", "FAT32", "TARSEL"}}},
        UnmountedCase{"foreign_file_system_is_raw",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17", "ext4", "1.0", "linux")},
                      {},
                      {{"/dev/sdb1", "RAW", ""}}},
        UnmountedCase{"mounted_card_is_no_raw_drive",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17", "vfat", "FAT32")},
                      {mount(8, 17, "/media/u/CARD", "/dev/sdb1")},
                      {}},
        UnmountedCase{"mounted_by_source_only",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17", "btrfs")},
                      {mount(0, 45, "/media/u/DATA", "/dev/sdb1", "btrfs")},
                      {}},
        UnmountedCase{"mounted_at_a_system_point",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17", "ext4")},
                      {mount(8, 17, "/boot", "/dev/sdb1", "ext4")},
                      {}},
        UnmountedCase{"whole_disk_mounted",
                      {kSdb, partition_of(kSdb, "/dev/sdb1", "8:17")},
                      {mount(8, 16, "/media/u/WHOLE", "/dev/sdb")},
                      {}},
        UnmountedCase{"fixed_disk", {with(kSdb, [](BlockDevice& b) { b.removable = false; })}, {}, {}},
        UnmountedCase{
            "not_probed_by_udev", {with(kSdb, [](BlockDevice& b) { b.initialized = false; })}, {}, {}},
        UnmountedCase{"empty_reader_slot", {with(kSdb, [](BlockDevice& b) { b.size_bytes = 0; })}, {}, {}},
        UnmountedCase{"disc_in_an_optical_drive",
                      {with(disk("/dev/sr0", "11:0", 700ull << 20),
                            [](BlockDevice& b) {
                                // A disc in an optical drive is left out even though it is
                                // removable, probed and holds a file system.
                                b.optical = true;
                                b.id_fs_type = "iso9660";
                            })},
                      {},
                      {}},
        UnmountedCase{"held_by_device_mapper", {with(kSdb, [](BlockDevice& b) { b.in_use = true; })}, {}, {}},
        UnmountedCase{
            "partition_of_a_disk_in_use",
            {with(kSdb, [](BlockDevice& b) { b.in_use = true; }), partition_of(kSdb, "/dev/sdb1", "8:17")},
            {},
            {}},
        UnmountedCase{"two_cards_in_order",
                      {kSdb, kSdc, partition_of(kSdc, "/dev/sdc1", "8:33", "vfat", "FAT32", "REC"),
                       partition_of(kSdc, "/dev/sdc2", "8:34")},
                      {mount(8, 33, "/media/u/REC", "/dev/sdc1")},
                      {{"/dev/sdb", "RAW", ""}, {"/dev/sdc2", "RAW", ""}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A drive listed this way keeps the device's size in bytes and its key, the value assign_letters
// tracks letters by.
TEST(UnmountedCards, KeepTheirSizeAndKey) {
    const std::vector<Drive> drives =
        unmounted_card_drives({disk("/dev/mmcblk0", "179:0", 15931539456ull)}, {});
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].size_bytes, std::optional<std::uint64_t>(15931539456ull));
    EXPECT_EQ(drives[0].device_key, "179:0");
    EXPECT_EQ(drives[0].device, "/dev/mmcblk0");
}

} // namespace
