// The agent library's exported interface, as the host service sees it.
//
// The SET shapes are the host's own structures. On a 32-bit build they are
// exactly the management protocol's layouts (instance: count at 0, pointer at
// 4; value: tag at 0, integer or pointer at 4, length at 8); on a 64-bit build
// the pointers are 8 bytes wide and naturally aligned.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define MVX_EXPORT extern "C" __declspec(dllexport)
#else
#define MVX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace mvx {

// SET instance: the object instance as an object-identifier suffix.
struct SetInstance {
  uint32_t subIdCount;
  const uint32_t* subIds;
};

// ASN.1 universal tags of the SET value.
inline constexpr uint8_t kAsnInteger = 2;
inline constexpr uint8_t kAsnOctetString = 4;

struct SetValue {
  uint8_t valueType;
  uint8_t reserved[3];
  union {
    int32_t intValue;
    const uint8_t* octets;
  };
  uint32_t octetLength;
};

// SubServiceControl commands.
inline constexpr uint32_t kCmdStart = 1;
inline constexpr uint32_t kCmdContinue = 2;
inline constexpr uint32_t kCmdPause = 3;
inline constexpr uint32_t kCmdStop = 4;
inline constexpr uint32_t kCmdInterrogate = 5;

// SubServiceSetData results.
inline constexpr uint32_t kSetDone = 0;
inline constexpr uint32_t kSetNoSuchType = 1;
inline constexpr uint32_t kSetRefused = 2;
inline constexpr uint32_t kSetStopped = 3;

using SubServiceControlFn = int32_t (*)(uint32_t command, uint32_t parameter);
using SubServiceSetDataFn = uint32_t (*)(uint32_t type, const SetInstance* instance,
                                         const SetValue* value);

}  // namespace mvx

MVX_EXPORT int32_t SubServiceControl(uint32_t command, uint32_t parameter);
MVX_EXPORT uint32_t SubServiceSetData(uint32_t type, const mvx::SetInstance* instance,
                                      const mvx::SetValue* value);
