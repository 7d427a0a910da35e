// The channel classes of the library: the class table from which
// g_ProtocolManager creates the channel objects of PassThruConnect and
// PassThruLogicalConnect.
#pragma once

#include "common/ChannelClassTable.h"

const CChannelClassTable& ChannelClassList();
