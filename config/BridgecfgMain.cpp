// Bridgecfg: the configuration utility's program.
#include <string>
#include <vector>

#include "config/core/ConsoleMessageBox.h"
#include "config/core/MerloConfigApp.h"
#include "platform/Shell.h"

int main(int argc, char** argv)
{
    CConsoleMessageBox msgBox;
    CMerloConfigApp app(msgBox, plat::GetProgramFolder());
    std::vector<std::string> vArgs;
    for (int i = 1; i < argc; ++i) {
        vArgs.emplace_back(argv[i]);
    }
    app.InitInstance(vArgs);
    // The modes set no exit code of their own.
    return 0;
}
