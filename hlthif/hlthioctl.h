// The health driver's control codes (device type 7; the low two bits give the
// transfer method, 0 buffered, 2 output-direct). The one home of the codes and
// their names: the agent, the simulated machine and the host use these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace mvx {

inline constexpr char kHealthDeviceName[] = "\\Device\\MvxHlth";

namespace detail {
struct WideDeviceName {
  char16_t text[sizeof kHealthDeviceName];
};
constexpr WideDeviceName Widened() {
  WideDeviceName wide{};
  for (size_t i = 0; i < sizeof kHealthDeviceName; ++i) wide.text[i] = kHealthDeviceName[i];
  return wide;
}
inline constexpr WideDeviceName kWideHealthDeviceName = Widened();
}  // namespace detail

// The same name in UTF-16, as the device calls take it (without its NUL).
inline constexpr std::u16string_view kHealthDeviceNameW(detail::kWideHealthDeviceName.text,
                                                         sizeof kHealthDeviceName - 1);

inline constexpr uint32_t HLTH_ROM_CALL = 0x000720C0;
inline constexpr uint32_t HLTH_GET_INFO = 0x000720C8;
inline constexpr uint32_t HLTH_READ_CMOS = 0x000720CC;
inline constexpr uint32_t HLTH_PORT_IN = 0x000720D0;
inline constexpr uint32_t HLTH_PORT_OUT = 0x000720D4;
inline constexpr uint32_t HLTH_WAIT_EVENT = 0x000720DA;
inline constexpr uint32_t HLTH_WAKE = 0x000720DC;
inline constexpr uint32_t HLTH_READ_PHYSMEM = 0x000720E4;
inline constexpr uint32_t HLTH_GET_EISA_UTIL = 0x000720EC;
inline constexpr uint32_t HLTH_ASR_DISABLE = 0x000720F0;
inline constexpr uint32_t HLTH_ASR_ENABLE = 0x000720F4;
inline constexpr uint32_t HLTH_UTIL_COUNTER = 0x000720F8;
inline constexpr uint32_t HLTH_GET_EV = 0x000720FE;
inline constexpr uint32_t HLTH_SET_EV = 0x00072102;
inline constexpr uint32_t HLTH_SET_LOG_CONDITION = 0x00072104;

struct ControlCodeName {
  uint32_t code;
  const char* name;
};

inline constexpr ControlCodeName kControlCodeNames[] = {
    {HLTH_ROM_CALL, "HLTH_ROM_CALL"},         {HLTH_GET_INFO, "HLTH_GET_INFO"},
    {HLTH_READ_CMOS, "HLTH_READ_CMOS"},       {HLTH_PORT_IN, "HLTH_PORT_IN"},
    {HLTH_PORT_OUT, "HLTH_PORT_OUT"},         {HLTH_WAIT_EVENT, "HLTH_WAIT_EVENT"},
    {HLTH_WAKE, "HLTH_WAKE"},                 {HLTH_READ_PHYSMEM, "HLTH_READ_PHYSMEM"},
    {HLTH_GET_EISA_UTIL, "HLTH_GET_EISA_UTIL"}, {HLTH_ASR_DISABLE, "HLTH_ASR_DISABLE"},
    {HLTH_ASR_ENABLE, "HLTH_ASR_ENABLE"},     {HLTH_UTIL_COUNTER, "HLTH_UTIL_COUNTER"},
    {HLTH_GET_EV, "HLTH_GET_EV"},             {HLTH_SET_EV, "HLTH_SET_EV"},
    {HLTH_SET_LOG_CONDITION, "HLTH_SET_LOG_CONDITION"},
};

constexpr const char* ControlCodeNameOf(uint32_t code) {
  for (const ControlCodeName& c : kControlCodeNames)
    if (c.code == code) return c.name;
  return nullptr;
}

// The firmware variable in which the driver keeps ASR switched on ("1") or
// off ("0") across restarts: HLTH_ASR_ENABLE and HLTH_ASR_DISABLE write it,
// the agent reads the state back from it.
inline constexpr char kEvAsrStatus[] = "ZTHSTS";

// Firmware function codes behind HLTH_ROM_CALL.
inline constexpr uint32_t kRomReadAssetText = 0xD8A0;
inline constexpr uint32_t kRomReadErrorLog = 0xD8A2;

}  // namespace mvx
