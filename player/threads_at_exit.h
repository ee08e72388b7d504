// exit() may come while the control's threads run: from deep inside another library (Qt WebEngine
// ends the process so when it cannot start) or from Qt itself when the display connection breaks.
// It runs the exit handlers and then destroys the static objects of Qt that a render thread paints
// with. Whatever runs such threads is listed here while they run, and an exit handler stops them
// all before those objects go.
#pragma once

#include <functional>

namespace nivora {

class ThreadsAtExit {
public:
    // Lists owner with the call that stops its threads and returns once they have ended. The exit
    // handler is registered anew each time, so that it runs before every static object made so far
    // is destroyed.
    static void add(const void* owner, std::function<void()> stop);
    // Takes owner off the list; waits while the exit handler is stopping its threads.
    static void remove(const void* owner);
};

} // namespace nivora
