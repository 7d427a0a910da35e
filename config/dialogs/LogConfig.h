// The logging dialog (134): edits the Logging mask (bit 0 error, bit 1 trace,
// bit 2 data, bit 3 firmware error, bit 31 append) and shows its captions in
// the utility's language.
#pragma once

#include <cstdint>

#include "config/dialogs/DialogLogic.h"

constexpr uint32_t kLogMaskError = 0x1;
constexpr uint32_t kLogMaskTrace = 0x2;
constexpr uint32_t kLogMaskData = 0x4;
constexpr uint32_t kLogMaskFirmwareError = 0x8;
constexpr uint32_t kLogMaskAppend = 0x80000000;
// What "Turn Logging ON" sets: every type, overwriting.
constexpr uint32_t kLogMaskAllOn = kLogMaskError | kLogMaskTrace | kLogMaskData | kLogMaskFirmwareError;

class CLogConfig : public CDialogLogic {
public:
    CLogConfig() : CDialogLogic(kDlgLogConfig) {}

    // In and out: OK rebuilds it from the controls, Cancel leaves it.
    void SetMask(uint32_t ulMask) { m_ulMask = ulMask; }
    uint32_t Mask() const { return m_ulMask; }
    void SetLanguage(uint32_t ulLanguage) { m_ulLanguage = ulLanguage; }

    void vOnInitDialog() override;
    void vOnCommand(int iId) override;

protected:
    void vOnOK() override;

private:
    uint32_t m_ulMask = 0;
    uint32_t m_ulLanguage = 1;
};
