// The settings dialog's save onto a card, for the tests against the real disk service (run through
// runuser for an ordinary user):
//   setup_save_call CARD_FOLDER
// Writes the recorder's settings the test expects (a driver, the buzzer off, a 12.2 V cut-off,
// mirrored channels) into CARD_FOLDER/setup/setup.ini as the dialog's OK does. Prints "saved" and
// exits 0, or prints "failed: " and the reason and exits 1.
#include "setup_ini.h"
#include "setup_values.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: setup_save_call CARD_FOLDER\n";
        return 2;
    }
    setup::SetupValues values;
    values.driver_name = "Trevik Test";
    values.driver_number = "12GA3456";
    values.buzzer_on = false;
    values.motion_position = 3;
    values.gsensor = {"1", "2", "3", "4", "5", "6"};
    values.voltage_item = "12.2 V";
    values.timeout_item = "24";
    values.resolution_position = {0, 0, 0, 0};
    values.quality_position = {0, 0, 0, 0};
    values.framerate = {"15", "15", "15", "15"};
    values.mirror = {true, true, true, true};
    values.wifi_index = 3;
    std::string why;
    const bool saved = setup::save_setup(argv[1], values, &why);
    std::cout << (saved ? "saved" : "failed: " + why) << std::endl;
    return saved ? 0 : 1;
}
