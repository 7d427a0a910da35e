// Local-server activation: a class served by a program of its own, as a COM
// local server is. The program registered for the class id under
// "Software\Classes\CLSID\{...}\LocalServer32" is started when no process
// serves the class yet; clients reach the object's methods by dispatch id,
// and the server ends when its last client has gone.
//
// Two backends, chosen by the build: COM itself on Windows when the build
// option KVX_ROUTEHOST_COM is on (the system finds the program, for the
// machine; some systems do not read the per-user classes), and elsewhere our
// loopback stand-in, which looks for the program per user first, then for
// the machine, and carries the calls over a loopback connection (the records
// of the namespace "localserver" below).
//
// CLocalServerProxy is the client's side, CLocalServerHost the server's.
// This header holds what both sides share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Results of activation and calls, with the values of the matching HRESULTs.
constexpr int32_t kLsOk = 0;                                                  // S_OK
constexpr int32_t kLsFail = static_cast<int32_t>(0x80004005u);                // E_FAIL
constexpr int32_t kLsNoInterface = static_cast<int32_t>(0x80004002u);         // E_NOINTERFACE
constexpr int32_t kLsClassNotRegistered = static_cast<int32_t>(0x80040154u);  // REGDB_E_CLASSNOTREG
constexpr int32_t kLsServerExecFailure = static_cast<int32_t>(0x80080005u);   // CO_E_SERVER_EXEC_FAILURE
constexpr int32_t kLsDisconnected = static_cast<int32_t>(0x80010108u);        // RPC_E_DISCONNECTED
constexpr int32_t kLsTimeout = static_cast<int32_t>(0x800705B4u);             // ERROR_TIMEOUT
constexpr int32_t kLsMemberNotFound = static_cast<int32_t>(0x80020003u);      // DISP_E_MEMBERNOTFOUND

// The command-line switch with which the activation starts a server program.
constexpr const char* kLocalServerEmbeddingSwitch = "-Embedding";

// "Software\Classes\CLSID\<clsid>": the class key below either registry root.
std::string LocalServerClassKey(const std::string& strClsid);

// The program registered for the class: the default value of its
// LocalServer32 key, per user first, then for the machine, without the
// quotes around it. False when the class has no local server.
bool FindLocalServerProgram(const std::string& strClsid, std::string& strProgram);

// Two texts are the same but for the case of ASCII letters (class and
// interface ids, command-line switches).
bool SameTextNoCase(const std::string& strA, const std::string& strB);
// The upper-case form of a GUID text, which names the files and locks of a class.
std::string UpperGuidText(const std::string& strGuid);

// What the type library of a program (its resource TYPELIB 1) says of one
// dual interface: the library's id and version, and the interface's methods
// by dispatch id, in the order of its vtable.
struct STypeLibraryInterface {
    std::string strLibid;  // upper case, with braces
    uint16_t usMajor = 0;
    uint16_t usMinor = 0;
    bool bDual = false;
    struct SMethod {
        uint32_t ulDispId;
        std::string strName;
        std::string strHelp;
    };
    std::vector<SMethod> vMethods;  // its own, without those of IDispatch
};
// False when the file holds no type library, or the library no such
// interface (and always on systems without type libraries).
bool ReadTypeLibraryInterface(const std::string& strFile, const std::string& strIid, STypeLibraryInterface& info);

namespace localserver {

// The connection's records, little-endian:
//   hello   (client): "KVXLS1\0\0", class id (38 bytes), interface id (38 bytes)
//   welcome (server): int32 result, uint32 server process id
//   call    (client): uint32 dispatch id
//   answer  (server): int32 result
constexpr size_t kGuidTextSize = 38;
constexpr size_t kHelloSize = 8 + 2 * kGuidTextSize;
constexpr size_t kWelcomeSize = 8;
constexpr size_t kCallSize = 4;
constexpr size_t kAnswerSize = 4;

void PutU32(uint8_t* pOut, uint32_t ulValue);
uint32_t GetU32(const uint8_t* pIn);
// False when an id is not 38 characters long.
bool EncodeHello(const std::string& strClsid, const std::string& strIid, uint8_t (&aucOut)[kHelloSize]);
// False when the record does not start with the marker.
bool DecodeHello(const uint8_t (&aucIn)[kHelloSize], std::string& strClsid, std::string& strIid);

}  // namespace localserver
}  // namespace plat
