#include "drive_requests.h"

#include "platform/drives/drive.h"

namespace card {

FormatRequest format_request_for(const plat::Drive& drive) {
    FormatRequest request;
    request.device = drive.device;
    // A test drive's folder is no mount: nothing to release or mount again.
    request.mounted = !drive.test_drive;
    request.was_mounted = drive.mounted();
    return request;
}

CheckRequest check_request_for(const plat::Drive& drive) {
    CheckRequest request;
    request.device = drive.device;
    request.mounted = !drive.test_drive && drive.mounted();
    request.file_system = check_file_system_name(drive.file_system);
    return request;
}

} // namespace card
