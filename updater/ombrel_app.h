#pragma once
// The update checker's start-up: what the viewer handed over, the update window run modally.

#include "updater/command_line.h"

class COmbrelApp {
public:
    explicit COmbrelApp(OmbrelCommandLine command_line) : command_line_(std::move(command_line)) {}

    // Runs the update window; false in every case, so that the program ends afterwards.
    bool InitInstance();

private:
    OmbrelCommandLine command_line_;
};
