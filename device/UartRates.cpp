/*
 * Checks a UART rate against one fixed table and translates it to the adapter's code. Both
 * functions scan the table from the top for an exact match and keep no state, so 9601 is refused
 * rather than rounded to 9600.
 */
#include "device/UartRates.h"

#include "common/J2534Defs.h"

namespace {

struct SBaudRateEntry {
    uint32_t ulBaudRate;
    uint32_t ulCode;
};

// The UART rates of the adapter with their codes. Not sorted: 57600 and
// 115200 were added after 125000; 10400 and 10416 share code 7.
const SBaudRateEntry kBaudRateTable[] = {
    {4800, 0},   {7812, 1},   {8192, 2},   {9600, 3},    {9615, 4},   {9800, 5},    {10000, 6},  {10400, 7},
    {10416, 7},  {10870, 8},  {11905, 9},  {12500, 10},  {13158, 11}, {13889, 12},  {14706, 13}, {15625, 14},
    {19200, 15}, {38400, 16}, {62500, 17}, {125000, 18}, {57600, 19}, {115200, 20},
};
static_assert(sizeof(kBaudRateTable) / sizeof(kBaudRateTable[0]) == 22, "22 rates");

}  // namespace

uint32_t ValidateBaudRate(uint32_t ulBaudRate)
{
    for (const SBaudRateEntry& entry : kBaudRateTable) {
        if (entry.ulBaudRate == ulBaudRate)
            return STATUS_NOERROR;
    }
    return ERR_INVALID_BAUDRATE;
}

uint32_t GetBaudRateCode(uint32_t ulBaudRate)
{
    for (const SBaudRateEntry& entry : kBaudRateTable) {
        if (entry.ulBaudRate == ulBaudRate)
            return entry.ulCode;
    }
    // 0xFF cannot be mistaken for a real code, since the table's codes run from 0 to 20.
    return BAUD_RATE_CODE_NONE;
}
