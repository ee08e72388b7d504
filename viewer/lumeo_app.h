#pragma once
// The viewer's application object: start-up, then the main dialog.

#include "platform/instance/single_instance.h"

#include <QString>

#include <memory>

class CLumeoApp {
public:
    CLumeoApp();
    ~CLumeoApp();

    // Start-up in order: single instance, the player library, the files beside the program, then
    // the main dialog run modally. Returns false, as the program ends when it returns.
    bool InitInstance();

    // The process's exit status: 0 after the main dialog or a hand-over to the running viewer,
    // 1 after a start-up failure.
    int exit_code() const { return exit_code_; }

private:
    bool load_player_library();

    std::unique_ptr<plat::SingleInstance> instance_;
    void* player_library_ = nullptr; // stays loaded for the life of the process
    int exit_code_ = 0;
};

// A language text for start-up: from the language file beside the program, or, when that has no
// such text yet (first start), from the embedded copy.
QString startup_text(const char* key);
