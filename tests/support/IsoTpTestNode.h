// A small vehicle node of the tests that speaks ISO 15765-2 on the
// simulated bus, written apart from the simulator's transport: on each of
// its address pairs it reassembles the tester's requests (answering first
// frames with flow control, optionally after WAIT frames) and answers each
// request with the same bytes, the first one + 0x40, segmented by the
// tester's flow control. It keeps the requests it reassembled.
//
// Frames are padded to 8 bytes with kPadByte. The node sends every
// consecutive frame of a block at once: it keeps block sizes, not
// separation times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/AdapterSim.h"

namespace isotptest {

class CIsoTpTestNode {
public:
    static constexpr uint8_t kPadByte = 0xCC;

    struct SPair {
        uint32_t ulRequestId = 0;  // the tester sends on it
        uint32_t ulAnswerId = 0;   // the node sends on it
        bool bExt = false;         // an extended address byte before each PCI
        uint8_t ucRequestExt = 0;  // that byte in the tester's frames
        uint8_t ucAnswerExt = 0;   // that byte in the node's frames
    };
    struct SFlow {
        uint8_t ucBs = 0;         // of the node's flow control
        uint8_t ucStMin = 0;      // of the node's flow control
        uint8_t ucCountedBs = 0;  // the block it waits for, when not ucBs (the tester overrides it)
        unsigned uWaits = 0;      // WAIT frames before the first continue of each request
        bool bAnswer = true;      // answer the requests
    };

    CIsoTpTestNode(std::vector<SPair> vecPairs, SFlow flow) : m_pState(std::make_shared<SState>())
    {
        m_pState->vecPairs = std::move(vecPairs);
        m_pState->flow = flow;
    }

    // The node for CAdapterSim::SetCanNode; it shares its state with this object.
    kvxsim::CAdapterSim::FnCanNode Node() const
    {
        std::shared_ptr<SState> pState = m_pState;
        return [pState](const kvxsim::SCanFrame& frame) { return pState->OnFrame(frame); };
    }

    // The requests reassembled on one pair, in order.
    std::vector<std::vector<uint8_t>> Requests(size_t nPair) const
    {
        std::lock_guard<std::mutex> lock(m_pState->mutex);
        return m_pState->mapRequests[nPair];
    }

private:
    using Bytes = std::vector<uint8_t>;

    struct SLink {
        // Reception.
        Bytes vecRx;
        size_t nRxLength = 0;
        size_t nRxInBlock = 0;
        // Transmission of the answer.
        Bytes vecTx;
        size_t nTxOffset = 0;
        uint8_t ucTxSequence = 0;
    };

    struct SState {
        std::mutex mutex;
        std::vector<SPair> vecPairs;
        SFlow flow;
        std::map<size_t, SLink> mapLinks;
        std::map<size_t, std::vector<Bytes>> mapRequests;

        std::vector<kvxsim::SCanFrame> OnFrame(const kvxsim::SCanFrame& frame)
        {
            std::vector<kvxsim::SCanFrame> vecOut;
            std::lock_guard<std::mutex> lock(mutex);
            for (size_t nPair = 0; nPair < vecPairs.size(); ++nPair) {
                const SPair& pair = vecPairs[nPair];
                const size_t nAt = pair.bExt ? 1 : 0;
                if (frame.ulId != pair.ulRequestId || frame.vData.size() <= nAt ||
                    (pair.bExt && frame.vData[0] != pair.ucRequestExt)) {
                    continue;
                }
                OnPairFrame(nPair, frame, vecOut);
            }
            return vecOut;
        }

        void OnPairFrame(size_t nPair, const kvxsim::SCanFrame& frame, std::vector<kvxsim::SCanFrame>& vecOut)
        {
            const SPair& pair = vecPairs[nPair];
            SLink& link = mapLinks[nPair];
            const size_t nAt = pair.bExt ? 1 : 0;
            const Bytes& v = frame.vData;
            const uint8_t ucPci = v[nAt];
            auto Send = [&](Bytes vecPayload) {
                if (pair.bExt) {
                    vecPayload.insert(vecPayload.begin(), pair.ucAnswerExt);
                }
                vecPayload.resize(8, kPadByte);
                kvxsim::SCanFrame out;
                out.port = frame.port;
                out.ulId = pair.ulAnswerId;
                out.b29Bit = frame.b29Bit;
                out.vData = vecPayload;
                vecOut.push_back(out);
            };
            auto Received = [&](Bytes vecRequest) {
                mapRequests[nPair].push_back(vecRequest);
                if (flow.bAnswer) {
                    vecRequest[0] = static_cast<uint8_t>(vecRequest[0] + 0x40);
                    StartAnswer(link, std::move(vecRequest), nAt, Send);
                }
            };
            switch (ucPci & 0xF0) {
            case 0x00: {
                const size_t nLength = ucPci & 0x0Fu;
                if (nLength > 0 && nAt + 1 + nLength <= v.size()) {
                    Received(Bytes(v.begin() + static_cast<std::ptrdiff_t>(nAt + 1),
                                   v.begin() + static_cast<std::ptrdiff_t>(nAt + 1 + nLength)));
                }
                break;
            }
            case 0x10:
                link.nRxLength = (static_cast<size_t>(ucPci & 0x0F) << 8) | v.at(nAt + 1);
                link.vecRx.assign(v.begin() + static_cast<std::ptrdiff_t>(nAt + 2), v.end());
                link.nRxInBlock = 0;
                for (unsigned u = 0; u < flow.uWaits; ++u) {
                    Send({0x31, 0, 0});
                }
                Send({0x30, flow.ucBs, flow.ucStMin});
                break;
            case 0x20: {
                if (link.vecRx.size() >= link.nRxLength) {
                    break;
                }
                const size_t nTake = std::min(link.nRxLength - link.vecRx.size(), v.size() - nAt - 1);
                link.vecRx.insert(link.vecRx.end(), v.begin() + static_cast<std::ptrdiff_t>(nAt + 1),
                                  v.begin() + static_cast<std::ptrdiff_t>(nAt + 1 + nTake));
                if (link.vecRx.size() == link.nRxLength) {
                    Received(link.vecRx);
                    break;
                }
                const size_t nBlock = flow.ucCountedBs != 0 ? flow.ucCountedBs : flow.ucBs;
                if (nBlock != 0 && ++link.nRxInBlock == nBlock) {
                    link.nRxInBlock = 0;
                    Send({0x30, flow.ucBs, flow.ucStMin});
                }
                break;
            }
            case 0x30:
                if ((ucPci & 0x0F) == 0 && link.nTxOffset < link.vecTx.size()) {
                    const uint8_t ucBs = v.size() > nAt + 1 ? v[nAt + 1] : 0;
                    for (size_t n = 0; link.nTxOffset < link.vecTx.size() && (ucBs == 0 || n < ucBs); ++n) {
                        const size_t nTake = std::min(link.vecTx.size() - link.nTxOffset, 7 - nAt);
                        link.ucTxSequence = static_cast<uint8_t>((link.ucTxSequence + 1) & 0x0F);
                        Bytes vecFrame{static_cast<uint8_t>(0x20 | link.ucTxSequence)};
                        vecFrame.insert(vecFrame.end(),
                                        link.vecTx.begin() + static_cast<std::ptrdiff_t>(link.nTxOffset),
                                        link.vecTx.begin() + static_cast<std::ptrdiff_t>(link.nTxOffset + nTake));
                        link.nTxOffset += nTake;
                        Send(vecFrame);
                    }
                }
                break;
            default:
                break;
            }
        }

        template <typename FnSend>
        static void StartAnswer(SLink& link, Bytes vecAnswer, size_t nAt, FnSend& Send)
        {
            if (vecAnswer.size() <= 7 - nAt) {
                Bytes vecFrame{static_cast<uint8_t>(vecAnswer.size())};
                vecFrame.insert(vecFrame.end(), vecAnswer.begin(), vecAnswer.end());
                Send(vecFrame);
                return;
            }
            const size_t nFirst = 6 - nAt;
            Bytes vecFrame{static_cast<uint8_t>(0x10 | (vecAnswer.size() >> 8)),
                           static_cast<uint8_t>(vecAnswer.size())};
            vecFrame.insert(vecFrame.end(), vecAnswer.begin(), vecAnswer.begin() + static_cast<std::ptrdiff_t>(nFirst));
            link.vecTx = std::move(vecAnswer);
            link.nTxOffset = nFirst;
            link.ucTxSequence = 0;
            Send(vecFrame);
        }
    };

    std::shared_ptr<SState> m_pState;
};

}  // namespace isotptest
