// Module-level state of the player library: what the host sees before any control exists.
// The control, its registration and its class factory join this library as they are built.
namespace nivora {
extern "C" __attribute__((visibility("default"))) const char* nivora_module_name() { return "nivora"; }
} // namespace nivora
