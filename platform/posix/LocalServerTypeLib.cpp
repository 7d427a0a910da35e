// Type libraries (POSIX): programs here carry none.
#include "platform/LocalServer.h"

namespace plat {

bool ReadTypeLibraryInterface(const std::string& /*strFile*/, const std::string& /*strIid*/,
                              STypeLibraryInterface& /*info*/)
{
    return false;
}

}  // namespace plat
