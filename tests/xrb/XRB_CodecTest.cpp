// The frame codec, the event reassembly and the transfer service, fed bytes
// directly (no peer).
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "device/XRB_EventAssembler.h"
#include "device/XRB_FrameParser.h"
#include "device/XRB_Protocol.h"
#include "device/XRB_Requests.h"
#include "device/XRB_TransferService.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An adapter frame written out by hand: 0x14, length, message, sum.
Bytes AdapterFrame(const Bytes& message)
{
    // The length is big-endian and counts the message alone, without start byte, length bytes and
    // sum: a message of 306 bytes gives 0x01 0x32.
    Bytes frame = {0x14, static_cast<uint8_t>(message.size() >> 8), static_cast<uint8_t>(message.size() & 0xFF)};
    frame.insert(frame.end(), message.begin(), message.end());
    // The sum includes the start byte and both length bytes; its low 8 bits go into the frame.
    unsigned sum = 0;
    for (uint8_t b : frame) {
        sum += b;
    }
    frame.push_back(static_cast<uint8_t>(sum));
    return frame;
}

// The six-byte header ends with the data length, so a frame carries two lengths: the outer one is
// larger by 6.
Bytes Message(uint8_t command, uint8_t sequence, uint8_t source, uint8_t dest, const Bytes& data)
{
    Bytes message = {command,
                     sequence,
                     source,
                     dest,
                     static_cast<uint8_t>(data.size() >> 8),
                     static_cast<uint8_t>(data.size() & 0xFF)};
    message.insert(message.end(), data.begin(), data.end());
    return message;
}

struct ParserHarness {
    // The second argument bounds the whole message, so the header is added to the data capacity.
    XRB_FrameParser parser{XRB_START_ADAPTER, XRB_DEFAULT_CAPACITY + XRB_HEADER_SIZE};
    std::vector<Bytes> messages;

    // A chunk of 0 feeds everything in one call; other values cut the stream into reads of that
    // many bytes, the last one possibly shorter.
    void Feed(const Bytes& bytes, size_t chunk = 0)
    {
        if (chunk == 0) {
            chunk = bytes.size();
        }
        for (size_t pos = 0; pos < bytes.size(); pos += chunk) {
            const size_t n = std::min(chunk, bytes.size() - pos);
            parser.Feed(bytes.data() + pos, n, [this](uint8_t* p, uint16_t len) { messages.emplace_back(p, p + len); });
        }
    }
};

TEST(XrbFrameCodec, BuildsFrameWithSumOverEveryByte)
{
    const Bytes message = Message(0xFE, 2, 0xFF, 0xFE, {});
    uint8_t out[16] = {};
    // 3 bytes before the message, 6 of message and 1 sum make 10, so the 9-byte buffer below is
    // one byte short.
    ASSERT_EQ(10u, XRB_FrameParser::BuildFrame(XRB_START_HOST, message.data(), message.size(), out, sizeof(out)));
    // The terms of the sum add up to 0x305, so the last byte is 0x05.
    const Bytes expected = {0x02, 0x00, 0x06, 0xFE, 0x02,
                            0xFF, 0xFE, 0x00, 0x00, static_cast<uint8_t>(0x02 + 0x06 + 0xFE + 0x02 + 0xFF + 0xFE)};
    EXPECT_EQ(expected, Bytes(out, out + 10));
    // Too small an output buffer builds nothing.
    EXPECT_EQ(0u, XRB_FrameParser::BuildFrame(XRB_START_HOST, message.data(), message.size(), out, 9));
}

TEST(XrbFrameCodec, CommandClassesAndResponses)
{
    struct Case {
        uint8_t request;
        bool hasResponse;
        uint8_t response;
    };
    // The low requests are answered by the next number (25 by 26), the high ones by the number
    // before (0xFA by 0xF9). 0xDF and 0xE0 sit on the border: 0xE0 is the answer to 0xDF and, as a
    // request, has no response. 0xFF answers itself.
    const Case cases[] = {{1, true, 2},       {25, true, 26},     {0xDF, true, 0xE0},
                          {0xE0, false, 0},   {0xFA, true, 0xF9}, {0xFC, true, 0xFB},
                          {0xFE, true, 0xFD}, {0xEE, true, 0xED}, {0xFF, true, 0xFF}};
    for (const Case& c : cases) {
        uint8_t response = 0;
        if (c.request != 0xFF) {
            EXPECT_TRUE(XRB_IsRequest(c.request)) << int(c.request);
        }
        EXPECT_EQ(c.hasResponse, XRB_ResponseOf(c.request, response)) << int(c.request);
        if (c.hasResponse) {
            EXPECT_EQ(c.response, response) << int(c.request);
        }
    }
    for (const uint8_t response : std::initializer_list<uint8_t>{2, 6, 26, 0xF9, 0xF5, 0xEF, 0xED, 0xFF, 0xF1}) {
        // 0xFF is request and response at once, so neither loop asserts its class.
        if (response != 0xFF) {
            EXPECT_FALSE(XRB_IsRequest(response)) << int(response);
        }
    }
}

TEST(XrbFrameParser, DeliversMessagesWhateverTheReadBoundaries)
{
    const Bytes a = Message(0xFD, 2, 0xFE, 0xFF, {0x07});
    // 300 data bytes make a message of 306, so both bytes of the length are in use.
    const Bytes b = Message(0xEF, 0, 0x05, 0x07, Bytes(300, 0xA5));
    Bytes stream = AdapterFrame(a);
    const Bytes fb = AdapterFrame(b);
    stream.insert(stream.end(), fb.begin(), fb.end());
    // Chunks of 1 put a read boundary between any two bytes; 4096 is more than the whole stream of
    // 321 bytes, so both frames arrive in one call.
    for (size_t chunk : {size_t(1), size_t(2), size_t(7), size_t(4096)}) {
        ParserHarness h;
        h.Feed(stream, chunk);
        ASSERT_EQ(2u, h.messages.size()) << chunk;
        EXPECT_EQ(a, h.messages[0]);
        EXPECT_EQ(b, h.messages[1]);
        EXPECT_EQ(0u, h.parser.Pending());
    }
}

TEST(XrbFrameParser, MalformedFramesAreDroppedAndTheNextGoodOneFound)
{
    const Bytes good = AdapterFrame(Message(0xF1, 0, 0xFE, 0x01, {'o', 'k'}));
    Bytes badSum = AdapterFrame(Message(0xF1, 0, 0xFE, 0x01, {'x'}));
    // XOR with a non-zero value changes the byte whatever the sum was.
    badSum.back() ^= 0x5A;
    const Bytes wrongStart = [&] {
        Bytes f = good;
        f[0] = 0x02;
        return f;
    }();
    // The right sum would be 0x14 + 3 + 6 = 0x1D; the added 1 spoils it. With the right sum such a
    // message is delivered, as the last test of this file shows.
    const Bytes shortMessage = {0x14, 0x00, 0x03, 0x01, 0x02, 0x03, static_cast<uint8_t>(0x14 + 3 + 6 + 1)};
    // The stream ends long before 65535 bytes, so a parser that waited for them would hold back
    // the good frame.
    const Bytes absurdLength = {0x14, 0xFF, 0xFF, 0x00, 0x00};
    // The cut frame announces 8 message bytes, so its 12 bytes reach 6 bytes into the good frame.
    // The parser must look for a start byte inside what it rejects; dropping all 12 bytes would
    // lose the good frame.
    const Bytes truncated = Bytes(good.begin(), good.begin() + 6);  // a frame cut short
    const Bytes garbage = {0x00, 0x13, 0x99};

    struct Case {
        const char* name;
        Bytes prefix;
    };
    const Case cases[] = {{"bad sum", badSum},
                          {"wrong start byte", wrongStart},
                          {"short message, bad sum", shortMessage},
                          {"absurd length", absurdLength},
                          {"truncated frame", truncated},
                          {"garbage", garbage}};
    for (const Case& c : cases) {
        for (size_t chunk : {size_t(1), size_t(4096)}) {
            ParserHarness h;
            Bytes stream = c.prefix;
            stream.insert(stream.end(), good.begin(), good.end());
            h.Feed(stream, chunk);
            ASSERT_EQ(1u, h.messages.size()) << c.name << " chunk " << chunk;
            // Three bytes in front and the sum at the end are framing, the rest is the message.
            EXPECT_EQ(Bytes(good.begin() + 3, good.end() - 1), h.messages[0]) << c.name;
        }
    }
}

TEST(XrbFrameParser, MessageLongerThanTheReceiveCapacityIsNeverDelivered)
{
    XRB_FrameParser parser(XRB_START_ADAPTER, 16);
    int delivered = 0;
    // The data bytes equal the start byte, so a search inside the rejected frame meets false
    // starts. Three of them in a row read as a length of 0x1414 = 5140, again beyond 16.
    const Bytes tooLong = AdapterFrame(Message(0xEF, 0, 5, 1, Bytes(11, 0x14)));  // 17-byte message
    const Bytes fits = AdapterFrame(Message(0xEF, 0, 5, 1, Bytes(10, 0x33)));     // 16 bytes
    Bytes stream = tooLong;
    stream.insert(stream.end(), fits.begin(), fits.end());
    parser.Feed(stream.data(), stream.size(), [&](uint8_t*, uint16_t len) {
        EXPECT_LE(len, 16);
        ++delivered;
    });
    EXPECT_EQ(1, delivered);
    EXPECT_LE(parser.Pending(), XRB_MAX_FRAME);
}

// ---------------------------------------------------------------------------

struct Delivery {
    uint8_t command;
    uint8_t source;
    Bytes data;
};

// Events and error reports come through the same sink; an error has command 0xFF and its text as
// data. The bytes are copied because the sink gets only a pointer and a length.
struct AssemblerHarness {
    XRB_EventAssembler assembler;
    std::vector<Delivery> out;

    void Feed(uint8_t source, Bytes data)  // a copy: the sink may change the bytes
    {
        assembler.Feed(source, data.data(), static_cast<uint16_t>(data.size()),
                       [this](uint8_t cmd, uint8_t src, uint8_t* p, uint16_t len) {
                           out.push_back({cmd, src, Bytes(p, p + len)});
                       });
    }
    std::string ErrorText(size_t i) const
    {
        EXPECT_EQ(0xFF, out.at(i).command);
        EXPECT_EQ(0, out.at(i).data.back());  // the text is passed with its zero
        return std::string(reinterpret_cast<const char*>(out.at(i).data.data()));
    }
};

// An open record: 2, the event id and the total in four big-endian bytes. Open(9, 10) is {2, 9, 0,
// 0, 0, 10}.
Bytes Open(uint8_t eventId, uint32_t total)
{
    return {2, eventId, uint8_t(total >> 24), uint8_t(total >> 16), uint8_t(total >> 8), uint8_t(total)};
}

// A segment record: 3, the event id, the segment number in two big-endian bytes counted from 0,
// then the data.
Bytes Segment(uint8_t eventId, uint16_t number, const Bytes& bytes)
{
    Bytes r = {3, eventId, uint8_t(number >> 8), uint8_t(number)};
    r.insert(r.end(), bytes.begin(), bytes.end());
    return r;
}

TEST(XrbEventAssembler, WholeEventLosesItsRecordByte)
{
    AssemblerHarness h;
    h.Feed(5, {1, 0xAA, 0xBB});
    ASSERT_EQ(1u, h.out.size());
    EXPECT_EQ(0xEF, h.out[0].command);
    EXPECT_EQ(5, h.out[0].source);
    EXPECT_EQ((Bytes{0xAA, 0xBB}), h.out[0].data);
}

TEST(XrbEventAssembler, ThreeSegmentsDeliverOnceWithTheTotal)
{
    AssemblerHarness h;
    h.Feed(7, Open(9, 10));
    h.Feed(7, Segment(9, 0, {0, 1, 2, 3}));
    h.Feed(7, Segment(9, 1, {4, 5, 6}));
    EXPECT_TRUE(h.out.empty());
    // Another source with the same event id is a separate entry.
    h.Feed(8, Segment(9, 0, {1}));
    ASSERT_EQ(1u, h.out.size());
    EXPECT_EQ("Memory not allocated in pucMsg", h.ErrorText(0));
    // 30 characters and the closing zero.
    EXPECT_EQ(31u, h.out[0].data.size());
    // Emptied so that the completed event is again entry 0; the error after it is then entry 1.
    h.out.clear();

    // 4 + 3 + 3 bytes reach the total of 10, which delivers the event. The stray segment from
    // source 8 did not disturb this entry.
    h.Feed(7, Segment(9, 2, {7, 8, 9}));
    ASSERT_EQ(1u, h.out.size());
    EXPECT_EQ(0xEF, h.out[0].command);
    EXPECT_EQ((Bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), h.out[0].data);
    EXPECT_EQ(0u, h.assembler.OpenEntries());
    // The entry is gone: a further segment finds no buffer.
    h.Feed(7, Segment(9, 0, {1}));
    EXPECT_EQ("Memory not allocated in pucMsg", h.ErrorText(1));
}

TEST(XrbEventAssembler, WrongSegmentNumberReportsAndLeavesTheEntry)
{
    AssemblerHarness h;
    h.Feed(7, Open(1, 4));
    h.Feed(7, Segment(1, 0, {1, 2}));
    h.Feed(7, Segment(1, 5, {3, 4}));
    ASSERT_EQ(1u, h.out.size());
    EXPECT_EQ("Segment Number and Number of Segments don't match", h.ErrorText(0));
    EXPECT_EQ(50u, h.out[0].data.size());
    // Segment 1 is still the one expected, and the bytes of the refused segment 5 were not kept:
    // the event has 4 bytes, not 6.
    h.Feed(7, Segment(1, 1, {3, 4}));
    ASSERT_EQ(2u, h.out.size());
    EXPECT_EQ((Bytes{1, 2, 3, 4}), h.out[1].data);
}

TEST(XrbEventAssembler, SegmentsThatOverrunTheTotalAreRefused)
{
    AssemblerHarness h;
    h.Feed(7, Open(1, 4));
    h.Feed(7, Segment(1, 0, {1, 2, 3}));
    h.Feed(7, Segment(1, 1, Bytes(100, 0xEE)));  // 103 > 4
    ASSERT_EQ(1u, h.out.size());
    EXPECT_EQ("Segment overruns the event total", h.ErrorText(0));
    // Unlike a wrong segment number, an overrun ends the event and releases its bytes.
    EXPECT_EQ(0u, h.assembler.OpenEntries());
    EXPECT_EQ(0u, h.assembler.BytesHeld());
}

TEST(XrbEventAssembler, TotalsBeyondTheBoundsAreRefused)
{
    AssemblerHarness h;
    // 0x10000 is one more than the largest uint16_t, the type of the sink's length.
    h.Feed(7, Open(1, 0x10000));  // larger than a callback length can say
    h.Feed(7, Open(2, 0xFFFFFFFFu));
    ASSERT_EQ(2u, h.out.size());
    EXPECT_EQ("Segmented event total too large", h.ErrorText(0));
    EXPECT_EQ("Segmented event total too large", h.ErrorText(1));
    EXPECT_EQ(0u, h.assembler.OpenEntries());
    // Many large open events: the bytes held stay within the bound.
    for (int src = 1; src < 200; ++src) {
        // The 199 sources ask for 199 * 65535 = 13041465 bytes together, each with an entry of its
        // own although the event id is the same.
        h.Feed(static_cast<uint8_t>(src), Open(3, 0xFFFF));
    }
    EXPECT_LE(h.assembler.BytesHeld(), XRB_MAX_EVENT_HELD);
    // Refusing every event would also keep the bound, so at least one must have been accepted.
    EXPECT_GT(h.assembler.OpenEntries(), 0u);
}

TEST(XrbEventAssembler, ShortAndUnknownRecordsAreDropped)
{
    AssemblerHarness h;
    // An open record needs 6 bytes and a segment record at least 4; 9 is no record type. These are
    // dropped silently, without the error text that a refused total gets.
    for (const Bytes& r : {Bytes{}, Bytes{2, 1, 0}, Bytes{3, 1, 0}, Bytes{9, 1, 2, 3}}) {
        h.Feed(7, r);
    }
    EXPECT_TRUE(h.out.empty());
    EXPECT_EQ(0u, h.assembler.OpenEntries());
}

// ---------------------------------------------------------------------------

struct TransferHarness {
    // Runs one request through the service and keeps what it passes to its receiver. The receiver
    // returns accept and reports an answer length of 0; capacity is the room offered for the
    // service's own answer.
    XRB_TransferService service;
    std::vector<Bytes> records;
    bool accept = true;
    uint16_t capacity = 64;
    Bytes answer;

    bool Handle(const Bytes& data, uint32_t now)
    {
        Bytes copy = data;
        answer.assign(capacity, 0);
        // The length goes in as the room available and comes back as the bytes used, to which the
        // answer is then cut.
        uint16_t length = static_cast<uint16_t>(answer.size());
        const bool result = service.Handle(
            0x21, copy.empty() ? nullptr : copy.data(), static_cast<uint16_t>(copy.size()), now,
            [this](uint8_t* p, uint16_t len, uint8_t*, uint16_t* pusLen) {
                records.emplace_back(p, p + len);
                *pusLen = 0;
                return accept;
            },
            answer.data(), &length);
        answer.resize(length);
        return result;
    }
};

// The second byte is the 0x21 that the harness passes as the first argument of Handle.
const Bytes kRefusal = {0xEE, 0x21, 0, 0, 0xFF};

TEST(XrbTransferService, OpenSizeAndSegmentsInOrder)
{
    TransferHarness h;
    ASSERT_TRUE(h.Handle({2}, 100));
    EXPECT_EQ((Bytes{2, 0}), h.answer);
    // A size record: 3, the slot, the total in four bytes and the segment size in two, all
    // big-endian.
    ASSERT_TRUE(h.Handle({3, 0, 0, 0, 0, 5, 0, 2}, 110));  // 5 bytes in segments of 2
    ASSERT_TRUE(h.Handle({4, 0, 0, 0, 'a', 'b'}, 120));
    EXPECT_FALSE(h.Handle({4, 0, 0, 2, 'c', 'd'}, 130));  // segment 1 expected
    EXPECT_EQ(kRefusal, h.answer);
    // The refusal freed the slot: the transfer is over.
    EXPECT_EQ(0, h.service.Slot(0).ucBusy);
    // The open request and the refused segment never reach the receiver.
    EXPECT_EQ(2u, h.records.size());  // the size record and segment 0
}

TEST(XrbTransferService, CompletesAndFreesTheSlot)
{
    TransferHarness h;
    ASSERT_TRUE(h.Handle({2}, 0));
    ASSERT_TRUE(h.Handle({3, 0, 0, 0, 0, 3, 0, 2}, 0));
    ASSERT_TRUE(h.Handle({4, 0, 0, 0, 'a', 'b'}, 0));
    // The last segment may be shorter than the segment size: 2 + 1 bytes reach the total of 3, and
    // that frees the slot without a closing record.
    ASSERT_TRUE(h.Handle({4, 0, 0, 1, 'c'}, 0));
    EXPECT_EQ(0, h.service.Slot(0).ucBusy);
    EXPECT_EQ(3u, h.records.size());
}

TEST(XrbTransferService, FifteenBusySlotsRefuseUntilOneIsIdle)
{
    TransferHarness h;
    for (uint8_t i = 0; i < 15; ++i) {
        ASSERT_TRUE(h.Handle({2}, 1000 + i));
        EXPECT_EQ((Bytes{2, i}), h.answer);
    }
    // Slot 0 has been idle for 1900 ms here, which is not enough to take it over.
    EXPECT_FALSE(h.Handle({2}, 2900));
    EXPECT_EQ(kRefusal, h.answer);
    // Slot 0 was last used at 1000: idle for more than 2000 ms at 3001.
    ASSERT_TRUE(h.Handle({2}, 3001));
    EXPECT_EQ((Bytes{2, 0}), h.answer);
}

TEST(XrbTransferService, OpenWithoutRoomForTheSlotNumberIsRefused)
{
    TransferHarness h;
    // The answer to an open request is two bytes, 2 and the slot number.
    h.capacity = 1;
    EXPECT_FALSE(h.Handle({2}, 0));
    EXPECT_EQ((Bytes{0xEE}), h.answer);  // the refusal, cut to the room there is
    // A slot left busy here would be lost to the peer, which never learned its number.
    EXPECT_EQ(0, h.service.Slot(0).ucBusy);
}

TEST(XrbTransferService, BadSizeAndSegmentRecordsAreRefused)
{
    struct Case {
        const char* name;
        Bytes record;
    };
    // Each record breaks one rule against slot 0, opened just before. The slots run from 0 to 14,
    // so 15 is the first one out of range. 0xFFFFFFFF bytes in segments of 1 would need 4294967295
    // segments, far more than a two-byte segment number can count.
    const Case cases[] = {
        {"segment size 0", {3, 0, 0, 0, 0, 5, 0, 0}},
        {"size record not 8 bytes", {3, 0, 0, 0, 0, 5, 0, 2, 9}},
        {"too many segments", {3, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 1}},
        {"slot out of range", {3, 15, 0, 0, 0, 5, 0, 2}},
        {"segment longer than the segment size", {4, 0, 0, 0, 1, 2, 3}},
        {"segment without a size record", {4, 0, 0, 0, 1}},
        {"empty request", {}},
        {"unknown record", {7, 0}},
    };
    for (const Case& c : cases) {
        TransferHarness h;
        ASSERT_TRUE(h.Handle({2}, 0));
        // Segment records need an accepted size record first, or they would be refused for its
        // absence and not for their own error. The one case about that absence is told apart by
        // its name, so a new name must be changed here too.
        if (c.record.size() > 0 && c.record[0] == 4 && std::string(c.name) != "segment without a size record") {
            ASSERT_TRUE(h.Handle({3, 0, 0, 0, 0, 5, 0, 2}, 0));
        }
        EXPECT_FALSE(h.Handle(c.record, 0)) << c.name;
        EXPECT_EQ(kRefusal, h.answer) << c.name;
    }
}

TEST(XrbTransferService, SegmentPastTheTotalIsRefused)
{
    TransferHarness h;
    ASSERT_TRUE(h.Handle({2}, 0));
    ASSERT_TRUE(h.Handle({3, 0, 0, 0, 0, 3, 0, 2}, 0));  // 3 bytes, 2 segments
    ASSERT_TRUE(h.Handle({4, 0, 0, 0, 'a', 'b'}, 0));
    // The segment number is right and 2 bytes fit the segment size; only the running total, 2 + 2
    // against 3, is wrong.
    EXPECT_FALSE(h.Handle({4, 0, 0, 1, 'c', 'd'}, 0));  // 4 > 3
    EXPECT_EQ(kRefusal, h.answer);
}

// ---------------------------------------------------------------------------

TEST(XrbRequestTable, TimeoutRules)
{
    const XRB_REQUEST_INFO& canWrite = *XRB_GetRequestInfo(XRB_REQ_CAN_Write);
    const XRB_REQUEST_INFO& j1939Write = *XRB_GetRequestInfo(XRB_REQ_J1939_Write);
    const XRB_REQUEST_INFO& gmIoctl = *XRB_GetRequestInfo(XRB_REQ_GMUART_IO_Control);
    // 0x85 is 0x05 with the top bit set, and that bit asks for no wait: the timeout becomes 0. The
    // two arrays differ in nothing else.
    const uint8_t noWait[] = {0x85, 1};
    const uint8_t wait[] = {0x05, 1};
    const uint8_t master[] = {3, 0x10};
    const uint8_t other[] = {2, 0x10};
    EXPECT_EQ(0, XRB_RequestTimeout(canWrite, noWait, 2));
    EXPECT_EQ(1000, XRB_RequestTimeout(canWrite, wait, 2));
    EXPECT_EQ(0, XRB_RequestTimeout(j1939Write, noWait, 2));
    EXPECT_EQ(4000, XRB_RequestTimeout(j1939Write, wait, 2));
    // The first data byte decides: 3 gives 3000 ms and 2 gives 1000 ms, with the same second byte.
    EXPECT_EQ(3000, XRB_RequestTimeout(gmIoctl, master, 2));
    EXPECT_EQ(1000, XRB_RequestTimeout(gmIoctl, other, 2));
    // Only CAN and J1939 writes know the no-wait bit.
    EXPECT_EQ(4000, XRB_RequestTimeout(*XRB_GetRequestInfo(XRB_REQ_ISO15765_Write), noWait, 2));
    // XRB_REQ_COUNT is no request, so the lookup gives null instead of an entry.
    EXPECT_EQ(nullptr, XRB_GetRequestInfo(XRB_REQ_COUNT));
}

// A frame with the right sum whose message is shorter than a header is no
// transmission error: it is handed out whole, for the receive thread to
// report, and the frame after it is found.
TEST(XrbFrameParser, MessagesShorterThanAHeaderAreHandedOutWhenTheSumIsRight)
{
    const Bytes good = AdapterFrame(Message(0xF1, 0, 0xFE, 0x01, {'o', 'k'}));
    // Five bytes, one less than a header, so the loop can take its prefixes of 0 to 5 bytes. A
    // longer header would need more bytes here.
    const Bytes full = {0xF1, 0x00, 0x09, 0x01, 0x00};
    for (size_t nLength = 0; nLength < XRB_HEADER_SIZE; ++nLength) {
        const Bytes shortMessage(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(nLength));
        for (size_t chunk : {size_t(1), size_t(4096)}) {
            ParserHarness h;
            // AdapterFrame adds the right sum, also for the empty message, whose frame is 0x14
            // 0x00 0x00 0x14.
            Bytes stream = AdapterFrame(shortMessage);
            stream.insert(stream.end(), good.begin(), good.end());
            h.Feed(stream, chunk);
            ASSERT_EQ(2u, h.messages.size()) << nLength << " chunk " << chunk;
            EXPECT_EQ(shortMessage, h.messages[0]) << nLength;
            EXPECT_EQ(Bytes(good.begin() + 3, good.end() - 1), h.messages[1]) << nLength;
            // A short message with the right sum must not count as a dropped frame.
            EXPECT_EQ(0u, h.parser.DroppedFrames()) << nLength;
        }
    }
}

}  // namespace
