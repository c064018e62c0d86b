// Hooks that only the tests set: they let a test make the encoder produce a wrong frame,
// to see that verification catches it, or change its input while it is read. Not part of the
// library's interface.
#pragma once

#include <cstdint>

namespace vizezu {

// Called with each payload the encoder has just coded, before its CRC is computed and it
// is verified; null (the default) calls nothing.
using PayloadHook = void (*)(uint64_t frame, uint8_t* payload, uint32_t byte_count);
void set_payload_hook_for_testing(PayloadHook hook);

// Called once the encoder has coded every frame, before it reads the input's bytes around
// the audio again for the checksum block: a test changes the input there, as another
// program writing to it during the conversion would.
using RereadHook = void (*)();
void set_reread_hook_for_testing(RereadHook hook);

}  // namespace vizezu
