// The firmware requests that serve the traffic of each server.
#include "device/TrafficRows.h"

#include "device/XRB_Driver.h"

namespace {

// Ties each traffic server to a constant table of XRB_Driver member pointers: the write, then
// start, stop and stop-all for periodic messages, then the same three for filters. The macro
// builds the tables of servers that have all seven requests; the others are written out by hand
// with nullptr where a request does not exist. FindTrafficOps picks the table by server, and its
// caller has to test both the table and the entry for null before calling through it.
#define KVX_TRAFFIC_OPS(name)                                                                                   \
    {                                                                                                           \
#name, &XRB_Driver::XRB_Server_##name##_Write, &XRB_Driver::XRB_Server_##name##_Start_Periodic,         \
            &XRB_Driver::XRB_Server_##name##_Stop_Periodic, &XRB_Driver::XRB_Server_##name##_Stop_All_Periodic, \
            &XRB_Driver::XRB_Server_##name##_Start_Filter, &XRB_Driver::XRB_Server_##name##_Stop_Filter,        \
            &XRB_Driver::XRB_Server_##name##_Stop_All_Filter                                                    \
    }

// The initialisers are positional, so the macro must keep the member order of STRAFFIC_OPS. CAN,
// for example, becomes the text "CAN" followed by XRB_Server_CAN_Write and the six others.
const STRAFFIC_OPS kCanOps = KVX_TRAFFIC_OPS(CAN);
const STRAFFIC_OPS kIso15765Ops = KVX_TRAFFIC_OPS(ISO15765);
const STRAFFIC_OPS kIso9141Ops = KVX_TRAFFIC_OPS(ISO9141);
const STRAFFIC_OPS kIso14230Ops = KVX_TRAFFIC_OPS(ISO14230);
const STRAFFIC_OPS kJ1850VpwOps = KVX_TRAFFIC_OPS(J1850_VPW);
const STRAFFIC_OPS kJ1850PwmOps = KVX_TRAFFIC_OPS(J1850_PWM);
const STRAFFIC_OPS kSciOps = KVX_TRAFFIC_OPS(SCI);
const STRAFFIC_OPS kJ1939Ops = KVX_TRAFFIC_OPS(J1939);
const STRAFFIC_OPS kDiagHOps = KVX_TRAFFIC_OPS(DIAG_H);
const STRAFFIC_OPS kGmUartOps = KVX_TRAFFIC_OPS(GMUART);
const STRAFFIC_OPS kJ1708Ops = KVX_TRAFFIC_OPS(J1708);
#undef KVX_TRAFFIC_OPS
// No write entry: BuildWriteData likewise refuses the J1939Fd form.
const STRAFFIC_OPS kJ1939FdOps = {"J1939_FD",
                                  nullptr,
                                  &XRB_Driver::XRB_Server_J1939_FD_Start_Periodic,
                                  &XRB_Driver::XRB_Server_J1939_FD_Stop_Periodic,
                                  &XRB_Driver::XRB_Server_J1939_FD_Stop_All_Periodic,
                                  &XRB_Driver::XRB_Server_J1939_FD_Start_Filter,
                                  &XRB_Driver::XRB_Server_J1939_FD_Stop_Filter,
                                  &XRB_Driver::XRB_Server_J1939_FD_Stop_All_Filter};
// No periodic entries, in line with PeriodicForm, which gives None for Ueb.
const STRAFFIC_OPS kUebOps = {"UEB",
                              &XRB_Driver::XRB_Server_UEB_Write,
                              nullptr,
                              nullptr,
                              nullptr,
                              &XRB_Driver::XRB_Server_UEB_Start_Filter,
                              &XRB_Driver::XRB_Server_UEB_Stop_Filter,
                              &XRB_Driver::XRB_Server_UEB_Stop_All_Filter};
// Write is the one request here; the MultiPurpose row has no filter layout and no periodic form
// either.
const STRAFFIC_OPS kMultiPurposeOps = {
    "MultiPurpose", &XRB_Driver::XRB_Server_MultiPurpose_Write, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const STRAFFIC_OPS kUdpOps = {"UDP",  &XRB_Driver::XRB_Server_UDP_Write, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr};

}  // namespace

// The result points to a static table, so it stays valid for the whole run and is not to be freed.
const STRAFFIC_OPS* FindTrafficOps(ETrafficServer eServer)
{
    // There is no default label, so a compiler can warn when a new server is added without a case.
    switch (eServer) {
    case ETrafficServer::Can:
        return &kCanOps;
    case ETrafficServer::Iso15765:
        return &kIso15765Ops;
    case ETrafficServer::Iso9141:
        return &kIso9141Ops;
    case ETrafficServer::Iso14230:
        return &kIso14230Ops;
    case ETrafficServer::J1850Vpw:
        return &kJ1850VpwOps;
    case ETrafficServer::J1850Pwm:
        return &kJ1850PwmOps;
    case ETrafficServer::Sci:
        return &kSciOps;
    case ETrafficServer::J1939:
        return &kJ1939Ops;
    case ETrafficServer::J1939Fd:
        return &kJ1939FdOps;
    case ETrafficServer::DiagH:
        return &kDiagHOps;
    case ETrafficServer::GmUart:
        return &kGmUartOps;
    case ETrafficServer::J1708:
        return &kJ1708Ops;
    case ETrafficServer::Ueb:
        return &kUebOps;
    case ETrafficServer::MultiPurpose:
        return &kMultiPurposeOps;
    case ETrafficServer::Udp:
        return &kUdpOps;
    case ETrafficServer::None:
        break;
    }
    // Reached for None and for a value outside the enumeration.
    return nullptr;
}
