// A stand-in for the desktop's disk service (UDisks2) on a private bus, working on FAT32 image
// files as the real one works on block devices: ResolveDevice, Filesystem.Unmount/Mount/Check/
// Repair, Block.Format "vfat" (mkfs.fat without a code page, the label in capitals, as UDisks2 on
// Debian 12 runs it) and Block.OpenDevice. "Mounting" copies the image's files into the mount
// folder with mtools and unmounting writes the folder back, so the image holds what a real card
// would.
//
//   udisks_stand_in ADDRESS DEVICE IMAGE FOLDER [--refuse] [--refuse-open] [--refuse-unmount]
//                   [--refuse-mount] [--fail-format]
//
// --refuse answers Format, OpenDevice, Check and Repair as polkit's refusal does; --refuse-open
// only OpenDevice (the user dismissed the second question), --refuse-unmount and --refuse-mount
// only Unmount or Mount; --fail-format makes mkfs.fat fail. Prints "ready"
// once the service name is owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QProcess>
#include <QVariantMap>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr const char* kObject = "/org/freedesktop/UDisks2/block_devices/card0";

struct Run {
    int code = -1;
    QString output;
};

Run run(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(300000)) {
        r.output = program + " did not run";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromLocal8Bit(p.readAll());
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
        mounted_ = Extract();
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
        if (m.path() != kObject)
            return false;
        if ((refuse_ &&
             (member == "Format" || member == "OpenDevice" || member == "Check" || member == "Repair")) ||
            (refuse_open_ && member == "OpenDevice") || (refuse_unmount_ && member == "Unmount") ||
            (refuse_mount_ && member == "Mount")) {
            error(e + "NotAuthorizedDismissed", "Not authorized to perform operation");
            return true;
        }
        if (member == "Unmount") {
            if (!mounted_)
                return error(e + "NotMounted", "Device " + device_ + " is not mounted"), true;
            if (!WriteBack())
                return error(e + "Failed", "Error unmounting " + device_), true;
            mounted_ = false;
            reply({});
        } else if (member == "Mount") {
            if (mounted_)
                return error(e + "AlreadyMounted",
                             "Device " + device_ + " is already mounted at `" + folder_ + "'."),
                       true;
            if (!Extract())
                return error(e + "Failed", "Error mounting " + device_), true;
            mounted_ = true;
            reply({folder_});
        } else if (member == "Format") {
            if (mounted_)
                return error(e + "DeviceBusy", "Error formatting " + device_ + ": device is mounted"), true;
            const QVariantMap options = qdbus_cast<QVariantMap>(m.arguments().value(1));
            const QString label = options.value("label").toString().toUpper();
            for (QChar c : QString("\"*/:<>?\\|"))
                if (label.contains(c))
                    return error(e + "NotSupported",
                                 QString("character '%1' not supported in VFAT labels").arg(c)),
                           true;
            QStringList args{"-I"};
            if (!label.isEmpty())
                args << "-n" << label;
            if (fail_format_)
                args << "-R"
                     << "1"; // too few reserved sectors: mkfs.fat stops while laying out
            args << image_;
            const Run r = run(find_tool("mkfs.fat"), args);
            if (r.code != 0)
                return error(e + "Failed", "Error creating filesystem 'vfat' on " + device_ +
                                               ": Process reported exit code " + QString::number(r.code) +
                                               ": " + r.output.trimmed()),
                       true;
            reply({});
        } else if (member == "OpenDevice") {
            const QString mode = m.arguments().value(0).toString();
            const int fd =
                ::open(image_.toLocal8Bit().constData(), (mode == "rw" ? O_RDWR : O_RDONLY) | O_CLOEXEC);
            if (fd < 0)
                return error(e + "Failed", "Error opening " + device_), true;
            reply({QVariant::fromValue(QDBusUnixFileDescriptor(fd))});
            ::close(fd);
        } else if (member == "Check" || member == "Repair") {
            if (mounted_)
                return error(e + "DeviceBusy", "Cannot check mounted filesystem"), true;
            if (member == "Repair")
                run(find_tool("fsck.fat"), {"-a", "-w", image_});
            const Run r = run(find_tool("fsck.fat"), {"-n", image_});
            if (r.code != 0 && r.code != 1)
                return error(e + "Failed", "Error checking " + device_ + ": " + r.output.trimmed()), true;
            reply({r.code == 0});
        } else {
            return false;
        }
        return true;
    }

private:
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
        if (Snapshot() == extracted_) {
            QDir(folder_).removeRecursively();
            QDir().mkpath(folder_);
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
        QDir().mkpath(folder_);
        return true;
    }

    QString device_, image_, folder_;
    bool refuse_, refuse_open_, fail_format_;
    bool refuse_unmount_ = QCoreApplication::arguments().contains("--refuse-unmount");
    bool refuse_mount_ = QCoreApplication::arguments().contains("--refuse-mount");
    bool mounted_ = false;
    QMap<QString, QByteArray> extracted_;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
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
