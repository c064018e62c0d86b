// Hooks that only the tests set: they let a test make the encoder produce a wrong frame,
// to see that verification catches it. Not part of the library's interface.
#pragma once

#include <cstdint>

namespace vizezu {

// Called with each payload the encoder has just coded, before its CRC is computed and it
// is verified; null (the default) calls nothing.
using PayloadHook = void (*)(uint64_t frame, uint8_t* payload, uint32_t byte_count);
void set_payload_hook_for_testing(PayloadHook hook);

}  // namespace vizezu
