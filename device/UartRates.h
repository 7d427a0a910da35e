// The UART rates of the adapter's serial servers and their adapter codes,
// the same in both builds.
#pragma once

#include <cstdint>

// GetBaudRateCode for a rate not in the table.
constexpr uint32_t BAUD_RATE_CODE_NONE = 0xFF;

// The UART baud-rate table: 0 when the rate is one of its 22 rates, else
// ERR_INVALID_BAUDRATE.
uint32_t ValidateBaudRate(uint32_t ulBaudRate);
// The adapter code of the first entry with the rate, or BAUD_RATE_CODE_NONE.
uint32_t GetBaudRateCode(uint32_t ulBaudRate);
