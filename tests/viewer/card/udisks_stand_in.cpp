// A stand-in for the desktop's disk service (UDisks2) on a private bus, working on FAT32 image
// files as the real one works on block devices, and answering as UDisks2 2.9.4 (Debian 12) was
// measured to: ResolveDevice, the Manager's Version and the Block's Size, Filesystem.Unmount/
// Mount/Check/Repair, Block.Format "vfat" and Block.OpenDevice. Format wipes the card's signatures
// first and then runs "mkfs.vfat -I -n LABEL --mbr=n" (no FAT size or cluster size; the label's
// case kept; "mkfs-args" taken only from version 2.10 on, silently ignored before); its failures
// quote the tool's output over several lines. Repair fails when fsck.fat changed the volume (exit
// code 1), quoting the tool's error stream where there is one, else its output. A device without a file
// system has no Filesystem interface: its methods answer UnknownMethod. "Mounting" copies the image's files
// into the mount folder with mtools and unmounting writes the folder back and removes it (as the service
// removes the folders it made), so the image holds what a real card would.
//
//   udisks_stand_in ADDRESS DEVICE IMAGE FOLDER [--refuse] [--refuse-open] [--refuse-unmount]
//                   [--refuse-mount] [--fail-format] [--fail-write] [--write-protected] [--version V]
//                   [--unmounted] [--mount-fails] [--damaged] [--exclusive-mount] [--lose-at-repair]
//                   [--open-needs-admin]
//
// --refuse answers Format, OpenDevice, Check and Repair as polkit's refusal does; --refuse-open
// only OpenDevice (the user dismissed the second question), --refuse-unmount and --refuse-mount
// only Unmount or Mount; --fail-format makes mkfs.fat fail (after the wipe, as a label mkfs.fat
// refuses does); --fail-write hands out a device opened for writing that refuses every write;
// --write-protected makes Repair fail as on a card that refuses writes (fsck.fat's exit code 1
// without a change); --version gives the version the service reports (default 2.9.4); --unmounted
// starts with the card not mounted; --mount-fails answers every Mount as the service does when the
// kernel refuses the file system; --exclusive-mount: DEVICE is a block device (a loop device on
// IMAGE), and a mount claims it exclusively as the kernel's mount does (O_EXCL, kept while it is
// mounted), so a mount while another process holds the device fails with "Device or resource busy";
// --lose-at-repair answers Repair as the service does when the card is pulled out during it (it no
// longer knows a file system there); --swap-after-unmount IMAGE: once the card is first unmounted,
// IMAGE's bytes replace the card's (another card put into the reader while the card is released);
// --swap-before-mount IMAGE: the same at the first Mount after an Unmount, before it mounts (another
// card put in after a format's hold ended).
// --open-needs-admin answers OpenDevice as Debian's policy does
// for an active user with no administrator's password to give: asked without interaction
// ("auth.no_user_interaction"), NotAuthorizedCanObtain; asked with it, the request is written down
// (a line in IMAGE.password-asked, for the test to see) and refused as when no password was given.
// The Block's IdUUID, IdType, IdVersion and IdLabel are blkid's of the image (IdUUID: a FAT serial),
// none once the card was lost at a repair; its Drive is a reader of its own (Id, Serial, WWN, Model),
// the same whatever card is in it.
// Prints "ready" once the service name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QVariantMap>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kObject = "/org/freedesktop/UDisks2/block_devices/card0";
constexpr const char* kDrive = "/org/freedesktop/UDisks2/drives/stand_in_reader";

struct Run {
    int code = -1;
    QString output;
    QString error; // standard error, when asked for apart
};

Run run(const QString& program, const QStringList& args, bool separate_error = false) {
    QProcess p;
    p.setProcessChannelMode(separate_error ? QProcess::SeparateChannels : QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(300000)) {
        r.output = program + " did not run";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.error = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QString find_tool(const QString& name) {
    for (const char* dir : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"})
        if (QFile::exists(QString(dir) + "/" + name))
            return QString(dir) + "/" + name;
    return name;
}

class StandIn : public QDBusVirtualObject {
public:
    StandIn(QString device, QString image, QString folder, bool refuse, bool refuse_open, bool fail_format)
        : device_(std::move(device)), image_(std::move(image)), folder_(std::move(folder)), refuse_(refuse),
          refuse_open_(refuse_open), fail_format_(fail_format) {
        // --unmounted: a card that nothing mounted (automount off, or the user unmounted it).
        mounted_ = !QCoreApplication::arguments().contains("--unmounted") && Claim().isEmpty() && Extract();
    }

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& m, const QDBusConnection& bus) override {
        const QString member = m.member();
        auto reply = [&](const QVariantList& args) { bus.send(m.createReply(args)); };
        auto error = [&](const QString& name, const QString& text) {
            bus.send(m.createErrorReply(name, text));
        };
        const QString e = "org.freedesktop.UDisks2.Error.";
        if (m.path() == "/org/freedesktop/UDisks2/Manager" && member == "ResolveDevice") {
            const QVariantMap devspec = qdbus_cast<QVariantMap>(m.arguments().value(0));
            QList<QDBusObjectPath> paths;
            if (devspec.value("path").toString() == device_)
                paths.append(QDBusObjectPath(kObject));
            reply({QVariant::fromValue(paths)});
            return true;
        }
        if (m.path() == "/org/freedesktop/UDisks2/Manager" && member == "Get" &&
            m.arguments().value(1).toString() == "Version") {
            reply({QVariant::fromValue(QDBusVariant(version_))});
            return true;
        }
        if (m.path() == kDrive && member == "Get") {
            // The reader the card is in: the same whatever card is put in.
            static const QMap<QString, QString> drive{{"Id", "Stand-In-Reader-0001"},
                                                      {"Serial", "0001"},
                                                      {"WWN", ""},
                                                      {"Model", "Stand-in card reader"}};
            const QString name = m.arguments().value(1).toString();
            if (!drive.contains(name))
                return false;
            reply({QVariant::fromValue(QDBusVariant(drive.value(name)))});
            return true;
        }
        if (m.path() != kObject)
            return false;
        if (member == "Get" && m.arguments().value(1).toString() == "Drive") {
            reply({QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusObjectPath(kDrive))))});
            return true;
        }
        if (member == "Get" && (m.arguments().value(1).toString() == "IdType" ||
                                m.arguments().value(1).toString() == "IdVersion" ||
                                m.arguments().value(1).toString() == "IdLabel")) {
            // What udev's probe gives the service; nothing for a file system it dropped.
            static const QMap<QString, QString> tags{
                {"IdType", "TYPE"}, {"IdVersion", "VERSION"}, {"IdLabel", "LABEL"}};
            const Run r = run(find_tool("blkid"), {"-p", "-s", tags.value(m.arguments().value(1).toString()),
                                                   "-o", "value", image_});
            reply(
                {QVariant::fromValue(QDBusVariant(r.code == 0 && !lost_ ? r.output.trimmed() : QString()))});
            return true;
        }
        if (member == "Get" && m.arguments().value(1).toString() == "Size") {
            reply({QVariant::fromValue(
                QDBusVariant(QVariant::fromValue<qulonglong>(QFileInfo(image_).size())))});
            return true;
        }
        if (member == "Get" && m.arguments().value(1).toString() == "IdUUID") {
            // What udev's probe gives the service: blkid's UUID (a FAT volume's serial).
            const Run r = run(find_tool("blkid"), {"-p", "-s", "UUID", "-o", "value", image_});
            reply(
                {QVariant::fromValue(QDBusVariant(r.code == 0 && !lost_ ? r.output.trimmed() : QString()))});
            return true;
        }
        if (member == "Get" && m.arguments().value(1).toString() == "MountPoints") {
            // Byte strings ending with their NUL, as the service gives them.
            QList<QByteArray> points;
            if (mounted_)
                points.append(folder_.toUtf8() + QByteArray(1, '\0'));
            reply({QVariant::fromValue(QDBusVariant(QVariant::fromValue(points)))});
            return true;
        }
        const bool filesystem_method =
            member == "Unmount" || member == "Mount" || member == "Check" || member == "Repair";
        if (filesystem_method && (!HasFileSystem() || lost_))
            return error("org.freedesktop.DBus.Error.UnknownMethod",
                         QString::fromUtf8(
                             "No such interface \u201corg.freedesktop.UDisks2.Filesystem\u201d on "
                             "object at path ") +
                             kObject),
                   true;
        if ((refuse_ &&
             (member == "Format" || member == "OpenDevice" || member == "Check" || member == "Repair")) ||
            (refuse_open_ && member == "OpenDevice") || (refuse_unmount_ && member == "Unmount") ||
            (refuse_mount_ && member == "Mount")) {
            error(e + "NotAuthorizedDismissed", "Not authorized to perform operation");
            return true;
        }
        if (member == "Unmount") {
            if (!mounted_)
                return error(e + "NotMounted", "Device `" + device_ + "' is not mounted"), true;
            if (!WriteBack())
                return error(e + "Failed", "Error unmounting " + device_), true;
            mounted_ = false;
            claim_.reset();
            unmounted_once_ = true;
            Swap("--swap-after-unmount");
            reply({});
        } else if (member == "Mount") {
            if (unmounted_once_)
                Swap("--swap-before-mount");
            if (mounted_)
                return error(e + "AlreadyMounted",
                             "Device " + device_ + " is already mounted at `" + folder_ + "'."),
                       true;
            if (mount_fails_ || damaged_)
                return error(e + "Failed", "Error mounting " + device_ + " at " + folder_ +
                                               ": Filesystem type vfat not configured in kernel"),
                       true;
            if (const QString busy = Claim(); !busy.isEmpty())
                return error(e + "Failed", "Error mounting " + device_ + " at " + folder_ + ": " + busy),
                       true;
            if (!Extract()) {
                claim_.reset();
                return error(e + "Failed", "Error mounting " + device_), true;
            }
            mounted_ = true;
            reply({folder_});
        } else if (member == "Format") {
            if (mounted_)
                return error(e + "DeviceBusy", "Error formatting " + device_ + ": device is mounted"), true;
            const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().value(1));
            const QString label = options.value("label").toString();
            Wipe();
            if (options.value("erase").toString() == "zero")
                Zero();
            QStringList args{"-I", "-n", label, "--mbr=n"};
            if (fail_format_)
                args << "-R"
                     << "1"; // too few reserved sectors: mkfs.fat stops while laying out
            const bool takes_mkfs_args =
                version_.section('.', 0, 0).toInt() > 2 ||
                (version_.section('.', 0, 0).toInt() == 2 && version_.section('.', 1, 1).toInt() >= 10);
            if (takes_mkfs_args)
                args << options.value("mkfs-args").toStringList();
            args << image_;
            const Run r = run(find_tool("mkfs.vfat"), args, true);
            if (r.code != 0)
                return error(e + "Failed", "Error creating file system: Command-line `mkfs.vfat " +
                                               args.join(' ') + "' exited with non-zero exit status " +
                                               QString::number(r.code) + ":\nstdout: `" + r.output +
                                               "'\nstderr: `" + r.error + "\n'"),
                       true;
            damaged_ = false;
            reply({});
        } else if (member == "Rescan") {
            // After a file system was written through a device it opened: the damaged one is gone.
            damaged_ = false;
            reply({});
        } else if (member == "OpenDevice") {
            const QString mode = m.arguments().value(0).toString();
            if (open_needs_admin_) {
                const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().value(1));
                if (options.value("auth.no_user_interaction").toBool())
                    return error(e + "NotAuthorizedCanObtain", "Not authorized to perform operation"), true;
                QFile asked(image_ + ".password-asked");
                if (asked.open(QIODevice::Append))
                    asked.write("OpenDevice " + mode.toUtf8() + "\n");
                return error(e + "NotAuthorizedDismissed", "Not authorized to perform operation"), true;
            }
            // --fail-write: a descriptor that refuses writes, as a device that fails half-way does.
            const int fd = ::open(image_.toLocal8Bit().constData(),
                                  (mode == "rw" && !fail_write_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (fd < 0)
                return error(e + "Failed", "Error opening " + device_), true;
            reply({QVariant::fromValue(QDBusUnixFileDescriptor(fd))});
            ::close(fd);
        } else if (member == "Check" || member == "Repair") {
            // The words of UDisks2 2.9.4, which names no file system type there.
            if (mounted_)
                return error(e + "DeviceBusy", "Cannot " + member.toLower() + " filesystem filesystem on " +
                                                   device_ + " if mounted"),
                       true;
            if (member == "Repair" && write_protected_) {
                // fsck.fat on a card that refuses writes, as the real service reported it.
                return error(e + "Failed",
                             "Error reparing filesystem on " + device_ +
                                 ": Process reported exit code 1: Writing 281528 bytes at 327680 "
                                 "failed: Operation not permitted\n"),
                       true;
            }
            if (member == "Repair" && lose_at_repair_) {
                // The card pulled out while it was repaired: the service drops its file system, and
                // knows none there from then on.
                lost_ = true;
                return error("org.freedesktop.DBus.Error.UnknownMethod",
                             QString::fromUtf8(
                                 "No such interface \u201corg.freedesktop.UDisks2.Filesystem\u201d "
                                 "on object at path ") +
                                 kObject),
                       true;
            }
            if (member == "Repair") {
                // fsck.fat's exit code 1 (it changed the volume) is a failure to the service, which
                // quotes the tool's error stream where there is one (its warnings), else its output.
                const Run r = run(find_tool("fsck.fat"), {"-a", image_}, true);
                if (r.code != 0)
                    return error(e + "Failed", "Error reparing filesystem on " + device_ +
                                                   ": Process reported exit code " + QString::number(r.code) +
                                                   ": " + (r.error.isEmpty() ? r.output : r.error)),
                           true;
                reply({true});
                return true;
            }
            const Run r = run(find_tool("fsck.fat"), {"-n", image_});
            if (r.code != 0 && r.code != 1)
                return error(e + "Failed", "Error checking filesystem on " + device_ +
                                               ": Process reported exit code " + QString::number(r.code) +
                                               ": " + r.output),
                       true;
            reply({r.code == 0});
        } else {
            return false;
        }
        return true;
    }

private:
    // Closes a descriptor when it goes.
    struct Descriptor {
        int fd = -1;
        Descriptor() = default;
        explicit Descriptor(int d) : fd(d) {}
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        ~Descriptor() {
            if (fd >= 0)
                ::close(fd);
        }
    };

    // With --exclusive-mount, the device claimed for the mount as the kernel claims it; "" when
    // claimed (or nothing is to be claimed), else strerror's words.
    QString Claim() {
        if (!exclusive_mount_)
            return {};
        const int fd = ::open(device_.toLocal8Bit().constData(), O_RDONLY | O_EXCL | O_CLOEXEC);
        if (fd < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        claim_ = std::make_unique<Descriptor>(fd);
        return {};
    }

    // What blkid looks for: a boot sector with its jump, its file-system name and its mark.
    bool HasFileSystem() const {
        QFile f(image_);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray boot = f.read(512);
        return boot.size() == 512 && static_cast<unsigned char>(boot[510]) == 0x55 &&
               static_cast<unsigned char>(boot[511]) == 0xAA && boot[0] != 0;
    }

    // The service's wipe of the signatures before mkfs: byte 0, the FAT type text and the mark.
    void Wipe() {
        QFile f(image_);
        if (!f.open(QIODevice::ReadWrite))
            return;
        const auto zero = [&f](qint64 at, int n) {
            f.seek(at);
            f.write(QByteArray(n, '\0'));
        };
        zero(0, 1);
        zero(54, 8);
        zero(82, 8);
        zero(510, 2);
    }

    void Zero() {
        QFile f(image_);
        const qint64 size = f.size();
        if (f.open(QIODevice::ReadWrite)) {
            f.resize(0);
            f.resize(size);
        }
    }

    QStringList TopEntries() const {
        const Run r = run("mdir", {"-b", "-i", image_, "::"});
        QStringList entries;
        for (QString line : r.output.split('\n', Qt::SkipEmptyParts)) {
            line = line.trimmed();
            if (line.startsWith("::/"))
                entries << line;
        }
        return r.code == 0 ? entries : QStringList();
    }

    // The image's files into the folder, which is emptied first.
    bool Extract() {
        QDir dir(folder_);
        dir.removeRecursively();
        dir.mkpath(".");
        for (const QString& entry : TopEntries()) {
            QString name = entry;
            if (name.endsWith('/'))
                name.chop(1);
            if (run("mcopy", {"-s", "-n", "-m", "-i", image_, name, folder_ + "/"}).code != 0)
                return false;
        }
        extracted_ = Snapshot();
        return true;
    }

    // Paths and contents of the folder, to see whether the user changed anything while mounted.
    QMap<QString, QByteArray> Snapshot() const {
        QMap<QString, QByteArray> files;
        QDirIterator it(folder_, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            files.insert(path, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("folder"));
        }
        return files;
    }

    // The folder's files back into the image, replacing what it held; an unchanged folder leaves
    // the image as it is.
    bool WriteBack() {
        // The folder goes with the mount, as the service removes the folders it made.
        if (Snapshot() == extracted_) {
            QDir(folder_).removeRecursively();
            return true;
        }
        for (const QString& entry : TopEntries()) {
            const bool folder = entry.endsWith('/');
            const QString name = folder ? entry.left(entry.size() - 1) : entry;
            if (run(folder ? "mdeltree" : "mdel", {"-i", image_, name}).code != 0)
                return false;
        }
        for (const QString& name :
             QDir(folder_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            if (run("mcopy", {"-s", "-m", "-i", image_, folder_ + "/" + name, "::/"}).code != 0)
                return false;
        QDir(folder_).removeRecursively();
        return true;
    }

    QString device_, image_, folder_;
    bool refuse_, refuse_open_, fail_format_;
    bool fail_write_ = QCoreApplication::arguments().contains("--fail-write");
    bool write_protected_ = QCoreApplication::arguments().contains("--write-protected");
    QString version_ =
        QCoreApplication::arguments().contains("--version")
            ? QCoreApplication::arguments().value(QCoreApplication::arguments().indexOf("--version") + 1)
            : QString("2.9.4");
    bool refuse_unmount_ = QCoreApplication::arguments().contains("--refuse-unmount");
    bool refuse_mount_ = QCoreApplication::arguments().contains("--refuse-mount");
    bool mount_fails_ = QCoreApplication::arguments().contains("--mount-fails");
    bool damaged_ = QCoreApplication::arguments().contains("--damaged");
    bool lose_at_repair_ = QCoreApplication::arguments().contains("--lose-at-repair");
    bool exclusive_mount_ = QCoreApplication::arguments().contains("--exclusive-mount");
    bool open_needs_admin_ = QCoreApplication::arguments().contains("--open-needs-admin");
    bool lost_ = false; // the card was pulled out (--lose-at-repair): no file system known any more
    std::unique_ptr<Descriptor> claim_; // the mount's claim of the device, with --exclusive-mount
    bool mounted_ = false;
    bool unmounted_once_ = false;
    QStringList swapped_; // the swaps done, each once

    // Another card's bytes in place of the card's, once for the option naming that card's image.
    void Swap(const QString& option) {
        const QStringList args = QCoreApplication::arguments();
        const int at = args.indexOf(option);
        if (at < 0 || at + 1 >= args.size() || swapped_.contains(option))
            return;
        swapped_.append(option);
        QFile from(args[at + 1]);
        QFile to(image_);
        if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadWrite)) {
            std::fprintf(stderr, "cannot swap in %s\n", qPrintable(args[at + 1]));
            return;
        }
        to.write(from.readAll());
        to.resize(from.size());
    }
    QMap<QString, QByteArray> extracted_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // MountPoints is an array of byte strings.
    qDBusRegisterMetaType<QList<QByteArray>>();
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: udisks_stand_in ADDRESS DEVICE IMAGE FOLDER [--refuse] [--refuse-open] "
                             "[--fail-format]\n");
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(args[1], "stand-in");
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no bus: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    StandIn object(args[2], args[3], args[4], args.contains("--refuse"), args.contains("--refuse-open"),
                   args.contains("--fail-format"));
    if (!bus.registerVirtualObject("/org/freedesktop/UDisks2", &object, QDBusConnection::SubPath) ||
        !bus.registerService("org.freedesktop.UDisks2")) {
        std::fprintf(stderr, "cannot register: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
