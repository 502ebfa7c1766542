// POST messages: the error codes the power-on self test leaves in the
// firmware variable ZTHPMS, published as PostMsg records and mirrored in
// LastCriticalErr, and the SET request that clears them.
#pragma once

#include <cstdint>

#include "health/records/lastcrit.h"
#include "health/subservice.h"
#include "mvxmgmt/common/status.h"

namespace mvx {

// The firmware variable of the POST messages: one byte per message position,
// nonzero for a message with that code.
inline constexpr char kEvPostMessages[] = "ZTHPMS";
inline constexpr uint32_t kPostMessageRoom = 20;
// LastCriticalErr mirrors the first eight positions; the clear writes eight
// zero bytes.
inline constexpr uint32_t kPostMirrorSize = 8;

// POST message states of LastCriticalErr.
inline constexpr uint8_t kPostUnreadable =
    records::Code<uint8_t>(LastCriticalErrRecord_desc, "postStatus", "variable unreadable");
inline constexpr uint8_t kPostNone =
    records::Code<uint8_t>(LastCriticalErrRecord_desc, "postStatus", "no messages");
inline constexpr uint8_t kPostPresent =
    records::Code<uint8_t>(LastCriticalErrRecord_desc, "postStatus", "messages present");

// Start step: the PostMsg key, one "Post%03X" record per message, and the
// POST fields of LastCriticalErr. 0 or the first failing status.
Status initPostMessage();

// SET 652: an empty text clears the messages (the variable, the mirror in
// LastCriticalErr and the PostMsg key) and wakes the poll thread. 0 done or
// nothing to clear, 1 refused or a driver failure, else the failing registry
// or variable status.
Status setPsm(uint32_t type, const SetValue* value);

}  // namespace mvx
