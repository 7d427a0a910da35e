// The services of the system that the local-server activation needs beside
// the sockets: the record by which a running server tells where it serves a
// class, and the start of a server program that outlives its starter.
// (Used by LocalServerProxy and LocalServerHost.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {
namespace localserver {

// Where a running server of the class serves it (the class table): the
// loopback port (0 for a server that COM reaches) and the server's process id.
struct SServerRecord {
    uint16_t usPort = 0;
    uint32_t ulProcessId = 0;
};

// Publishes the record of this process for the class (replacing any other).
bool WriteServerRecord(const std::string& strClsid, const SServerRecord& record);
// False when no server published one.
bool ReadServerRecord(const std::string& strClsid, SServerRecord& record);
// Removes the record when it is this process's own.
void RemoveServerRecord(const std::string& strClsid);

// Removes the class records and the named mutexes of the current namespace
// (tests call it once every server of theirs has ended).
void RemoveNamespaceFiles();

// Starts a program in the background, detached from this process: it gets
// a session of its own, no terminal input or output and none of this
// process's open files, and it is not this process's child, so it outlives
// it and need not be collected. False when the program could not be started.
bool StartDetachedProgram(const std::vector<std::string>& vArgs);

}  // namespace localserver
}  // namespace plat
