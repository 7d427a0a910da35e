// The one place where a result of the command-channel driver becomes a status
// code of the build. The device layer calls it wherever a driver result
// decides its answer; each build defines it for its own codes (this form:
// the J2534 codes).
#pragma once

#include <cstdint>

#include "device/XRB_Protocol.h"

// The driver call a result comes from, where the status depends on it.
enum class XRB_CALL : uint8_t {
    CONNECT,  // XRB_Driver::Open: the adapter's command channel was not reached
    REQUEST,  // a request to the adapter (the request table, SendAndWait)
};

// STATUS_NOERROR for XRB_RESULT::OK. A failed connect is
// ERR_DEVICE_NOT_CONNECTED; a failed request is ERR_FAILED, whatever the
// driver's reason (the reason goes to the log).
uint32_t XrbResultToStatus(XRB_RESULT eResult, XRB_CALL eCall = XRB_CALL::REQUEST);
