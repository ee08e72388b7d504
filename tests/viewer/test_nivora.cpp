// A stand-in for the player library in start-up tests: it only registers.
#include <cstdint>

#ifdef WITH_REGISTER_EXPORT
extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
    return 0;
}
#endif
extern "C" __attribute__((visibility("default"))) int test_nivora_present() {
    return 1;
}
