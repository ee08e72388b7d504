/*
 * Wraps the disk service's D-Bus calls for one card device. Each public method opens its own Bus
 * connection and resolves the device file to the service's block object with
 * Manager.ResolveDevice. It then calls a method on that object or reads a property of it. Calls
 * run asynchronously and are polled, so a caller's tick keeps running while the service works.
 * D-Bus error names are turned into plain reasons by udisks_error_text and filesystem_error_text.
 * Mount and Unmount count the errors that say the card already is as wanted as success.
 */
#include "udisks_client.h"

#include "card_error.h"
#include "card_identity.h"
#include "service_error.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QVariantMap>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace card {

namespace {

// The service's bus name, its manager object, and the interfaces used here; every object path
// comes from ResolveDevice or from the block's Drive property.
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2/Manager";
constexpr const char* kManager = "org.freedesktop.UDisks2.Manager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
// A format or repair of a large card takes long; the service answers when it is done.
constexpr int kLongCallMs = 4 * 60 * 60 * 1000;
// The timeout for resolving, reading properties, mounting, opening and rescanning; only Format,
// Check and Repair use kLongCallMs.
constexpr int kShortCallMs = 2 * 60 * 1000;

// One private connection per operation: the bus may change between operations (tests), and a
// worker thread uses it while the window's thread goes on.
class Bus {
public:
    // Each Bus gets a connection name of its own ("trevik-udisks-0", then "-1", and so on). Qt's
    // connectToBus hands back an existing connection when the name is already taken. The counter
    // is atomic because buses are built on worker threads as well as on the window's thread.
    explicit Bus(const QString& address) {
        static std::atomic<int> counter{0};
        name_ = QString("trevik-udisks-%1").arg(counter++);
        connection_ = std::make_unique<QDBusConnection>(
            address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name_)
                              : QDBusConnection::connectToBus(address, name_));
    }
    // The handle is dropped first, then the named connection is closed, so a finished Bus leaves
    // no named connection behind.
    ~Bus() {
        connection_.reset();
        QDBusConnection::disconnectFromBus(name_);
    }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Reports whether the connection came up; when it did not, the connection's last error becomes
    // the reason.
    bool connected(std::string* error) const {
        if (connection_->isConnected())
            return true;
        return fail(error, "the disk service (UDisks2) cannot be reached: " +
                               connection_->lastError().message().toStdString());
    }

    // A call that returns its reply, or nullopt with the reason. tick runs while it waits.
    std::optional<QDBusMessage> call(const QString& path, const char* interface, const char* method,
                                     const QVariantList& args, int timeout_ms, std::string* error,
                                     const std::function<void()>& tick = nullptr) {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
        message.setArguments(args);
        // polkit may ask the user to authenticate.
        message.setInteractiveAuthorizationAllowed(true);
        // The wait is polled in 100 ms steps instead of blocking, so tick runs about ten times a
        // second; the service's own limit is timeout_ms.
        QDBusPendingCall pending = connection_->asyncCall(message, timeout_ms);
        while (!pending.isFinished()) {
            if (tick)
                tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // pending is already finished here, so this returns at once.
        pending.waitForFinished();
        const QDBusMessage reply = pending.reply();
        // The error's name is kept until the next failure, and a success does not clear it.
        // Callers therefore read error_name() only right after a call that failed.
        if (reply.type() == QDBusMessage::ErrorMessage) {
            error_name_ = reply.errorName();
            fail(error, udisks_error_text(reply.errorName(), reply.errorMessage()));
            return std::nullopt;
        }
        return reply;
    }

    // The service's object for a device file.
    std::optional<QString> block_object(const std::filesystem::path& device, std::string* error) {
        if (!connected(error))
            return std::nullopt;
        QVariantMap devspec;
        devspec.insert("path", QString::fromStdString(device.string()));
        const auto reply =
            call(kManagerPath, kManager, "ResolveDevice", {devspec, QVariantMap()}, kShortCallMs, error);
        if (!reply)
            return std::nullopt;
        const QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(reply->arguments().value(0));
        // An empty answer means one of two things. If the device file still exists, the service
        // just does not know it; if the file is gone, the card was pulled out.
        if (paths.isEmpty()) {
            fail(error, std::filesystem::exists(device) ? "the disk service does not know " + device.string()
                                                        : card_gone_reason(device));
            return std::nullopt;
        }
        return paths.front().path();
    }

    // The D-Bus name of the last error.
    const QString& error_name() const { return error_name_; }

private:
    // Unique per Bus; needed again in the destructor to close the named connection.
    QString name_;
    // The D-Bus name of the most recent failed call, empty until one fails.
    QString error_name_;
    std::unique_ptr<QDBusConnection> connection_;
};

// The service's answers for a device without a file system, or one that went away while it was
// asked, in plain words; any other reason as it is.
std::string filesystem_error_text(const std::filesystem::path& device, const QString& name,
                                  const std::string& reason) {
    // These three errors mean the device has no Filesystem interface. If the device file has
    // vanished, the card was taken out; otherwise the device holds no usable file system.
    const bool unknown = name == "org.freedesktop.DBus.Error.UnknownObject" ||
                         name == "org.freedesktop.DBus.Error.UnknownMethod" ||
                         name == "org.freedesktop.DBus.Error.UnknownInterface";
    if (!unknown)
        return reason;
    if (!std::filesystem::exists(device))
        return card_gone_reason(device);
    return no_file_system_reason();
}

// Mounting or unmounting the device's file system: the service's reply (an empty one when an error
// says it already is as wanted), or nullopt with the reason.
std::optional<QDBusMessage> filesystem_call(const QString& bus_address, const std::filesystem::path& device,
                                            const char* method, const QStringList& already,
                                            std::string* error, std::string* error_name = nullptr) {
    // An error name in already means success, and a default-constructed QDBusMessage is returned
    // for it. Its type is not ReplyMessage, which is how MountToRead tells it apart from a real
    // reply.
    Bus bus(bus_address);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    // The raw reason is kept apart, so that filesystem_error_text can rewrite it before it reaches
    // error.
    std::string why;
    if (auto reply = bus.call(*object, kFilesystem, method, {QVariantMap()}, kShortCallMs, &why))
        return reply;
    if (already.contains(bus.error_name()))
        return QDBusMessage();
    // error_name is written only for a failed Filesystem call. When resolving the device fails it
    // stays untouched, so MountToRead sees an empty name and does not retry.
    if (error_name)
        *error_name = bus.error_name().toStdString();
    fail(error, filesystem_error_text(device, bus.error_name(), why));
    return std::nullopt;
}

// A property of one of the service's objects.
std::optional<QVariant> property(Bus& bus, const QString& object, const char* interface, const char* name,
                                 std::string* error) {
    // Properties.Get answers with a variant wrapped in QDBusVariant; the inner value is returned.
    const auto reply = bus.call(object, "org.freedesktop.DBus.Properties", "Get",
                                {QString(interface), QString(name)}, kShortCallMs, error);
    if (!reply)
        return std::nullopt;
    return qvariant_cast<QDBusVariant>(reply->arguments().value(0)).variant();
}

} // namespace

std::string no_file_system_reason() {
    return "the card holds no file system the system can use";
}

std::string card_gone_reason(const std::filesystem::path& device) {
    return "the card is no longer there (" + device.string() + ")";
}

bool is_authorisation_refusal(std::string_view error_name) {
    // A prefix test, so NotAuthorized, NotAuthorizedCanObtain and NotAuthorizedDismissed all count
    // as refusals.
    return error_name.starts_with("org.freedesktop.UDisks2.Error.NotAuthorized");
}

std::string udisks_error_text(const QString& name, const QString& message) {
    if (is_authorisation_refusal(name.toStdString()))
        return "the system did not allow it (authorisation refused): " + message.toStdString();
    // All three mean no answer came back, whether because the service is not running, went silent,
    // or ran past the timeout. The service's message is kept after the plain words.
    if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NoReply" ||
        name == "org.freedesktop.DBus.Error.Timeout")
        return "the disk service (UDisks2) did not answer: " + message.toStdString();
    return message.toStdString();
}

UDisksClient::UDisksClient(QString bus_address) : bus_address_(std::move(bus_address)) {}

bool UDisksClient::Unmount(const std::filesystem::path& device, std::string* error) {
    // A wiped card has no Filesystem interface: the service answers that it knows no such method.
    return filesystem_call(bus_address_, device, "Unmount",
                           {"org.freedesktop.UDisks2.Error.NotMounted",
                            "org.freedesktop.DBus.Error.UnknownMethod",
                            "org.freedesktop.DBus.Error.UnknownInterface"},
                           error)
        .has_value();
}

bool UDisksClient::Mount(const std::filesystem::path& device, std::string* error) {
    // Succeeds whenever the service mounted the volume, or it already was mounted, even when no
    // folder is known.
    return MountFolder(device, error).has_value();
}

std::optional<std::filesystem::path> UDisksClient::MountFolder(const std::filesystem::path& device,
                                                               std::string* error) {
    const std::optional<CardMount> mount = MountToRead(device, error);
    if (!mount)
        return std::nullopt;
    return mount->folder;
}

std::optional<CardMount> UDisksClient::MountToRead(const std::filesystem::path& device, std::string* error) {
    // Right after a new file system was written the service may not have probed it yet: it then
    // knows no Filesystem interface on the device for a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::string name;
        const std::optional<QDBusMessage> reply = filesystem_call(
            bus_address_, device, "Mount", {"org.freedesktop.UDisks2.Error.AlreadyMounted"}, error, &name);
        if (reply) {
            // An empty reply stands for AlreadyMounted: where, the service's mount points say (an
            // empty folder when they do not).
            const bool answered = reply->type() == QDBusMessage::ReplyMessage;
            const QString folder = reply->arguments().value(0).toString();
            CardMount mount;
            // Only a real Mount reply means this program mounted it; AlreadyMounted leaves
            // mounted_here false.
            mount.mounted_here = answered;
            if (answered && !folder.isEmpty())
                mount.folder = folder.toStdString();
            else
                mount.folder = MountPoint(device, nullptr).value_or(std::filesystem::path());
            return mount;
        }
        // Only the service not yet knowing a Filesystem interface is retried. Any other error,
        // including an unknown object or a failed resolve, ends the loop at once.
        if ((name != "org.freedesktop.DBus.Error.UnknownMethod" &&
             name != "org.freedesktop.DBus.Error.UnknownInterface") ||
            std::chrono::steady_clock::now() > until)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

std::optional<std::filesystem::path> UDisksClient::MountPoint(const std::filesystem::path& device,
                                                              std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    const auto value = property(bus, *object, kFilesystem, "MountPoints", error);
    if (!value)
        return std::nullopt;
    // An array of byte strings, each ending with its NUL.
    QList<QByteArray> points;
    // MountPoints may arrive still marshalled as a QDBusArgument or already converted to a
    // byte-array list, depending on how Qt typed the reply.
    if (value->canConvert<QDBusArgument>())
        value->value<QDBusArgument>() >> points;
    else
        points = qvariant_cast<QList<QByteArray>>(*value);
    // The first non-empty entry wins: "/media/u/CARD\0" loses its NUL and becomes "/media/u/CARD".
    // An empty list, or only empty entries, ends in the failure below.
    for (QByteArray point : points) {
        if (point.endsWith('\0'))
            point.chop(1);
        if (!point.isEmpty())
            return std::filesystem::path(point.toStdString());
    }
    fail(error, "the disk service says the card is mounted, but not where");
    return std::nullopt;
}

std::optional<std::string> UDisksClient::Version(std::string* error) {
    Bus bus(bus_address_);
    // No device is resolved here, so the connection has to be checked explicitly before the
    // manager's property is read.
    if (!bus.connected(error))
        return std::nullopt;
    const auto value = property(bus, kManagerPath, kManager, "Version", error);
    if (!value)
        return std::nullopt;
    return value->toString().toStdString();
}

std::optional<std::uint64_t> UDisksClient::Size(const std::filesystem::path& device, std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    const auto value = property(bus, *object, kBlock, "Size", error);
    if (!value)
        return std::nullopt;
    bool ok = false;
    const qulonglong size = value->toULongLong(&ok);
    // A size of 0 is treated like a missing one, so callers never get a zero-sized device.
    if (!ok || size == 0) {
        fail(error, "the disk service gave no size for " + device.string());
        return std::nullopt;
    }
    return size;
}

bool UDisksClient::Format(const std::filesystem::path& device, const FormatOptions& options,
                          const std::function<void()>& tick, std::string* error, std::string* error_name) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object) {
        // When resolving failed, this passes on the name of the ResolveDevice error. If no call
        // was made at all, the name is empty.
        if (error_name)
            *error_name = bus.error_name().toStdString();
        return false;
    }
    QVariantMap map;
    // The label and mkfs-args entries are left out when empty. A service that does not take
    // mkfs-args is then not sent the option.
    if (!options.label.empty())
        map.insert("label", QString::fromStdString(options.label));
    if (!options.mkfs_args.empty()) {
        QStringList args;
        for (const std::string& a : options.mkfs_args)
            args << QString::fromStdString(a);
        map.insert("mkfs-args", args);
    }
    // Without erase the service formats quickly; "zero" makes it write the whole device first.
    if (options.erase)
        map.insert("erase", QString("zero"));
    const bool done =
        bus.call(*object, kBlock, "Format", {QString("vfat"), map}, kLongCallMs, error, tick).has_value();
    if (!done && error_name)
        *error_name = bus.error_name().toStdString();
    return done;
}

int UDisksClient::OpenDevice(const std::filesystem::path& device, const char* mode, std::string* error,
                             int flags, bool ask_user, std::string* error_name) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return -1;
    QVariantMap options;
    // The service takes open flags beside the mode (UDisks2 2.9 and later).
    if (flags != 0)
        options.insert("flags", flags);
    // auth.no_user_interaction tells polkit not to prompt the user, so a grant that is not already
    // in place leads to a refusal.
    if (!ask_user)
        options.insert("auth.no_user_interaction", true);
    const auto reply = bus.call(*object, kBlock, "OpenDevice", {QString(mode), options}, kShortCallMs, error);
    if (!reply) {
        if (error_name)
            *error_name = bus.error_name().toStdString();
        return -1;
    }
    const QDBusUnixFileDescriptor fd = qdbus_cast<QDBusUnixFileDescriptor>(reply->arguments().value(0));
    if (!fd.isValid()) {
        fail(error, "the disk service gave no device to open");
        return -1;
    }
    // The message's descriptor closes with it; keep a copy of our own.
    return ::fcntl(fd.fileDescriptor(), F_DUPFD_CLOEXEC, 3);
}

std::optional<std::string> UDisksClient::IdUUID(const std::filesystem::path& device, std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    const auto value = property(bus, *object, kBlock, "IdUUID", error);
    if (!value)
        return std::nullopt;
    // A device whose file system the service could not identify gives an empty string, not
    // nullopt.
    return value->toString().toStdString();
}

std::optional<std::string> UDisksClient::MediumFacts(const std::filesystem::path& device,
                                                     std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    // The text is the mark followed by "Name=value; " pairs, such as "Size=31914983424;
    // IdType=vfat; ". If any one property cannot be read, the whole text is given up.
    std::string facts(kServiceFactsMark);
    auto add = [&](const QString& on, const char* interface, const char* name) {
        const auto value = property(bus, on, interface, name, error);
        if (value)
            facts += std::string(name) + "=" + value->toString().toStdString() + "; ";
        return value.has_value();
    };
    for (const char* name : {"Size", "IdType", "IdVersion", "IdLabel", "IdUUID"})
        if (!add(*object, kBlock, name))
            return std::nullopt;
    // Drive is an object path. A device on no drive gives "/" or an empty path, and then only the
    // Block's facts are added.
    const auto drive = property(bus, *object, kBlock, "Drive", error);
    if (!drive)
        return std::nullopt;
    // A device of no drive (a loop device) is told by its Block alone.
    const QString path = qvariant_cast<QDBusObjectPath>(*drive).path();
    if (!path.isEmpty() && path != "/") {
        for (const char* name : {"Id", "Serial", "WWN", "Model"})
            if (!add(path, kDrive, name))
                return std::nullopt;
    }
    return facts;
}

std::optional<std::string> UDisksClient::IdLabel(const std::filesystem::path& device, std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    const auto value = property(bus, *object, kBlock, "IdLabel", error);
    if (!value)
        return std::nullopt;
    return value->toString().toStdString();
}

bool UDisksClient::Rescan(const std::filesystem::path& device, std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    // The call is made only when the device resolved; otherwise false, with the resolve's reason
    // in error.
    return object && bus.call(*object, kBlock, "Rescan", {QVariantMap()}, kShortCallMs, error).has_value();
}

std::optional<bool> UDisksClient::CallForAnswer(const std::filesystem::path& device, const char* method,
                                                std::string* error) {
    Bus bus(bus_address_);
    const auto object = bus.block_object(device, error);
    if (!object)
        return std::nullopt;
    std::string why;
    // Check and Repair run fsck on the card inside the service, hence the long timeout. A
    // failure's reason goes through filesystem_error_text first, then service_check_error_text,
    // which rewords the refusal for a mounted volume.
    const auto reply = bus.call(*object, kFilesystem, method, {QVariantMap()}, kLongCallMs, &why);
    if (!reply) {
        fail(error, service_check_error_text(filesystem_error_text(device, bus.error_name(), why)));
        return std::nullopt;
    }
    // The service's boolean answer: consistent for Check, repaired for Repair.
    return reply->arguments().value(0).toBool();
}

std::optional<bool> UDisksClient::Check(const std::filesystem::path& device, std::string* error) {
    return CallForAnswer(device, "Check", error);
}

std::optional<bool> UDisksClient::Repair(const std::filesystem::path& device, std::string* error) {
    return CallForAnswer(device, "Repair", error);
}

} // namespace card
