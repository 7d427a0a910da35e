// The frames of the control channel to the local router:
//   [type][payload length, big-endian u16][payload][8-bit sum of all bytes before it]
// and the adapter models that a discovery asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint8_t {
    CONTROL_DISCOVERY = 0x00,     // XRB_Discovery
    CONTROL_DEVICE_OPEN = 0x01,   // XRB_Device_Open
    CONTROL_DEVICE_CLOSE = 0x03,  // XRB_Device_Close
    CONTROL_DISCOVERY_REPLY = 0x10,
    CONTROL_OPEN_REPLY = 0x11,
    CONTROL_CLOSE_REPLY = 0x13,
};

// What a buffer that starts at a frame's type byte holds (ParseReply).
enum class EControlParse {
    NeedMore,  // less than a whole frame; *pnFrame gets the bytes needed in all
    Skipped,   // a whole frame of a type that is no reply
    BadSum,    // a whole reply frame whose sum does not match
    Reply,     // a whole reply frame, decoded
};

// A reply frame's fields.
struct SCONTROL_REPLY {
    uint8_t ucType = 0;
    uint8_t ucStatus = 0;        // the payload's first byte; 0 when the payload is empty
    bool bCommandPort = false;   // an open reply with status 0 and a port behind it
    uint16_t usCommandPort = 0;  // big-endian after the status byte
    uint8_t ucCalculatedSum = 0;
    uint8_t ucReceivedSum = 0;
};

// One port of a discovery reply.
struct SCONTROL_PORT {
    uint8_t ucPortType = 0;
    std::string strPortName;
};

class CControlFrame {
public:
    static constexpr size_t kHeadSize = 3;  // type and length
    static constexpr size_t kOverhead = 4;  // head and sum
    static constexpr const char* kUsbVendorId = "1FC9";

    // The 8-bit sum of the bytes.
    static uint8_t Sum(const uint8_t* pBytes, size_t nSize);
    // A whole frame of the type around the payload.
    static std::vector<uint8_t> Build(uint8_t ucType, const uint8_t* pPayload, size_t nPayload);
    // The 14-byte discovery request for a model selector and port type.
    static std::vector<uint8_t> BuildDiscovery(int32_t lModelSelector, uint8_t ucPortType);
    // The open request: port type, the device path and its 0 byte.
    static std::vector<uint8_t> BuildOpen(const char* pszDevicePath, uint8_t ucPortType);
    // The four bytes 03 00 00 03.
    static std::vector<uint8_t> BuildClose();

    // The USB product id text of a model selector ("813A" for 1).
    static const char* ProductId(int32_t lModelSelector);
    // The display-name model of a selector ("KVX ZV" for 1).
    static const char* ModelName(int32_t lModelSelector);
    // "<model>-USB-<serial>" or "<model>-BT-<serial>".
    static std::string DisplayName(int32_t lModelSelector, uint32_t ulPortType, const char* pszSerial);

    // The frame at the start of the buffer: the router's replies (discovery,
    // open, close) are decoded, a frame of another type is skipped whole so
    // that the byte after it starts the next frame. Except for NeedMore,
    // *pnFrame gets the frame's size, at least kOverhead and at most nSize.
    static EControlParse ParseReply(const uint8_t* pData, size_t nSize, size_t* pnFrame, SCONTROL_REPLY* pReply);

    // The records of a whole discovery reply frame (type 0x10, status byte,
    // then per port the type byte and the 0-terminated name). A last name
    // without its 0 byte ends at the payload's end.
    static std::vector<SCONTROL_PORT> ParseDiscoveryPorts(const std::vector<uint8_t>& vecFrame);
};
