// The application object of Bridgecfg: parses the command line, runs one
// mode and ends. Without a mode word it runs the main dialog through the
// hook that the window layer installs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class IMessageBox;
class CMerloConfigApp;

// Runs the main dialog modally; installed by the window layer.
using MainDialogHook = void (*)(CMerloConfigApp& app);

enum class EConfigMode { MainDialog, Delete, Create, UseKVXZV, UseTernova, UseKVXZVCorvid, UseTernovaCorvid };

class CMerloConfigApp {
public:
    static constexpr const char* kCorvidConfigProgram = "C:\\CorvidQ2534\\CorvidQConfig.exe";

    // strProgramFolder: the utility's own installation folder, the only
    // place from which the compatibility switches copy a library.
    CMerloConfigApp(IMessageBox& msgBox, std::string strProgramFolder);

    // Parses the arguments (argv without the program name), runs the mode
    // and answers false, as the program ends after it in every case.
    bool InitInstance(const std::vector<std::string>& vArgs);

    // The mode word: the first argument that is not a flag ("/" or "-"),
    // compared without regard to case.
    static EConfigMode ParseMode(const std::vector<std::string>& vArgs);

    static void SetMainDialogHook(MainDialogHook pHook);

    IMessageBox& MessageBox() { return m_msgBox; }
    // The arguments InitInstance was given.
    const std::vector<std::string>& Args() const { return m_vArgs; }
    // The device id that the main dialog's firmware query passes to PassThruOpen.
    uint32_t& DeviceId() { return m_ulDeviceId; }

    void Delete();
    int Create(const std::string& strDeviceName);
    void UseAdapter(EConfigMode eMode);     // UseKVXZV, UseTernova
    void UseCorvidTool(EConfigMode eMode);  // UseKVXZVCorvid, UseTernovaCorvid

private:
    IMessageBox& m_msgBox;
    std::string m_strProgramFolder;
    std::vector<std::string> m_vArgs;
    uint32_t m_ulDeviceId = 0;
};
