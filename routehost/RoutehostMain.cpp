// Routehost: the local server that keeps the adapter's router library loaded
// while any interface library needs it.
#include <string>
#include <vector>

#include "routehost/RoutehostModule.h"

int main(int argc, char** argv)
{
    std::vector<std::string> vArgs;
    for (int i = 1; i < argc; ++i) {
        vArgs.emplace_back(argv[i]);
    }
    CRoutehostModule module;
    return module.Run(vArgs);
}
