// The command texts of the Windows backend of the network-interface service.
// Each command is the text before the name, the interface's name, and the
// text after it; the command succeeded when its whole output equals one of
// the success outputs. The Windows backend must pass the name as one
// argument of its own (never inside a command line built by hand), so that
// a name with quotes or blanks cannot add arguments.
#pragma once

namespace plat {

enum class ENetCommand {
    Ipv4Static,       // after: " static " address, blank, mask, blank, gateway
    Ipv4Dhcp,         // after: " dhcp"
    Ipv6Static,       // after: a blank and the address
    Ipv6Delete,       // after: a blank and the address
    RouterDiscovery,  // after: " routerdiscovery=" and the value
    Disable,
    Enable,
};

struct SNET_COMMAND_TEXT {
    ENetCommand eCommand;
    const char* pszBefore;
    const char* pszAfter;
    const char* pszSuccess;      // the output of success
    const char* pszAlsoSuccess;  // a second output that means success, or null
};

inline constexpr SNET_COMMAND_TEXT kNetCommandTexts[] = {
    {ENetCommand::Ipv4Static, "netsh interface ipv4 set address ", " static ", "\r\n", nullptr},
    {ENetCommand::Ipv4Dhcp, "netsh interface ipv4 set address ", " dhcp", "\r\n",
     "DHCP is already enabled on this interface."},
    {ENetCommand::Ipv6Static, "netsh interface ipv6 set address ", " ", "\r\n", nullptr},
    {ENetCommand::Ipv6Delete, "netsh interface ipv6 del address ", " ", "\r\n", nullptr},
    {ENetCommand::RouterDiscovery, "netsh interface ipv6 set interface ", " routerdiscovery=", "Ok.\r\n\r\n", nullptr},
    {ENetCommand::Disable, "netsh interface set interface ", " disable ", "\r\n", nullptr},
    {ENetCommand::Enable, "netsh interface set interface ", " enable ", "\r\n", nullptr},
};

// Commands longer than this are not run.
constexpr unsigned kNetCommandMaxChars = 199;

}  // namespace plat
