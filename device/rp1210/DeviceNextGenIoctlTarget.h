// What the server requests of the RP1210 device's ioctl know of the channel
// they serve, and the ioctl ids that only the servers take.
#pragma once

#include <cstdint>

#include "device/rp1210/DeviceNextGen.h"

struct CDeviceNextGen::SIOCTL_TARGET {
    uint32_t ulChannel;
    uint32_t ulProtocolID;
    uint8_t ucServerId;    // 0: the server is not open (the driver refuses the request)
    uint8_t ucServerType;  // the server type of the protocol's row
};

enum : uint32_t {
    IOCTL_KLINE_06 = 0x06,
    IOCTL_SW_CAN_HS = 0x8000,
    IOCTL_SW_CAN_NS = 0x8001,
    IOCTL_SET_POLL_RESPONSE = 0x8002,
    IOCTL_BECOME_MASTER = 0x8003,
    IOCTL_PROTECT_J1939_ADDR = 0x8009,
    IOCTL_BUS_STATISTICS_READ = 0x10000,
    IOCTL_BUS_STATISTICS_CLEAR = 0x10001,
    IOCTL_RELEASE_J1939_ADDR = 0x10008,
    IOCTL_VENDOR_10100 = 0x10100,
    IOCTL_LED_MESSAGE = 0x10201,
};

// The common SET_CONFIG parameters of the servers.
enum : uint32_t {
    PARAM_DATA_RATE = 0x01,
    PARAM_LOOPBACK = 0x03,
    PARAM_BIT_SAMPLE_POINT = 0x17,
    PARAM_SYNC_JUMP_WIDTH = 0x18,
    PARAM_DATA_PHASE_RATE = 0x805C,
    PARAM_805E = 0x805E,
};
