/*
 * Sends one command to the adapter and gives each way of failing its own result code. Run works in
 * a fixed order of load, check, open, command and close, and returns at the first of the steps
 * before the command that fails.
 */
#include "config/core/VendorCommand.h"

#include "config/core/FamilyLibrary.h"

EVendorCommandResult CVendorCommand::Run(const std::string& strLibraryPath, uint32_t ulCommand)
{
    CFamilyLibrary library;
    if (!library.Load(strLibraryPath)) {
        return EVendorCommandResult::LibraryMissing;
    }
    if (!library.HasCommandFunctions()) {
        return EVendorCommandResult::FunctionMissing;
    }
    uint32_t ulDeviceId = 0;
    if (library.PassThruOpen(ulDeviceId) != 0) {
        return EVendorCommandResult::OpenFailed;
    }
    // The status is kept rather than returned at once, so that a refused command still reaches
    // PassThruClose.
    const int32_t lStatus = library.Command(ulCommand);
    library.PassThruClose(ulDeviceId);
    return lStatus == 0 ? EVendorCommandResult::Done : EVendorCommandResult::CommandFailed;
}

std::string CVendorCommand::NotFoundText()
{
    const std::string strName = "KVX ZV";
    return "Could not find " + strName + ". Please power cycle the " + strName +
           " and try again.\n\nPlease be sure:\n1) " + strName +
           " is connected to your PC and is powered.\n2) The drivers are installed properly.\n3) No other programs "
           "that use ports are open.\n4) Libraries are installed properly.\n";
}
