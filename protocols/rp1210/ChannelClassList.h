// The channel classes of the RP1210 library: the class table from which
// g_ProtocolManager creates the channel objects of the RP1210 clients.
#pragma once

#include "common/ChannelClassTable.h"

const CChannelClassTable& ChannelClassList();
