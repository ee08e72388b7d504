#include "stand_in_service.h"

#include <QElapsedTimer>

#include <fstream>

namespace card_test {

namespace {

// The next line the program prints, waiting up to 30 seconds; false when it ends or says nothing.
bool wait_for_line(QProcess& p, QString* line) {
    QElapsedTimer clock;
    clock.start();
    // Polls in 100 ms steps, so a process that ends or stays silent ends the wait within 30
    // seconds.
    while (!p.canReadLine()) {
        if (clock.elapsed() > 30000 || p.state() == QProcess::NotRunning)
            return false;
        p.waitForReadyRead(100);
    }
    *line = QString::fromLocal8Bit(p.readLine()).trimmed();
    return true;
}

} // namespace

StandInService::StandInService(const std::filesystem::path& folder, const std::filesystem::path& image,
                               const std::filesystem::path& mount, const QStringList& flags,
                               const QString& device) {
    const std::filesystem::path config = folder / "bus.conf";
    // The socket goes into the folder (unix:dir), and the policy lets the service own any name.
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << folder.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>";
    // --print-address=1 writes the address to standard output, which is read as its first line.
    bus_.start("dbus-daemon", {"--nofork", "--nopidfile", "--print-address=1",
                               "--config-file=" + QString::fromStdString(config.string())});
    // When the bus does not start or print its address, the service is never started and `ok`
    // stays false.
    if (!bus_.waitForStarted(10000) || !wait_for_line(bus_, &address))
        return;
    service_.start(TREVIK_UDISKS_STAND_IN,
                   QStringList{address, device, QString::fromStdString(image.string()),
                               QString::fromStdString(mount.string())} +
                       flags);
    QString ready;
    ok = service_.waitForStarted(10000) && wait_for_line(service_, &ready) && ready == "ready";
}

StandInService::~StandInService() {
    // The service goes first, so it never outlives its bus; each gets 10 seconds after terminate
    // before kill.
    for (QProcess* p : {&service_, &bus_}) {
        p->terminate();
        if (!p->waitForFinished(10000))
            p->kill();
    }
}

} // namespace card_test
