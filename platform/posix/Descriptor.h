// The descriptor behind a SysHandle of this backend, and back.
#pragma once

#include "platform/SysHandle.h"

namespace plat {

inline int DescriptorOf(SysHandle hHandle)
{
    return static_cast<int>(hHandle);
}

}  // namespace plat
