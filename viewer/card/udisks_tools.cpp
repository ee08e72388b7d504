#include "udisks_tools.h"

#include "card_error.h"
#include "fat_label.h"
#include "unique_fd.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace card {

namespace fs = std::filesystem;

namespace {

// The service's mkfs upper-cases ASCII and knows no code page: only such a label goes with it.
bool service_takes_unchanged(const FatLabel& label) {
    return label.ascii() && std::none_of(label.text.begin(), label.text.end(),
                                         [](unsigned char c) { return std::islower(c); });
}

template <class Base, class Direct, class Service> class Routed : public Base {
public:
    Routed(std::shared_ptr<Direct> direct, std::shared_ptr<Service> service)
        : direct_(std::move(direct)), service_(std::move(service)) {}

protected:
    Base& pick(const fs::path& device) {
        if (device_writable(device))
            return *direct_;
        return *service_;
    }

private:
    std::shared_ptr<Direct> direct_;
    std::shared_ptr<Service> service_;
};

class RoutedFormatter : public Routed<VolumeFormatter, FatToolFormatter, UDisksFormatter> {
public:
    using Routed::Routed;
    bool Format(const FormatRequest& r, const std::function<void(int)>& progress,
                std::string* error) override {
        return pick(r.device).Format(r, progress, error);
    }
    bool SetLabel(const FormatRequest& r, std::string* error) override {
        return pick(r.device).SetLabel(r, error);
    }
    std::optional<std::string> ReadLabel(const FormatRequest& r) override {
        return pick(r.device).ReadLabel(r);
    }
};

class RoutedChecker : public Routed<VolumeChecker, FatToolChecker, UDisksChecker> {
public:
    using Routed::Routed;
    bool Check(const CheckRequest& r, const std::function<void(int)>& progress,
               const std::function<void(const std::string&)>& line) override {
        return pick(r.device).Check(r, progress, line);
    }
};

} // namespace

bool device_writable(const fs::path& device) {
    return !device.empty() && ::access(device.c_str(), W_OK) == 0;
}

UDisksFormatter::UDisksFormatter(std::shared_ptr<UDisksClient> client) : client_(std::move(client)) {}

bool UDisksFormatter::WriteLabel(const FormatRequest& request, std::string* error) {
    std::string why;
    const std::optional<FatLabel> label = plan_fat_label(request.label, &why);
    if (!label)
        return fail(error, why);
    UniqueFd fd(client_->OpenDevice(request.device, "rw", &why));
    if (fd.get() < 0)
        return fail(error, "the label could not be written: " + why);
    if (!write_fat_label(fd.get(), label->bytes, &why))
        return fail(error, "the label could not be written: " + why);
    const std::optional<std::string> bytes = read_fat_label(fd.get(), nullptr);
    read_back_ = bytes ? decode_code_page(*bytes, label->code_page) : std::nullopt;
    return true;
}

bool UDisksFormatter::Format(const FormatRequest& request, const std::function<void(int)>& progress,
                             std::string* error) {
    read_back_.reset();
    if (request.device.empty())
        return fail(error, "the card's device is not known");
    std::string why;
    const std::optional<FatLabel> label = plan_fat_label(request.label, &why);
    if (!label)
        return fail(error, why);
    if (!client_->Unmount(request.device, &why))
        return fail(error, "the card could not be released: " + why);
    if (progress)
        progress(1);
    // The service tells nothing of its progress: each 100 ms moves the bar one step, up to 95.
    int polls = 0;
    const bool with_label = service_takes_unchanged(*label);
    const bool formatted = client_->Format(
        request.device, with_label ? label->text : std::string(),
        [&] {
            if (progress)
                progress(std::min(++polls, 95));
        },
        &why);
    // The service hands on the tool's whole output: its error line is the reason.
    if (!formatted && why.find('\n') != std::string::npos) {
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = why.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(why.substr(start, end - start));
        lines.push_back(why.substr(start));
        why = tool_error_line(lines);
    }
    FormatOutcome outcome;
    outcome.formatted = formatted;
    outcome.format_error = why;
    outcome.labelled =
        !formatted || with_label || label->text.empty() || WriteLabel(request, &outcome.label_error);
    if (formatted && with_label)
        read_back_ = label->text;
    outcome.mounted = client_->Mount(request.device, &outcome.mount_error);
    if (!report_format_outcome(outcome, error))
        return false;
    if (progress)
        progress(100);
    return true;
}

bool UDisksFormatter::SetLabel(const FormatRequest& request, std::string* error) {
    if (!client_->Unmount(request.device, error))
        return false;
    const bool ok = WriteLabel(request, error);
    std::string mount_error;
    if (!client_->Mount(request.device, &mount_error) && ok)
        return fail(error, "the card could not be mounted again: " + mount_error);
    return ok;
}

std::optional<std::string> UDisksFormatter::ReadLabel(const FormatRequest&) {
    return read_back_;
}

UDisksChecker::UDisksChecker(std::shared_ptr<UDisksClient> client) : client_(std::move(client)) {}

bool UDisksChecker::Check(const CheckRequest& request, const std::function<void(int)>& progress,
                          const std::function<void(const std::string&)>& line) {
    auto say = [&](const std::string& text) {
        if (line)
            line(text);
    };
    if (request.file_system == "NTFS") {
        say("Checking NTFS volumes is not supported here.");
        return false;
    }
    std::string why;
    if (!client_->Unmount(request.device, &why)) {
        say("The drive could not be released for the check: " + why);
        return false;
    }
    if (progress)
        progress(0);
    bool ran = true;
    std::optional<bool> consistent = client_->Check(request.device, &why);
    // dosfstools 4.2 (behind the service) takes every label beyond ASCII for invalid: a card whose
    // only fault is such a label is consistent.
    if (consistent == false && LabelOnlyFault(request.device))
        consistent = true;
    if (!consistent) {
        say("The check could not be done: " + why);
        ran = false;
    } else if (*consistent) {
        say("The file system is consistent.");
    } else if (!request.correct_errors) {
        say("Errors were found; they were not corrected.");
    } else {
        // The service's repair (dosfstools 4.2) removes a label beyond ASCII: it is put back.
        const std::optional<std::string> label = LabelBeyondAscii(request.device);
        const std::optional<bool> repaired = client_->Repair(request.device, &why);
        if (label && repaired && LabelBeyondAscii(request.device) == std::string()) {
            std::string label_error;
            UniqueFd fd(client_->OpenDevice(request.device, "rw", &label_error));
            if (fd.get() >= 0 && write_fat_label(fd.get(), *label, &label_error))
                say("The volume label was kept.");
            else
                say("The volume label could not be kept: " + label_error);
        }
        if (!repaired) {
            say("Errors were found; the repair could not be done: " + why);
            ran = false;
        } else if (*repaired) {
            say("Errors were found and repaired.");
        } else {
            say("Errors remain after the repair.");
        }
    }
    if (ran && request.scan)
        say("A bad-sector scan is not offered by the disk service.");
    if (!client_->Mount(request.device, &why))
        say("The drive could not be mounted again: " + why);
    return ran;
}

bool UDisksChecker::LabelOnlyFault(const fs::path& device) {
    const std::optional<std::string> label = LabelBeyondAscii(device);
    if (!label || label->empty())
        return false;
    UniqueFd fd(client_->OpenDevice(device, "r", nullptr));
    return fd.get() >= 0 && only_label_complaint(fd.get());
}

std::optional<std::string> UDisksChecker::LabelBeyondAscii(const fs::path& device) {
    UniqueFd fd(client_->OpenDevice(device, "r", nullptr));
    if (fd.get() < 0)
        return std::nullopt;
    std::optional<std::string> bytes = read_fat_label(fd.get(), nullptr);
    if (bytes &&
        std::all_of(bytes->begin(), bytes->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
        !bytes->empty())
        return std::nullopt;
    return bytes;
}

std::shared_ptr<VolumeFormatter> make_card_formatter(std::shared_ptr<UDisksClient> client) {
    if (!client)
        client = std::make_shared<UDisksClient>();
    return std::make_shared<RoutedFormatter>(std::make_shared<FatToolFormatter>(client),
                                             std::make_shared<UDisksFormatter>(client));
}

std::shared_ptr<VolumeChecker> make_card_checker(std::shared_ptr<UDisksClient> client) {
    if (!client)
        client = std::make_shared<UDisksClient>();
    return std::make_shared<RoutedChecker>(std::make_shared<FatToolChecker>(client),
                                           std::make_shared<UDisksChecker>(client));
}

} // namespace card
