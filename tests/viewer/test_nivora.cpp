// A stand-in for the player library in start-up tests: it only registers (or fails to, with
// REGISTER_RESULT set to an error code).
#include <cstdint>

#ifdef WITH_REGISTER_EXPORT
#ifndef REGISTER_RESULT
#define REGISTER_RESULT 0
#endif
extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
    return static_cast<std::int32_t>(REGISTER_RESULT);
}
#endif
extern "C" __attribute__((visibility("default"))) int test_nivora_present() {
    return 1;
}
