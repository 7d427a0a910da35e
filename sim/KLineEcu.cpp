/*
 * Simulates a controller on the K-line that answers only on lines where an initialisation woke it.
 * Incoming bytes go through Parse, which checks and splits them, then Respond, which picks the
 * answer data, and Build, which wraps that data in a header of the request's form. OnMessage and
 * OnFastInit both use this path. The three helpers hold no state; only the set of awake lines is
 * shared, and it is read and changed under m_mutex.
 */
#include "sim/KLineEcu.h"

namespace kvxsim {

namespace {

constexpr uint8_t kStartCommunication = 0x81;
constexpr uint8_t kStopCommunication = 0x82;
constexpr uint8_t kTesterPresent = 0x3E;
constexpr uint8_t kStartDiagnosticSession = 0x10;
constexpr uint8_t kReadDataByLocalId = 0x21;
constexpr uint8_t kObdCurrentData = 0x01;
constexpr uint8_t kNegative = 0x7F;
constexpr uint8_t kServiceNotSupported = 0x11;
constexpr uint8_t kPositive = 0x40;

// Format byte: bits 7 and 6 the address mode, bits 5 to 0 the length (0: a
// length byte follows the addresses).
constexpr uint8_t kModeMask = 0xC0;
constexpr uint8_t kModeNone = 0x00;
constexpr uint8_t kModeIso9141 = 0x40;
constexpr uint8_t kModePhysical = 0x80;
constexpr uint8_t kLengthMask = 0x3F;

// The ISO 9141-2 headers of a request and its answer.
constexpr uint8_t kIso9141Target = 0x6A;
constexpr uint8_t kIso9141AnswerHead = 0x48;
constexpr uint8_t kIso9141AnswerTarget = 0x6B;

// Adds modulo 256, the checksum used both to check requests and to close answers.
uint8_t Sum(const std::vector<uint8_t>& v)
{
    uint8_t ucSum = 0;
    for (uint8_t uc : v) {
        ucSum = static_cast<uint8_t>(ucSum + uc);
    }
    return ucSum;
}

}  // namespace

const std::vector<uint8_t> CKLineEcu::kLocalData = {0x12, 0x34, 0x56, 0x78};

bool CKLineEcu::Parse(const std::vector<uint8_t>& vWire, SRequest& request)
{
    // The size test must come first, because the range up to end() - 1 and back() need bytes to
    // work on. Three is the shortest message: format, one data byte, checksum.
    if (vWire.size() < 3 || Sum(std::vector<uint8_t>(vWire.begin(), vWire.end() - 1)) != vWire.back()) {
        return false;
    }
    const size_t nEnd = vWire.size() - 1;  // the checksum
    const uint8_t ucFormat = vWire[0];
    const uint8_t ucMode = ucFormat & kModeMask;
    // Clears what an earlier use left behind, so a header without addresses yields target and
    // source 0.
    request = SRequest();
    size_t nAt = 1;
    if (ucMode == kModeIso9141) {
        // At least one data byte must stand between the three header bytes and the checksum. The
        // low bits of the format byte are not read as a length in this form; the data simply runs
        // up to the checksum.
        if (nEnd < 4) {
            return false;
        }
        request.bIso9141Header = true;
        request.ucTarget = vWire[1];
        request.ucSource = vWire[2];
        request.vData.assign(vWire.begin() + 3, vWire.begin() + static_cast<std::ptrdiff_t>(nEnd));
        return true;
    }
    request.bNoAddresses = ucMode == kModeNone;
    if (!request.bNoAddresses) {
        if (nEnd < 3) {
            return false;
        }
        request.ucTarget = vWire[1];
        request.ucSource = vWire[2];
        nAt = 3;
    }
    size_t nLength = ucFormat & kLengthMask;
    // A length byte is needed here, and it has to lie before the checksum. Reading it moves nAt on
    // to the first data byte.
    if (nLength == 0) {
        if (nAt >= nEnd) {
            return false;
        }
        nLength = vWire[nAt++];
    }
    // The stated length must fill the message exactly, so missing and surplus bytes are both
    // refused. For 81 10 F1 81 03, nAt is 3, the length 1 and nEnd 4, which fits, and the first
    // four bytes sum to 0x103, so 03 is right.
    if (nLength == 0 || nAt + nLength != nEnd) {
        return false;
    }
    request.vData.assign(vWire.begin() + static_cast<std::ptrdiff_t>(nAt),
                         vWire.begin() + static_cast<std::ptrdiff_t>(nEnd));
    return true;
}

std::vector<uint8_t> CKLineEcu::Build(const SRequest& request, const std::vector<uint8_t>& vData)
{
    std::vector<uint8_t> vWire;
    if (request.bIso9141Header) {
        vWire = {kIso9141AnswerHead, kIso9141AnswerTarget, kOwnAddress};
    } else {
        // Six bits hold lengths up to 63. From 64 on the format byte carries 0 and a separate
        // length byte follows the addresses, mirroring what Parse reads. Answers from Respond have
        // at most six bytes and so take the short form.
        const bool bLong = vData.size() > kLengthMask;
        const uint8_t ucMode = request.bNoAddresses ? kModeNone : kModePhysical;
        vWire.push_back(static_cast<uint8_t>(ucMode | (bLong ? 0 : vData.size())));
        if (!request.bNoAddresses) {
            // The requester's source becomes the target of the answer.
            vWire.push_back(request.ucSource);
            vWire.push_back(kOwnAddress);
        }
        if (bLong) {
            vWire.push_back(static_cast<uint8_t>(vData.size()));
        }
    }
    vWire.insert(vWire.end(), vData.begin(), vData.end());
    // The sum is taken before the byte is appended, so it covers header and data but not itself.
    // For 83 F1 10 C1 EF 8F it is C3.
    vWire.push_back(Sum(vWire));
    return vWire;
}

std::vector<uint8_t> CKLineEcu::Respond(const std::vector<uint8_t>& vData)
{
    // An empty vector makes at() throw std::out_of_range; OnMessage and OnFastInit rule that out
    // before calling.
    const uint8_t ucService = vData.at(0);
    const uint8_t ucAnswer = static_cast<uint8_t>(ucService + kPositive);
    switch (ucService) {
    case kStartCommunication:
        return {ucAnswer, kKeyByte1, kKeyByte2};
    case kStopCommunication:
    case kTesterPresent:
        return {ucAnswer};
    case kStartDiagnosticSession:
        // A known service with the wrong number of parameters leaves the switch and gets the same
        // negative answer as an unknown one.
        if (vData.size() == 2) {
            return {ucAnswer, vData[1]};
        }
        break;
    case kReadDataByLocalId:
        if (vData.size() == 2) {
            std::vector<uint8_t> vAnswer{ucAnswer, vData[1]};
            vAnswer.insert(vAnswer.end(), kLocalData.begin(), kLocalData.end());
            return vAnswer;
        }
        break;
    case kObdCurrentData:
        if (vData.size() == 2 && vData[1] == 0x00) {
            return {ucAnswer, 0x00, 0xBE, 0x3E, 0xB8, 0x11};
        }
        if (vData.size() == 2 && vData[1] == 0x0C) {
            return {ucAnswer, 0x0C, 0x1A, 0xF8};
        }
        break;
    default:
        break;
    }
    return {kNegative, ucService, kServiceNotSupported};
}

std::vector<SSerialMessage> CKLineEcu::OnMessage(const SSerialMessage& message)
{
    SRequest request;
    if (!Parse(message.vBytes, request) || request.vData.empty()) {
        return {};
    }
    const bool bForUs = request.bIso9141Header ? request.ucTarget == kIso9141Target
                                               : (request.bNoAddresses || request.ucTarget == kOwnAddress ||
                                                  request.ucTarget == kFunctionalAddress);
    if (!bForUs) {
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const LineKey key = KeyOf(message.line);
        if (m_setAwake.count(key) == 0) {
            return {};  // asleep: only an initialisation wakes it
        }
        // The wake-up test and this erase share one lock, so no other thread can change the line's
        // state in between. The stop request itself is still answered below; the next request
        // finds the line asleep.
        if (request.vData[0] == kStopCommunication) {
            m_setAwake.erase(key);
        }
    }
    SSerialMessage answer;
    answer.vBytes = Build(request, Respond(request.vData));
    answer.ulDelayMs = kP2Ms;
    answer.eIndication = m_bStartIndications ? ESerialIndication::StartOfMessage : ESerialIndication::None;
    return {answer};
}

SSerialMessage CKLineEcu::FirstByte(const SSerialLine& line)
{
    SSerialMessage first;
    first.line = line;
    first.eIndication = ESerialIndication::StartOfMessage;
    first.bIndicationOnly = true;
    return first;
}

bool CKLineEcu::OnFiveBaudInit(const SSerialLine& line, uint8_t ucAddress, SFiveBaudAnswer& answer)
{
    // Another address leaves the line's state as it was, so a node already awake stays awake.
    if (ucAddress != kFunctionalAddress && ucAddress != kOwnAddress) {
        return false;
    }
    const bool bObd = ucAddress == kFunctionalAddress;
    answer.ucSync = 0x55;
    answer.ucKeyByte1 = bObd ? kObdKeyByte : kKeyByte1;
    answer.ucKeyByte2 = bObd ? kObdKeyByte : kKeyByte2;
    // 0x33 gives 0xCC and 0x10 gives 0xEF. The line counts as awake from this call on, without
    // waiting for a confirmation.
    answer.ucInvertedAddress = static_cast<uint8_t>(~ucAddress);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setAwake.insert(KeyOf(line));
    return true;
}

bool CKLineEcu::OnFastInit(const SSerialLine& line, const std::vector<uint8_t>& vRequest, std::vector<uint8_t>& vAnswer)
{
    SRequest request;
    // Parse has to succeed before the other tests mean anything. The data must be the service byte
    // alone, and a request without addresses fails because its target stays 0.
    if (!Parse(vRequest, request) || request.vData != std::vector<uint8_t>{kStartCommunication} ||
        (request.ucTarget != kOwnAddress && request.ucTarget != kFunctionalAddress)) {
        return false;
    }
    vAnswer = Build(request, Respond(request.vData));
    std::lock_guard<std::mutex> lock(m_mutex);
    m_setAwake.insert(KeyOf(line));
    return true;
}

}  // namespace kvxsim
