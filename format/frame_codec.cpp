/*
 * Picks the frame codec that decodes a given stream version.
 */
#include "format/frame_codec.h"

namespace vizezu {

const FrameCodec& frame_codec(unsigned version) {
  // Any version but 2 gets the first; extra is irrelevant to decoding.
  return version == 2 ? frame_version2(false) : frame_version1();
}

}  // namespace vizezu
