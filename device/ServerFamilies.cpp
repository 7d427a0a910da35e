/*
 * Sorts a firmware server type into a serial-line family or into a single CAN-family bit, by two
 * independent switches. Each answers a neutral value, None or 0, for the types that the other one
 * lists, so a caller can try both.
 */
#include "device/ServerFamilies.h"

#include "device/ConnectionRows.h"

ESerialFamily SerialFamilyOf(uint8_t ucServerType)
{
    switch (ucServerType) {
    case SERVER_TYPE_J1850_VPW:
        return ESerialFamily::Vpw;
    case SERVER_TYPE_J1850_PWM:
        return ESerialFamily::Pwm;
    case SERVER_TYPE_ISO9141:
    case SERVER_TYPE_ISO14230:
        return ESerialFamily::KLine;
    case SERVER_TYPE_UEB:
        return ESerialFamily::J2818;
    // The four SCI types fall into one family; code that must tell them apart needs the server
    // type.
    case SERVER_TYPE_SCI_A_ENGINE:
    case SERVER_TYPE_SCI_B_ENGINE:
    case SERVER_TYPE_SCI_A_TRANS:
    case SERVER_TYPE_SCI_B_TRANS:
        return ESerialFamily::Sci;
    case SERVER_TYPE_DIAG_H:
        return ESerialFamily::DiagH;
    case SERVER_TYPE_J1708:
        return ESerialFamily::J1708;
    case SERVER_TYPE_GMUART:
        return ESerialFamily::GmUart;
    case SERVER_TYPE_MULTIPURPOSE:
        return ESerialFamily::MultiPurpose;
    default:
        return ESerialFamily::None;
    }
}

uint32_t CanServerBit(uint8_t ucServerType)
{
    switch (ucServerType) {
    case SERVER_TYPE_CAN:
        return F_CAN;
    case SERVER_TYPE_CAN_FT:
        return F_CAN_FT;
    case SERVER_TYPE_CAN_SW:
        return F_CAN_SW;
    case SERVER_TYPE_CAN_FD:
        return F_CAN_FD;
    case SERVER_TYPE_ISO15765:
        return F_ISO;
    case SERVER_TYPE_ISO15765_FT:
        return F_ISO_FT;
    case SERVER_TYPE_ISO15765_SW:
        return F_ISO_SW;
    case SERVER_TYPE_ISO15765_FD:
        return F_ISO_FD;
    default:
        // Zero shares no bit with a row's mask, so an unlisted server matches no row.
        return 0;
    }
}
