// Export of the conversion entry point. The live-log exports (StartLog,
// LogRecord, StopLog) live with the live log.
#include "logshift/ConversionDriver.h"
#include "logshift/LogContext.h"
#include "logshift/Logshift.h"

KVX_EXPORT int32_t KVX_API ConvertLogFileFormat(int32_t lConversion, const char* pszInput, const char* pszOutput,
                                                ProgressCallback pfnProgress, int32_t lUser)
{
    return CConversionDriver::Convert(CLogContext::Conversion(), lConversion, pszInput, pszOutput, pfnProgress, lUser);
}
