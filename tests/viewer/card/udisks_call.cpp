// The program's disk-service route as another user meets it, for tests that run it through runuser:
//   udisks_call format DEVICE LABEL   the card formatter the format page uses
//   udisks_call check DEVICE          the card checker the check page uses (errors corrected), told
//                                     what the page tells it of the drive the machine's table lists
//                                     (mounted or not)
//   udisks_call check-lines DEVICE repair|check [GATE]
//                                     the same, correcting errors or not: prints the checker's lines,
//                                     then "ok" or "failed". With GATE, the check stops once the card
//                                     is kept for it (its progress at 0): it makes the file GATE/held
//                                     and goes on once GATE/go is there (after 10 minutes at most)
//   udisks_call open DEVICE MODE      Block.OpenDevice ("r" or "rw")
//   udisks_call unmount DEVICE
//   udisks_call format-job DEVICE LABEL ROOT SETTINGS_FOLDER [full]
//                                     the format page's whole job on the card as drive E (ROOT stands
//                                     for its mount folder): prints "erased=0|1 copy=PATH|-", then the
//                                     message, and exits 0 when the job completed
//   udisks_call format-job-held DEVICE LABEL ROOT SETTINGS_FOLDER GATE
//                                     the same job, quick, which stops once the card is held for it
//                                     (its progress at 2 and on): it makes the file GATE/held and
//                                     goes on once GATE/go is there (after 10 minutes at most)
//   udisks_call format-card DEVICE LABEL SETTINGS_FOLDER [GATE]
//                                     the format page on the card as the machine's drive table lists
//                                     it (never TREVIK_DRIVES): its settings found as before the
//                                     question, which is printed as "question: TEXT" ("-" when it
//                                     adds nothing); then the job as the user who said OK runs it:
//                                     "erased=0|1 copy=PATH|-", then the message; exit code 0 when
//                                     it completed. With GATE, the job stops once the card is held
//                                     for it, as format-job-held does
//   udisks_call mount DEVICE          Filesystem.Mount, as the desktop mounts a card: prints
//                                     "mounted: FOLDER"
//   udisks_call drives                the machine's drive table (never TREVIK_DRIVES), one drive a
//                                     line: "E: FILE-SYSTEM DEVICE FOLDER" ("-" for none)
// Prints "ok" or "failed: REASON" (the checker's lines as the reason); exit code 0 or 1.
// The bus is the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
#include "drive_requests.h"
#include "format_job.h"
#include "platform/drives/drive_table.h"
#include "platform/fd/unique_fd.h"
#include "udisks_tools.h"

#include <QCoreApplication>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// What the check page hands the checker for the device's drive (never TREVIK_DRIVES); a device
// the table does not list is taken for an unmounted FAT32 card.
card::CheckRequest check_request(const std::filesystem::path& device) {
    ::unsetenv("TREVIK_DRIVES");
    card::CheckRequest request;
    request.device = device;
    request.file_system = "FAT32";
    for (const plat::Drive& d : plat::DriveTable().drives())
        if (d.device == device)
            request = card::check_request_for(d);
    return request;
}

// The progress of a job that stops once the card is held for it (its progress at from and on, 2 for
// a format): it makes the file GATE/held and goes on once GATE/go is there (after 10 minutes at
// most).
std::function<void(int)> stop_when_held(const std::filesystem::path& gate, bool& told, int from = 2) {
    return [gate, &told, from](int p) {
        if (p < from || told)
            return;
        told = true;
        std::ofstream(gate / "held").close();
        for (int i = 0; i < 6000 && !std::filesystem::exists(gate / "go"); ++i)
            ::usleep(100 * 1000);
    };
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "drives") {
        ::unsetenv("TREVIK_DRIVES");
        for (const plat::Drive& d : plat::DriveTable().drives()) {
            auto shown = [](const std::filesystem::path& p) {
                return p.empty() ? std::string("-") : p.string();
            };
            std::cout << d.text() << " " << d.file_system << " " << shown(d.device) << " " << shown(d.root)
                      << "\n";
        }
        return 0;
    }
    if (args.size() < 2) {
        std::cerr << "usage: udisks_call format|check|open|unmount DEVICE [LABEL|MODE] | drives\n";
        return 2;
    }
    const std::string& command = args[0];
    const std::filesystem::path device = args[1];
    auto client = std::make_shared<card::UDisksClient>();
    std::string error;
    bool ok = false;
    if (command == "format" && args.size() == 3) {
        card::FormatRequest request;
        request.device = device;
        request.label = args[2];
        const card::FormatResult result = card::make_card_formatter(client)->Format(request, nullptr);
        ok = result.ok();
        error = result.reason();
    } else if ((command == "format-job" && (args.size() == 5 || args.size() == 6)) ||
               (command == "format-job-held" && args.size() == 6)) {
        ::setenv("TREVIK_DRIVES", ("E=" + args[3] + ",FAT32,removable,device:" + device.string()).c_str(), 1);
        card::FormatJobInput input;
        input.letter = 'E';
        input.label = args[2];
        input.quick = args.size() == 5 || args[5] != "full";
        input.settings_folder = args[4];
        input.default_setup = "[SYSTEM]\r\n";
        bool told = false;
        std::function<void(int)> progress;
        if (command == "format-job-held")
            progress = stop_when_held(args[5], told);
        const card::FormatJobResult result =
            card::run_format_job(input, *card::make_card_formatter(client), progress);
        std::cout << "erased=" << result.erased
                  << " copy=" << (result.settings_copy ? result.settings_copy->string() : std::string("-"))
                  << "\n"
                  << (result.message.empty() ? std::string("Format completed.") : result.message) << "\n";
        return result.completed ? 0 : 1;
    } else if (command == "format-card" && (args.size() == 4 || args.size() == 5)) {
        ::unsetenv("TREVIK_DRIVES");
        std::optional<plat::Drive> drive;
        for (const plat::Drive& d : plat::DriveTable().drives())
            if (d.device == device)
                drive = d;
        if (!drive) {
            std::cout << "failed: the drive table does not list " << device.string() << "\n";
            return 1;
        }
        const std::shared_ptr<card::VolumeFormatter> formatter = card::make_card_formatter(client);
        const card::SettingsSource source = card::find_settings_source(*drive, *formatter);
        std::string question = card::settings_loss_warning(source);
        for (std::size_t at; (at = question.find('\n')) != std::string::npos;)
            question.replace(at, 1, " / ");
        std::cout << "question: " << (question.empty() ? std::string("-") : question) << "\n";
        card::FormatJobInput input;
        input.letter = drive->letter;
        input.label = args[2];
        input.settings_folder = args[3];
        input.default_setup = "[SYSTEM]\r\n";
        input.source = source;
        input.settings_loss_agreed = !source.cannot_read.empty();
        bool told = false;
        const std::function<void(int)> progress =
            args.size() == 5 ? stop_when_held(args[4], told) : std::function<void(int)>();
        const card::FormatJobResult result = card::run_format_job(input, *formatter, progress);
        std::cout << "erased=" << result.erased
                  << " copy=" << (result.settings_copy ? result.settings_copy->string() : std::string("-"))
                  << "\n"
                  << (result.message.empty() ? std::string("Format completed.") : result.message) << "\n";
        return result.completed ? 0 : 1;
    } else if (command == "check-lines" && (args.size() == 3 || args.size() == 4)) {
        card::CheckRequest request = check_request(device);
        request.correct_errors = args[2] == "repair";
        bool told = false;
        std::function<void(int)> progress;
        if (args.size() == 4)
            progress = stop_when_held(args[3], told, 0);
        ok = card::make_card_checker(client)->Check(request, progress, [](const std::string& line) {
            std::cout << line << "\n" << std::flush;
        });
        std::cout << (ok ? "ok" : "failed") << "\n";
        return ok ? 0 : 1;
    } else if (command == "check") {
        const card::CheckRequest request = check_request(device);
        std::vector<std::string> lines;
        ok = card::make_card_checker(client)->Check(request, nullptr,
                                                    [&](const std::string& line) { lines.push_back(line); });
        for (const std::string& line : lines)
            error += (error.empty() ? "" : "\n") + line;
    } else if (command == "open" && args.size() == 3) {
        plat::UniqueFd fd(client->OpenDevice(device, args[2].c_str(), &error));
        ok = fd.get() >= 0;
    } else if (command == "mount") {
        const std::optional<std::filesystem::path> folder = client->MountFolder(device, &error);
        if (folder)
            std::cout << "mounted: " << folder->string() << "\n";
        ok = folder.has_value();
    } else if (command == "unmount") {
        ok = client->Unmount(device, &error);
    } else {
        std::cerr << "unknown command " << command << "\n";
        return 2;
    }
    std::cout << (ok ? std::string("ok") : "failed: " + error) << "\n";
    return ok ? 0 : 1;
}
