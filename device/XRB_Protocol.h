// Wire constants of the firmware command channel: the frame, the six-byte
// message header, the command classes and the driver's result codes.
#pragma once

#include <cstddef>
#include <cstdint>

// Start bytes of a frame.
constexpr uint8_t XRB_START_HOST = 0x02;     // frames the host sends
constexpr uint8_t XRB_START_ADAPTER = 0x14;  // frames the adapter sends

// Start byte, two length bytes and the sum around the message.
constexpr size_t XRB_FRAME_OVERHEAD = 4;
constexpr size_t XRB_HEADER_SIZE = 6;
// The largest frame the host reads, and hence the largest message.
constexpr size_t XRB_MAX_FRAME = 4200;
constexpr size_t XRB_MAX_MESSAGE = XRB_MAX_FRAME - XRB_FRAME_OVERHEAD;  // 4196
// The largest data capacity that Open accepts (a message of it fits a frame).
constexpr uint16_t XRB_MAX_CAPACITY = static_cast<uint16_t>(XRB_MAX_MESSAGE - XRB_HEADER_SIZE);  // 4190
// The capacities the device uses.
constexpr uint16_t XRB_DEFAULT_CAPACITY = 4148;

// Ids.
constexpr uint8_t XRB_SYSTEM_MANAGER_ID = 0xFE;
constexpr uint8_t XRB_UNREGISTERED_CLIENT_ID = 0xFF;

// Commands with a meaning of their own.
constexpr uint8_t XRB_ERROR_REPLY = 0xFF;
constexpr uint8_t XRB_DEVICE_DISCONNECTED = 0xF5;
constexpr uint8_t XRB_FIRMWARE_EVENT = 0xF1;
constexpr uint8_t XRB_RECEIVE_EVENT = 0xEF;
constexpr uint8_t XRB_SEGMENTED_TRANSFER = 0xEE;
constexpr uint8_t XRB_SEGMENTED_TRANSFER_RESPONSE = 0xED;
constexpr uint8_t XRB_NO_RESPONSE_REQUEST = 0xE0;
constexpr uint8_t XRB_WRITE_RESPONSE = 6;

// Results of the driver's operations (and of the request operations). The
// device layer turns them into its status codes in one place
// (XrbResultToStatus).
enum class XRB_RESULT : uint32_t {
    OK = 0,
    ERR_ARGUMENT = 1,          // missing callback; an argument check failed
    ERR_NO_FRAME = 3,          // no good frame was read
    ERR_SEND = 4,              // the frame was not sent whole
    ERR_THREAD = 5,            // the receive thread failed to start or runs already
    ERR_CLOSE_THREAD = 6,      // close: the receive thread did not end in time
    ERR_DEVICE = 7,            // the adapter answered with an error reply
    ERR_NO_RESPONSE_CMD = 8,   // an adapter request 0xE0 has no response command
    ERR_MEMORY = 9,            // out of memory, or a slot event failed
    ERR_END_EVENT = 10,        // the end event failed to be created
    ERR_CLOSE_END_EVENT = 11,  // close: closing the end event failed
    ERR_TIMEOUT = 12,          // connect, a lock, the reply, or the no-wait limit
    ERR_NOT_OPEN = 13,         // close: the driver is not open
    ERR_CREATE = 14,           // the socket or a lock failed to be created
    ERR_DISCONNECTED = 15,     // not connected, or the adapter reported 0xF5
};

// The flat spellings of the results, kept for code written before the type.
constexpr XRB_RESULT XRB_OK = XRB_RESULT::OK;
constexpr XRB_RESULT XRB_ERR_ARGUMENT = XRB_RESULT::ERR_ARGUMENT;
constexpr XRB_RESULT XRB_ERR_NO_FRAME = XRB_RESULT::ERR_NO_FRAME;
constexpr XRB_RESULT XRB_ERR_SEND = XRB_RESULT::ERR_SEND;
constexpr XRB_RESULT XRB_ERR_THREAD = XRB_RESULT::ERR_THREAD;
constexpr XRB_RESULT XRB_ERR_CLOSE_THREAD = XRB_RESULT::ERR_CLOSE_THREAD;
constexpr XRB_RESULT XRB_ERR_DEVICE = XRB_RESULT::ERR_DEVICE;
constexpr XRB_RESULT XRB_ERR_NO_RESPONSE_CMD = XRB_RESULT::ERR_NO_RESPONSE_CMD;
constexpr XRB_RESULT XRB_ERR_MEMORY = XRB_RESULT::ERR_MEMORY;
constexpr XRB_RESULT XRB_ERR_END_EVENT = XRB_RESULT::ERR_END_EVENT;
constexpr XRB_RESULT XRB_ERR_CLOSE_END_EVENT = XRB_RESULT::ERR_CLOSE_END_EVENT;
constexpr XRB_RESULT XRB_ERR_TIMEOUT = XRB_RESULT::ERR_TIMEOUT;
constexpr XRB_RESULT XRB_ERR_NOT_OPEN = XRB_RESULT::ERR_NOT_OPEN;
constexpr XRB_RESULT XRB_ERR_CREATE = XRB_RESULT::ERR_CREATE;
constexpr XRB_RESULT XRB_ERR_DISCONNECTED = XRB_RESULT::ERR_DISCONNECTED;

// The number of a result, as the log lines show it ("returned 0x%02X").
constexpr uint32_t XRB_ResultCode(XRB_RESULT eResult)
{
    return static_cast<uint32_t>(eResult);
}

// Command classes: below 0xE0 odd commands are requests (response n + 1);
// 0xE0 is a request without response; above 0xE0 even commands are requests
// (response n - 1).
inline bool XRB_IsRequest(uint8_t ucCommand)
{
    if (ucCommand < XRB_NO_RESPONSE_REQUEST) {
        return (ucCommand & 1u) != 0;
    }
    if (ucCommand == XRB_NO_RESPONSE_REQUEST) {
        return true;
    }
    return (ucCommand & 1u) == 0;
}

// The response command of a request, or false for 0xE0. 0xFF answers 0xFF.
inline bool XRB_ResponseOf(uint8_t ucRequest, uint8_t& ucResponse)
{
    if (ucRequest == XRB_ERROR_REPLY) {
        ucResponse = XRB_ERROR_REPLY;
        return true;
    }
    if (ucRequest == XRB_NO_RESPONSE_REQUEST) {
        return false;
    }
    ucResponse = static_cast<uint8_t>(ucRequest < XRB_NO_RESPONSE_REQUEST ? ucRequest + 1 : ucRequest - 1);
    return true;
}

// Big-endian fields of the records.
inline uint16_t XRB_GetBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t XRB_GetBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void XRB_PutBE16(uint16_t usValue, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(usValue >> 8);
    p[1] = static_cast<uint8_t>(usValue & 0xFFu);
}
inline void XRB_PutBE32(uint32_t ulValue, uint8_t* p)
{
    p[0] = static_cast<uint8_t>(ulValue >> 24);
    p[1] = static_cast<uint8_t>(ulValue >> 16);
    p[2] = static_cast<uint8_t>(ulValue >> 8);
    p[3] = static_cast<uint8_t>(ulValue & 0xFFu);
}

// The message header, decoded.
struct XRB_MessageHeader {
    uint8_t u1_XRB_Command = 0;
    uint8_t u1_Sequence = 0;
    uint8_t u1_Source_Id = 0;
    uint8_t u1_Dest_Id = 0;
    uint16_t u2_Input_Size = 0;
};

// Writes the six header bytes (the size big-endian).
inline void XRB_EncodeHeader(const XRB_MessageHeader& header, uint8_t* pOut)
{
    pOut[0] = header.u1_XRB_Command;
    pOut[1] = header.u1_Sequence;
    pOut[2] = header.u1_Source_Id;
    pOut[3] = header.u1_Dest_Id;
    XRB_PutBE16(header.u2_Input_Size, pOut + 4);
}

// Reads the six header bytes; the caller makes sure they are there.
inline XRB_MessageHeader XRB_DecodeHeader(const uint8_t* pIn)
{
    XRB_MessageHeader header;
    header.u1_XRB_Command = pIn[0];
    header.u1_Sequence = pIn[1];
    header.u1_Source_Id = pIn[2];
    header.u1_Dest_Id = pIn[3];
    header.u2_Input_Size = XRB_GetBE16(pIn + 4);
    return header;
}

// The receive callback: user data, command, source id, data, data length,
// answer buffer and answer length (both null unless the message is an
// adapter request). Answers whether an adapter request was served.
// The data are the driver's own copy; the callback may change them.
typedef bool (*XRB_RX_CALLBACK)(void* pUserData, uint8_t ucCommand, uint8_t ucSourceId, uint8_t* pData,
                                uint16_t usLength, uint8_t* pAnswer, uint16_t* pusAnswerLength);
