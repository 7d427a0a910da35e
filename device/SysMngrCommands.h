// The system manager's IO_Control sub-commands that the device sends.
#pragma once

#include <cstdint>

// Gives each system manager request a fixed one-byte code. The values have gaps, so every code is
// written out, and adding or moving an entry must leave the others' numbers alone.
enum : uint8_t {
    SYS_HW_VERSION = 2,
    SYS_BL_VERSION = 4,
    SYS_FW_VERSION = 5,
    SYS_SERIAL_NUMBER = 7,
    SYS_RESET = 13,
    SYS_ERROR_LOG_CLOCK = 14,
    SYS_HW_ERROR_LOG = 15,
    SYS_BRAND_ID = 17,
    SYS_DATA_STORAGE_WRITE = 19,
    SYS_DATA_STORAGE_READ = 20,
    SYS_TIMESTAMP = 21,
    SYS_CRP_STATUS = 22,
    SYS_ELM_MODE = 23,
    SYS_PING_BT = 24,
    SYS_BT_DISCOVERY = 25,
    SYS_SESSION_BT_DISCOVERY = 28,
    SYS_SELF_TEST = 29,
    SYS_SELF_TEST_DESC = 30,
    SYS_QFM = 31,
};
