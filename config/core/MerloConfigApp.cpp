/*
 * Turns the command line into one mode and runs it: removing or creating registry entries,
 * switching between an adapter and the Corvid tool, or showing the main dialog. InitInstance keeps
 * the arguments, asks ParseMode for the mode and calls the matching method. The registry work is
 * left to CDeviceEntries and CLegacyEntries, and the questions and failure messages go through the
 * shared IMessageBox. The two switches check their files before they change anything, and a
 * cancelled question ends them at once.
 */
#include "config/core/MerloConfigApp.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "config/core/ConfigPaths.h"
#include "config/core/DeviceEntries.h"
#include "config/core/LegacyEntries.h"
#include "config/core/MessageBox.h"
#include "platform/Shell.h"

namespace {

// Shared by the whole process and not tied to one application object; it must be set before
// InitInstance for the dialog to appear.
MainDialogHook g_pMainDialogHook = nullptr;

bool SameWord(const std::string& a, const char* pszB)
{
    const std::string b = pszB;
    // Equal lengths are required first, which also keeps the index into b within range.
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t n = 0; n < a.size(); ++n) {
        // The casts are needed because std::tolower is undefined for negative char values other
        // than EOF.
        if (std::tolower(static_cast<unsigned char>(a[n])) != std::tolower(static_cast<unsigned char>(b[n]))) {
            return false;
        }
    }
    return true;
}

// The texts of the two adapters that stand in for the earlier serial tool.
struct SSwitchTexts {
    const char* pszAdapter;  // "KVX ZV", "Ternova"
    const char* pszSetupCaption;
    const char* pszSourceLibrary;
};

// The source libraries are looked up in the system folder by UseAdapter; UseCorvidTool takes only
// the texts from here.
const SSwitchTexts kKvxTexts = {"KVX ZV", "KVX ZV Setup", CConfigPaths::kLegacyLibrary};
const SSwitchTexts kTernovaTexts = {"Ternova", "Ternova Setup", CConfigPaths::kTernovaLibrary};

const char* const kCorvidCaption = "Corvid Setup";

}  // namespace

CMerloConfigApp::CMerloConfigApp(IMessageBox& msgBox, std::string strProgramFolder)
    : m_msgBox(msgBox), m_strProgramFolder(std::move(strProgramFolder))
{
}

void CMerloConfigApp::SetMainDialogHook(MainDialogHook pHook)
{
    g_pMainDialogHook = pHook;
}

EConfigMode CMerloConfigApp::ParseMode(const std::vector<std::string>& vArgs)
{
    // The first argument that is not a flag decides alone. For "/x DELETE" the flag is skipped and
    // the mode is Delete, while "other delete" gives MainDialog because "other" is no mode word.
    for (const std::string& strArg : vArgs) {
        if (!strArg.empty() && (strArg[0] == '/' || strArg[0] == '-')) {
            continue;
        }
        static const std::pair<const char*, EConfigMode> kModes[] = {
            {"delete", EConfigMode::Delete},
            {"create", EConfigMode::Create},
            {"UseKVXZV", EConfigMode::UseKVXZV},
            {"UseTernova", EConfigMode::UseTernova},
            {"UseKVXZVCorvid", EConfigMode::UseKVXZVCorvid},
            {"UseTernovaCorvid", EConfigMode::UseTernovaCorvid},
        };
        for (const auto& mode : kModes) {
            if (SameWord(strArg, mode.first)) {
                return mode.second;
            }
        }
        return EConfigMode::MainDialog;
    }
    return EConfigMode::MainDialog;
}

bool CMerloConfigApp::InitInstance(const std::vector<std::string>& vArgs)
{
    // Stored before any mode runs, so that the main dialog can read the arguments through Args().
    m_vArgs = vArgs;
    const EConfigMode eMode = ParseMode(vArgs);
    switch (eMode) {
    case EConfigMode::Delete:
        Delete();
        break;
    case EConfigMode::Create:
        // The process's second argument, whatever the place of the mode word.
        Create(vArgs.size() >= 2 ? vArgs[1] : std::string());
        break;
    case EConfigMode::UseKVXZV:
    case EConfigMode::UseTernova:
        UseAdapter(eMode);
        break;
    case EConfigMode::UseKVXZVCorvid:
    case EConfigMode::UseTernovaCorvid:
        UseCorvidTool(eMode);
        break;
    case EConfigMode::MainDialog:
        if (g_pMainDialogHook != nullptr) {
            g_pMainDialogHook(*this);
        } else {
            // Without an installed hook, a line on stderr takes the place of the dialog.
            std::fprintf(stderr, "main dialog\n");
        }
        break;
    }
    return false;
}

// Clears the "KVX ZV" entry under both vendor names, since registration can find either in place.
// A "CorvidQ" entry is not touched here.
void CMerloConfigApp::Delete()
{
    CDeviceEntries(m_msgBox).RemoveDeviceEntries();
    CLegacyEntries legacy(m_msgBox);
    legacy.RemoveLegacyDevice(CLegacyEntries::kZelVendor, CLegacyEntries::kDeviceName);
    legacy.RemoveLegacyDevice(CLegacyEntries::kLegacyVendor, CLegacyEntries::kDeviceName);
}

int CMerloConfigApp::Create(const std::string& strDeviceName)
{
    CLegacyEntries(m_msgBox).RegisterLegacyDevice(strDeviceName);
    // Only this result is returned; the outcome of the legacy registration is dropped.
    return CDeviceEntries(m_msgBox).CreateDeviceEntries();
}

void CMerloConfigApp::UseAdapter(EConfigMode eMode)
{
    // Every mode other than UseTernova gets the "KVX ZV" texts, so callers should pass only the
    // two adapter modes.
    const SSwitchTexts& texts = eMode == EConfigMode::UseTernova ? kTernovaTexts : kKvxTexts;
    const std::string strAdapter = texts.pszAdapter;
    if (m_msgBox.Show("This will enable the use of " + strAdapter + " instead of the original Corvid tool",
                      texts.pszSetupCaption, EMsgButtons::OkCancel, EMsgIcon::None, nullptr) != EMsgAnswer::Ok) {
        return;
    }
    const std::string strSource = CConfigPaths::InSystemFolder(texts.pszSourceLibrary);
    // Checked before the registry is changed, so a missing adapter library leaves the existing
    // entries alone.
    if (!plat::FileExists(strSource)) {
        m_msgBox.Show(strAdapter + " DLL missing\nInstall " + strAdapter + " again", texts.pszSetupCaption,
                      EMsgButtons::Ok, EMsgIcon::None, nullptr);
        return;
    }
    // The empty name makes registration look for the "KVX ZV" device and turn it into the
    // "CorvidQ" entry.
    CLegacyEntries(m_msgBox).RegisterLegacyCorvid(std::string());
    // The adapter's library is copied under the Corvid library's name, so programs that load that
    // name get the adapter instead.
    if (!plat::CopyFileTo(strSource, CConfigPaths::InSystemFolder(CConfigPaths::kCorvidLibrary), false)) {
        m_msgBox.Show("Could not copy " + strSource + " into the system folder", texts.pszSetupCaption, EMsgButtons::Ok,
                      EMsgIcon::Error, nullptr);
    }
}

// Reverses the library copy of UseAdapter by putting the Corvid library back under its own name.
// The registry is not changed here.
void CMerloConfigApp::UseCorvidTool(EConfigMode eMode)
{
    const SSwitchTexts& texts = eMode == EConfigMode::UseTernovaCorvid ? kTernovaTexts : kKvxTexts;
    const std::string strAdapter = texts.pszAdapter;
    if (m_msgBox.Show("This will enable the use of the original Corvid tool instead of " + strAdapter,
                      texts.pszSetupCaption, EMsgButtons::OkCancel, EMsgIcon::None, nullptr) != EMsgAnswer::Ok) {
        return;
    }
    if (!plat::FileExists(kCorvidConfigProgram)) {
        m_msgBox.Show("Corvid tool not previously installed\nInstall it if you wish to use it", kCorvidCaption,
                      EMsgButtons::Ok, EMsgIcon::None, nullptr);
        return;
    }
    // The Corvid tool's library is taken from our own installation folder,
    // never from the current directory.
    const std::string strSource = m_strProgramFolder + "\\" + CConfigPaths::kCorvidLibrary;
    // An empty program folder must be refused separately, because the path would then begin with a
    // backslash and point at the root of the current drive.
    if (m_strProgramFolder.empty() || !plat::FileExists(strSource)) {
        m_msgBox.Show("Corvid DLL missing\nInstall " + strAdapter + " again", kCorvidCaption, EMsgButtons::Ok,
                      EMsgIcon::None, nullptr);
        return;
    }
    // The instructions must come before the start, since they describe the window that the Corvid
    // program is about to open.
    if (m_msgBox.Show("On the next screen:\n  + Select 'USB' for the Corvid interface\n  + Select 'AutoDetect'\n"
                      "After you see 'Successfully detected Corvid.', select 'OK'",
                      kCorvidCaption, EMsgButtons::OkCancel, EMsgIcon::None, nullptr) != EMsgAnswer::Ok) {
        return;
    }
    // From Windows major version 6 on, "runas" asks for elevation through User Account Control;
    // older systems use the plain "open" verb.
    const char* const pszVerb = plat::GetOsMajorVersion() >= 6 ? "runas" : "open";
    if (!plat::ShellStart(pszVerb, kCorvidConfigProgram)) {
        m_msgBox.Show("Corvid tool executuioned\nInstall Corvid again", texts.pszSetupCaption, EMsgButtons::Ok,
                      EMsgIcon::None, nullptr);
        return;
    }
    // Copied only once the program has started, so a failed start leaves the library in the system
    // folder as it was.
    if (!plat::CopyFileTo(strSource, CConfigPaths::InSystemFolder(CConfigPaths::kCorvidLibrary), false)) {
        m_msgBox.Show("Could not copy " + strSource + " into the system folder", texts.pszSetupCaption, EMsgButtons::Ok,
                      EMsgIcon::Error, nullptr);
    }
}
