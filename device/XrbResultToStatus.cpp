/*
 * Folds all driver failures into two status codes; eCall alone picks between them.
 */
#include "device/XrbResultToStatus.h"

#include "common/J2534Defs.h"

uint32_t XrbResultToStatus(XRB_RESULT eResult, XRB_CALL eCall)
{
    if (eResult == XRB_RESULT::OK) {
        return STATUS_NOERROR;
    }
    return eCall == XRB_CALL::CONNECT ? ERR_DEVICE_NOT_CONNECTED : ERR_FAILED;
}
