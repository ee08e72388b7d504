// The stand-in disk service (udisks_stand_in) on a private bus of its own, for tests: both are
// started by the constructor and ended with the object.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

#include <unistd.h>

namespace card_test {

// The device name the stand-in answers for unless a test names another: one per test process, as
// the card's lock is named after a device it cannot look at by its name, and test processes that
// run at once stand for cards of their own.
inline const char* stand_in_device() {
    static const std::string name = "/dev/trevik-stand-in-card-" + std::to_string(::getpid());
    return name.c_str();
}

class StandInService {
public:
    // folder: where the bus puts its socket and configuration; image: the card's image; mount: the
    // folder its "mounts" use; flags: the stand-in's options (see udisks_stand_in.cpp).
    StandInService(const std::filesystem::path& folder, const std::filesystem::path& image,
                   const std::filesystem::path& mount, const QStringList& flags,
                   const QString& device = QString::fromUtf8(stand_in_device()));
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    bool ok = false; // both run, and the service owns its name
    QString address; // the bus's address

private:
    QProcess bus_;
    QProcess service_;
};

} // namespace card_test
