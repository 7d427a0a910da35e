// Conversion driver: dispatches ConvertLogFileFormat and converts one input
// file into one output file (conversions 1-5 and 10).
#pragma once

#include <cstdint>

#include "logshift/LogContext.h"
#include "logshift/Logshift.h"

class CConversionDriver {
public:
    // Conversions 6-9 go to the capture merge, the others to ConvertSingleFile.
    static int32_t Convert(CLogContext& ctx, int32_t lConversion, const char* pszInput, const char* pszOutput,
                           ProgressCallback pfnProgress, int32_t lUser);

    static int32_t ConvertSingleFile(CLogContext& ctx, int32_t lConversion, const char* pszInput, const char* pszOutput,
                                     ProgressCallback pfnProgress, int32_t lUser);
};
