// The firmware request table: one request operation of XRB_Driver per
// firmware server and operation, named XRB_Server_<Server>_<Op>.
//
// Each row: X(name, shape, request, response, time-out in ms, rule)
//   shape SD: server request with data    (server id, data, length, reply, reply length)
//         SN: server request without data (server id, reply, reply length)
//         MD: system-manager request with data    (data, length, reply, reply length)
//         MN: system-manager request without data (reply, reply length)
//   rule  FIXED:         the time-out of the row
//         NOWAIT_BIT7:   bit 7 of the first data byte asks for no individual
//                        wait: it is cleared on the wire and the request is
//                        counted among the unanswered no-wait requests
//         GMUART_MASTER: 3000 ms when the first data byte is 3
//         UNWAITED:      sent with sequence 0, no reply awaited
// Every operation answers XRB_RESULT::ERR_ARGUMENT when the reply buffer or
// reply length is missing, when the length is not 0 and the data are missing,
// or (server requests) when the server id is 0; else the result of
// XRB_Driver::SendAndWait.
// The Ethernet server answers IO_Control with command 6, the number of a
// write's reply: that answer is not handed to the receive callback as traffic.
#pragma once

#include <cstdint>

#include "device/XRB_Protocol.h"

// The one source for the ids, the info rows, the member declarations and the member bodies; a new
// row yields all four. Its place in the list sets its id, so a row put in the middle moves the ids
// after it. Command numbers repeat between servers (5 is both CAN_Write and Ethernet_IO_Control),
// so only the server id in the message tells such requests apart. The numbers keep to the pairing
// of XRB_ResponseOf: 5 is answered by 6, and 0xFE by 0xFD. Every line but the last needs its
// closing backslash.
#define XRB_REQUEST_TABLE(X)                                \
    X(CAN_Initialize, SD, 1, 2, 8000, FIXED)                \
    X(CAN_Uninitialize, SN, 3, 4, 1000, FIXED)              \
    X(CAN_Write, SD, 5, 6, 1000, NOWAIT_BIT7)               \
    X(CAN_Start_Periodic, SD, 7, 8, 1000, FIXED)            \
    X(CAN_Stop_Periodic, SD, 9, 10, 1000, FIXED)            \
    X(CAN_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)       \
    X(CAN_Start_Filter, SD, 13, 14, 1000, FIXED)            \
    X(CAN_Stop_Filter, SD, 15, 16, 1000, FIXED)             \
    X(CAN_Stop_All_Filter, SN, 17, 18, 1000, FIXED)         \
    X(CAN_IO_Control, SD, 19, 20, 1000, FIXED)              \
    X(DIAG_H_Initialize, SD, 1, 2, 1000, FIXED)             \
    X(DIAG_H_Uninitialize, SN, 3, 4, 1000, FIXED)           \
    X(DIAG_H_Write, SD, 5, 6, 4000, FIXED)                  \
    X(DIAG_H_Start_Periodic, SD, 7, 8, 1000, FIXED)         \
    X(DIAG_H_Stop_Periodic, SD, 9, 10, 1000, FIXED)         \
    X(DIAG_H_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)    \
    X(DIAG_H_Start_Filter, SD, 13, 14, 1000, FIXED)         \
    X(DIAG_H_Stop_Filter, SD, 15, 16, 1000, FIXED)          \
    X(DIAG_H_Stop_All_Filter, SN, 17, 18, 1000, FIXED)      \
    X(DIAG_H_IO_Control, SD, 19, 20, 1000, FIXED)           \
    X(GMUART_Initialize, SD, 1, 2, 1000, FIXED)             \
    X(GMUART_Uninitialize, SN, 3, 4, 1000, FIXED)           \
    X(GMUART_Write, SD, 5, 6, 4000, FIXED)                  \
    X(GMUART_Start_Periodic, SD, 7, 8, 1000, FIXED)         \
    X(GMUART_Stop_Periodic, SD, 9, 10, 1000, FIXED)         \
    X(GMUART_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)    \
    X(GMUART_Start_Filter, SD, 13, 14, 1000, FIXED)         \
    X(GMUART_Stop_Filter, SD, 15, 16, 1000, FIXED)          \
    X(GMUART_Stop_All_Filter, SN, 17, 18, 1000, FIXED)      \
    X(GMUART_IO_Control, SD, 19, 20, 1000, GMUART_MASTER)   \
    X(ISO14230_Initialize, SD, 1, 2, 1000, FIXED)           \
    X(ISO14230_Uninitialize, SN, 3, 4, 1000, FIXED)         \
    X(ISO14230_Write, SD, 5, 6, 4000, FIXED)                \
    X(ISO14230_Start_Periodic, SD, 7, 8, 1000, FIXED)       \
    X(ISO14230_Stop_Periodic, SD, 9, 10, 1000, FIXED)       \
    X(ISO14230_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)  \
    X(ISO14230_Start_Filter, SD, 13, 14, 1000, FIXED)       \
    X(ISO14230_Stop_Filter, SD, 15, 16, 1000, FIXED)        \
    X(ISO14230_Stop_All_Filter, SN, 17, 18, 1000, FIXED)    \
    X(ISO14230_IO_Control, SD, 19, 20, 1000, FIXED)         \
    X(ISO14230_Five_Baud_Init, SD, 23, 24, 4000, FIXED)     \
    X(ISO14230_Fast_Init, SD, 25, 26, 4000, FIXED)          \
    X(ISO15765_Initialize, SD, 1, 2, 8000, FIXED)           \
    X(ISO15765_Uninitialize, SN, 3, 4, 1000, FIXED)         \
    X(ISO15765_Write, SD, 5, 6, 4000, FIXED)                \
    X(ISO15765_Start_Periodic, SD, 7, 8, 1000, FIXED)       \
    X(ISO15765_Stop_Periodic, SD, 9, 10, 1000, FIXED)       \
    X(ISO15765_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)  \
    X(ISO15765_Start_Filter, SD, 13, 14, 1000, FIXED)       \
    X(ISO15765_Stop_Filter, SD, 15, 16, 1000, FIXED)        \
    X(ISO15765_Stop_All_Filter, SN, 17, 18, 1000, FIXED)    \
    X(ISO15765_IO_Control, SD, 19, 20, 1000, FIXED)         \
    X(ISO9141_Initialize, SD, 1, 2, 1000, FIXED)            \
    X(ISO9141_Uninitialize, SN, 3, 4, 1000, FIXED)          \
    X(ISO9141_Write, SD, 5, 6, 4000, FIXED)                 \
    X(ISO9141_Start_Periodic, SD, 7, 8, 1000, FIXED)        \
    X(ISO9141_Stop_Periodic, SD, 9, 10, 1000, FIXED)        \
    X(ISO9141_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)   \
    X(ISO9141_Start_Filter, SD, 13, 14, 1000, FIXED)        \
    X(ISO9141_Stop_Filter, SD, 15, 16, 1000, FIXED)         \
    X(ISO9141_Stop_All_Filter, SN, 17, 18, 1000, FIXED)     \
    X(ISO9141_IO_Control, SD, 19, 20, 1000, FIXED)          \
    X(ISO9141_Five_Baud_Init, SD, 23, 24, 4000, FIXED)      \
    X(ISO9141_Fast_Init, SD, 25, 26, 4000, FIXED)           \
    X(J1708_Initialize, SD, 1, 2, 1000, FIXED)              \
    X(J1708_Uninitialize, SN, 3, 4, 1000, FIXED)            \
    X(J1708_Write, SD, 5, 6, 4000, FIXED)                   \
    X(J1708_Start_Periodic, SD, 7, 8, 1000, FIXED)          \
    X(J1708_Stop_Periodic, SD, 9, 10, 1000, FIXED)          \
    X(J1708_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)     \
    X(J1708_Start_Filter, SD, 13, 14, 1000, FIXED)          \
    X(J1708_Stop_Filter, SD, 15, 16, 1000, FIXED)           \
    X(J1708_Stop_All_Filter, SN, 17, 18, 1000, FIXED)       \
    X(J1708_IO_Control, SD, 19, 20, 1000, FIXED)            \
    X(J1850_PWM_Initialize, SD, 1, 2, 1000, FIXED)          \
    X(J1850_PWM_Uninitialize, SN, 3, 4, 1000, FIXED)        \
    X(J1850_PWM_Write, SD, 5, 6, 1000, FIXED)               \
    X(J1850_PWM_Start_Periodic, SD, 7, 8, 1000, FIXED)      \
    X(J1850_PWM_Stop_Periodic, SD, 9, 10, 1000, FIXED)      \
    X(J1850_PWM_Stop_All_Periodic, SN, 11, 12, 1000, FIXED) \
    X(J1850_PWM_Start_Filter, SD, 13, 14, 1000, FIXED)      \
    X(J1850_PWM_Stop_Filter, SD, 15, 16, 1000, FIXED)       \
    X(J1850_PWM_Stop_All_Filter, SN, 17, 18, 1000, FIXED)   \
    X(J1850_PWM_IO_Control, SD, 19, 20, 1000, FIXED)        \
    X(J1850_VPW_Initialize, SD, 1, 2, 1000, FIXED)          \
    X(J1850_VPW_Uninitialize, SN, 3, 4, 1000, FIXED)        \
    X(J1850_VPW_Write, SD, 5, 6, 4000, FIXED)               \
    X(J1850_VPW_Start_Periodic, SD, 7, 8, 1000, FIXED)      \
    X(J1850_VPW_Stop_Periodic, SD, 9, 10, 1000, FIXED)      \
    X(J1850_VPW_Stop_All_Periodic, SN, 11, 12, 1000, FIXED) \
    X(J1850_VPW_Start_Filter, SD, 13, 14, 1000, FIXED)      \
    X(J1850_VPW_Stop_Filter, SD, 15, 16, 1000, FIXED)       \
    X(J1850_VPW_Stop_All_Filter, SN, 17, 18, 1000, FIXED)   \
    X(J1850_VPW_IO_Control, SD, 19, 20, 1000, FIXED)        \
    X(J1939_Initialize, SD, 1, 2, 8000, FIXED)              \
    X(J1939_Uninitialize, SN, 3, 4, 1000, FIXED)            \
    X(J1939_Write, SD, 5, 6, 4000, NOWAIT_BIT7)             \
    X(J1939_Start_Periodic, SD, 7, 8, 1000, FIXED)          \
    X(J1939_Stop_Periodic, SD, 9, 10, 1000, FIXED)          \
    X(J1939_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)     \
    X(J1939_Start_Filter, SD, 13, 14, 1000, FIXED)          \
    X(J1939_Stop_Filter, SD, 15, 16, 1000, FIXED)           \
    X(J1939_Stop_All_Filter, SN, 17, 18, 1000, FIXED)       \
    X(J1939_IO_Control, SD, 19, 20, 1000, FIXED)            \
    X(J1939_FD_Initialize, SD, 1, 2, 4000, FIXED)           \
    X(J1939_FD_Uninitialize, SN, 3, 4, 1000, FIXED)         \
    X(J1939_FD_Start_Periodic, SD, 7, 8, 1000, FIXED)       \
    X(J1939_FD_Stop_Periodic, SD, 9, 10, 1000, FIXED)       \
    X(J1939_FD_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)  \
    X(J1939_FD_Start_Filter, SD, 13, 14, 1000, FIXED)       \
    X(J1939_FD_Stop_Filter, SD, 15, 16, 1000, FIXED)        \
    X(J1939_FD_Stop_All_Filter, SN, 17, 18, 1000, FIXED)    \
    X(J1939_FD_IO_Control, SD, 19, 20, 1000, FIXED)         \
    X(SCI_Initialize, SD, 1, 2, 1000, FIXED)                \
    X(SCI_Uninitialize, SN, 3, 4, 1000, FIXED)              \
    X(SCI_Write, SD, 5, 6, 1000, FIXED)                     \
    X(SCI_Start_Periodic, SD, 7, 8, 1000, FIXED)            \
    X(SCI_Stop_Periodic, SD, 9, 10, 1000, FIXED)            \
    X(SCI_Stop_All_Periodic, SN, 11, 12, 1000, FIXED)       \
    X(SCI_Start_Filter, SD, 13, 14, 1000, FIXED)            \
    X(SCI_Stop_Filter, SD, 15, 16, 1000, FIXED)             \
    X(SCI_Stop_All_Filter, SN, 17, 18, 1000, FIXED)         \
    X(SCI_IO_Control, SD, 19, 20, 1000, FIXED)              \
    X(Analog_IO_Control, SD, 1, 2, 1000, FIXED)             \
    X(Analog_Start_Periodic, SD, 7, 8, 1000, FIXED)         \
    X(Analog_Stop_Periodic, SD, 9, 10, 1000, FIXED)         \
    X(Ethernet_Initialize, SD, 1, 2, 1000, FIXED)           \
    X(Ethernet_Uninitialize, SN, 3, 4, 1000, FIXED)         \
    X(Ethernet_IO_Control, SD, 5, 6, 1000, FIXED)           \
    X(Ethernet_Get_Config, SN, 7, 8, 1000, FIXED)           \
    X(MultiPurpose_Initialize, SD, 1, 2, 1000, FIXED)       \
    X(MultiPurpose_Uninitialize, SN, 3, 4, 1000, FIXED)     \
    X(MultiPurpose_Write, SD, 5, 6, 1000, FIXED)            \
    X(MultiPurpose_IO_Control, SD, 7, 8, 1000, FIXED)       \
    X(UEB_Initialize, SD, 1, 2, 1000, FIXED)                \
    X(UEB_Uninitialize, SN, 3, 4, 1000, FIXED)              \
    X(UEB_Write, SD, 5, 6, 4000, FIXED)                     \
    X(UEB_Start_Filter, SD, 7, 8, 1000, FIXED)              \
    X(UEB_Stop_Filter, SD, 9, 10, 1000, FIXED)              \
    X(UEB_Stop_All_Filter, SN, 11, 12, 1000, FIXED)         \
    X(UEB_IO_Control, SD, 13, 14, 1000, FIXED)              \
    X(UEB_Five_Baud_Init, SD, 17, 18, 4000, FIXED)          \
    X(UDP_Write, SD, 5, 6, 5000, FIXED)                     \
    X(Register, MN, 0xFE, 0xFD, 5000, FIXED)                \
    X(Register_Short_Timeout, MN, 0xFE, 0xFD, 500, FIXED)   \
    X(Unregister, MN, 0xFC, 0xFB, 0, UNWAITED)              \
    X(Open, MD, 0xFA, 0xF9, 1000, FIXED)                    \
    X(Close, MD, 0xF8, 0xF7, 4000, FIXED)                   \
    X(SysMngr_IO_Control, MD, 5, 6, 3000, FIXED)

// The names serve twice: as enumerators in the info rows, and as the endings pasted onto
// XRB_DECLARE_ and XRB_DEFINE_. A new shape therefore needs a macro of each kind, and IsServerRow
// must know it if it carries a server id; otherwise its requests go to the system manager.
enum class XRB_Shape : uint8_t { SD, SN, MD, MN };
// XRB_RequestTimeout turns the rule and the first data byte into a time-out. A rule without a case
// there falls to the default and gets the row's own time-out. UNWAITED and NOWAIT_BIT7 can both
// end in 0 but differ: the first awaits no reply, the second only gives up the individual wait.
enum class XRB_TimeoutRule : uint8_t { FIXED, NOWAIT_BIT7, GMUART_MASTER, UNWAITED };

// The ids of the rows, in table order.
enum XRB_REQUEST : uint16_t {
// Ids count up from 0 in table order: XRB_REQ_CAN_Initialize is 0, XRB_REQ_CAN_Uninitialize is 1
// and XRB_REQ_CAN_Write is 2. Code should use the names, as the numbers change with the table.
#define XRB_REQUEST_ENUM(name, shape, req, resp, timeout, rule) XRB_REQ_##name,
    // The expansion ends in a comma, so XRB_REQ_COUNT follows the last row and equals the number
    // of rows. It sizes the info array and is the bound that XRB_GetRequestInfo checks, so it must
    // stay last.
    XRB_REQUEST_TABLE(XRB_REQUEST_ENUM)
#undef XRB_REQUEST_ENUM
        XRB_REQ_COUNT
};

// One table row as constant data. The fields must stay in this order, because the array is filled
// by position from the macro arguments. Rows live as long as the program, so a pointer from
// XRB_GetRequestInfo may be kept.
struct XRB_REQUEST_INFO {
    // A string literal joined from the prefix and the row's name; nobody frees it.
    const char* pszName;  // "XRB_Server_CAN_Initialize"
    // Decides where the request goes: SD and SN use the caller's server id, which must not be 0,
    // while MD and MN use XRB_SYSTEM_MANAGER_ID.
    XRB_Shape eShape;
    // Not unique in the table: Register and Register_Short_Timeout both send 0xFE and differ only
    // in waiting 5000 or 500 ms. Look rows up by id, not by this number.
    uint8_t ucRequest;
    // Handed on with the request as the command its answer carries. Unregister has one too, 0xFB,
    // although its rule awaits no reply.
    uint8_t ucResponse;
    // The starting value, not always the one used: GMUART_IO_Control has 1000 here but waits 3000
    // when its first data byte is 3, and a CAN_Write with bit 7 set gets 0. XRB_RequestTimeout
    // gives the value for a particular request.
    uint16_t usTimeoutMs;
    // Besides the time-out it steers ServerRequest: NOWAIT_BIT7 may set the mask for the first
    // byte, and UNWAITED turns the waiting off. XRB_Server_Request_Notify refuses UNWAITED rows.
    XRB_TimeoutRule eRule;
};

// The row of an id (null when out of range).
const XRB_REQUEST_INFO* XRB_GetRequestInfo(uint32_t ulRequest);
// The time-out a request is sent with: 0 means no individual wait.
uint16_t XRB_RequestTimeout(const XRB_REQUEST_INFO& info, const uint8_t* pData, uint16_t usLength);

// Member declarations, expanded inside XRB_Driver.
#define XRB_DECLARE_SD(name)                                                                                   \
    XRB_RESULT XRB_Server_##name(uint8_t ucServerId, const uint8_t* pData, uint16_t usLength, uint8_t* pReply, \
                                 uint16_t* pusReplyLength);
// Takes no data arguments, as the matching body passes null and 0. The parameter lists here and in
// the XRB_DEFINE_ macros must agree, or the bodies would match no declared member.
#define XRB_DECLARE_SN(name) \
    XRB_RESULT XRB_Server_##name(uint8_t ucServerId, uint8_t* pReply, uint16_t* pusReplyLength);
// Has no server id parameter, because the destination is fixed for this shape.
#define XRB_DECLARE_MD(name) \
    XRB_RESULT XRB_Server_##name(const uint8_t* pData, uint16_t usLength, uint8_t* pReply, uint16_t* pusReplyLength);
// The Register row becomes XRB_Server_Register(uint8_t* pReply, uint16_t* pusReplyLength). The
// caller puts the size of its buffer into the length before the call and finds the length of the
// answer there afterwards.
#define XRB_DECLARE_MN(name) XRB_RESULT XRB_Server_##name(uint8_t* pReply, uint16_t* pusReplyLength);
// Meant as the argument of XRB_REQUEST_TABLE: the shape picks the macro, so the CAN_Write row
// gives XRB_DECLARE_SD(CAN_Write). The declaring macros bring their own semicolons, so the
// expansion needs none after it. Request, response, time-out and rule are left unused here, as
// they do not affect the signature.
#define XRB_DECLARE_REQUEST(name, shape, req, resp, timeout, rule) XRB_DECLARE_##shape(name)
