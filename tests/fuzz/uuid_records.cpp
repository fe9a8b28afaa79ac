// Identity records of the storage-area modules: the storage-reply parser, the
// write request, the index bitmap and identity records on their own, then the
// serial identity-record family over a scripted line, whose every exchange
// (storage reads and writes, index tables, verification and enrollment
// polls) is answered by the next scripted reply.
//
// Input: a set-up byte, a run for the parsers, the number of operations, two
// bytes per operation (which, and an argument), then the replies
// (fuzz_support.h).
#include <cstring>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSFeature_FPModule.h"
#include "COSAPI/commands/BaseAPIEx_SerialFPModule.h"
#include "COSAPI/fingerprint/FPAPI_SerialMOCDataFPModule.h"
#include "COSAPI/fingerprint/UUIDRecord.h"
#include "fuzz_support.h"

using qvfuzz::Bytes;

namespace {

// Caps of four operations and 32 scripted replies per input, handed to qvfuzz::Operations and
// qvfuzz::NextReplies in LLVMFuzzerTestOneInput.
constexpr size_t kMaxOperations = 4;
constexpr size_t kMaxReplies = 32;

// Carries the module object, the scripted line's handle, the shared device context and the
// operation's argument byte to each entry of kOperations.
struct Call {
    FPAPI_SerialMOCDataFPModule* fp;
    void* hDev;
    _cosDeviceContext* dc;
    uint8_t arg;
};

// Slots near the ends of the storage area's range.
uint64_t SlotOf(uint8_t arg, uint8_t salt) {
    static const uint64_t kBases[] = {0, 3, 250, 1000, 1022, 1023, 1024, 2045};
    // The low three bits of arg^salt pick a base and the top three bits of arg add 0 to 7, so
    // slots run from 0 to 2052; for example arg 0x45 with salt 0 gives base 1023 plus 2, slot
    // 1025.
    return kBases[(arg ^ salt) & 0x07] + (arg >> 5);
}

void Parsers(uint8_t setup, const Bytes& run) {
    std::vector<uint64_t> slots;
    // Builds one to four slots from the low two set-up bits, all from the run's first byte (0 when
    // the run is empty) with salts 0, 3, 6 and 9.
    for (size_t i = 0; i < 1u + (setup & 0x03u); ++i) slots.push_back(SlotOf(run.empty() ? 0 : run[0], uint8_t(i * 3)));
    std::vector<_UUIDRecord> records;
    (void)UUIDRecord::parseRange(run.data(), run.size(), slots, &records);

    std::vector<_UUIDRecord> write(records.begin(), records.end());
    // When parsing yields no records but the run holds at least one record's worth of bytes, those
    // raw bytes become the single record, so composeWrite still gets a non-empty list.
    if (write.empty() && run.size() >= sizeof(_UUIDRecord)) {
        write.resize(1);
        std::memcpy(&write[0], run.data(), sizeof(_UUIDRecord));
    }
    std::vector<unsigned char> request;
    (void)UUIDRecord::composeWrite(run.data(), run.size(), write, &request);

    // The high nibble of the set-up byte gives 0 to 15 records; bit 2 decides whether readBitmap
    // gets them or a null list while count still holds the vector's size.
    std::vector<_COSAPI_FPRecord> list(setup >> 4);
    for (auto& r : list) COSAPI_InitFPRecord(&r);
    uint64_t count = list.size();
    (void)UUIDRecord::readBitmap(run.data(), run.size(), (setup & 0x04) ? list.data() : nullptr, &count);
    for (auto& r : list) COSAPI_FreeFPRecord(&r);

    _COSAPI_FPRecord identity;
    COSAPI_InitFPRecord(&identity);
    // The identity conversions run only when the run is non-empty and loading it as record data
    // returns 0.
    if (!run.empty() && COSAPI_InitFPRecord_Data(&identity, run.data(), run.size()) == 0) {
        _UUIDRecord out;
        uint64_t slot = 0;
        (void)UUIDRecord::fpRecord2UUID(&identity, &out);
        (void)UUIDRecord::slotOf(identity, &slot);
    }
    COSAPI_FreeFPRecord(&identity);
}

uint32_t ReadRecords(const Call& c) {
    std::vector<uint64_t> slots = {SlotOf(c.arg, 0), SlotOf(c.arg, 5)};
    std::vector<_UUIDRecord> records;
    return c.fp->readUUIDRecords(c.hDev, c.dc, slots, records);
}

uint32_t WriteRecords(const Call& c) {
    // Bit 0 of the argument chooses one or two default records, each at its own slot through salts
    // 0 and 1.
    std::vector<_UUIDRecord> records(1 + (c.arg & 1));
    for (size_t i = 0; i < records.size(); ++i) UUIDRecord::makeDefault(SlotOf(c.arg, uint8_t(i)), &records[i]);
    return c.fp->writeUUIDRecords(c.hDev, c.dc, records);
}

uint32_t List(const Call& c) {
    // Gives 0 to 8 records; with bit 7 set, the first one carries a single zero byte as data.
    std::vector<_COSAPI_FPRecord> records(c.arg % 9);
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    const unsigned char ask = 0;
    if (!records.empty() && (c.arg & 0x80)) COSAPI_InitFPRecord_Data(&records[0], &ask, 1);
    uint64_t count = records.size();
    // An empty vector is passed as a null list with count 0.
    const uint32_t ret = c.fp->getFPList(c.hDev, c.dc, records.empty() ? nullptr : records.data(), &count);
    for (auto& r : records) COSAPI_FreeFPRecord(&r);
    return ret;
}

uint32_t VerifyState(const Call& c) {
    _COSAPI_VerifyFPResult result;
    COSAPI_InitVerifyFPResult(&result);
    const unsigned char ask = 0;
    if (c.arg & 1) COSAPI_InitFPRecord_Data(&result.record, &ask, 1);
    // Bit 1 gives the starting count of 0 or 1, and bit 2 passes a null result instead.
    uint64_t count = (c.arg >> 1) & 1;
    const uint32_t ret = c.fp->getVerifyFPState(c.hDev, c.dc, nullptr, (c.arg & 4) ? nullptr : &result, &count);
    COSAPI_FreeVerifyFPResult(&result);
    return ret;
}

uint32_t Compare(const Call& c) {
    _COSAPI_FPRecord a, b;
    COSAPI_InitFPRecord(&a);
    COSAPI_InitFPRecord(&b);
    COSAPI_InitFPRecord_Index(&a, SlotOf(c.arg, 1));
    const unsigned char id[6] = {0x00, static_cast<unsigned char>(c.arg), 0x33, 0x33, 0x33, 0x33};
    // The length runs from 2 to 5 and stays within the 6-byte id; for example arg 0xC1 has bit 0
    // set and length 2 + 3 = 5.
    if (c.arg & 1) COSAPI_InitFPRecord_Data(&b, id, 2 + (c.arg >> 6));
    else COSAPI_InitFPRecord_Index(&b, SlotOf(c.arg, 2));
    const uint32_t ret = c.fp->isFPRecordsEqual(c.hDev, c.dc, &a, &b);
    COSAPI_FreeFPRecord(&a);
    COSAPI_FreeFPRecord(&b);
    return ret;
}

uint32_t Enroll(const Call& c) {
    _COSAPI_EnrollFPMessage m;
    COSAPI_InitEnrollFPMessage(&m);
    COSAPI_InitFPRecord_Index(&m.record, SlotOf(c.arg, 3));
    m.pressCount = 3;
    uint32_t ret = c.fp->enrollFP(c.hDev, c.dc, &m);
    COSAPI_FreeEnrollFPMessage(&m);
    _COSAPI_FPRecord record;
    COSAPI_InitFPRecord(&record);
    const unsigned char ask = 0;
    if (c.arg & 1) COSAPI_InitFPRecord_Data(&record, &ask, 1);
    // The enrollment state is read only after enrollFP returns 0.
    if (ret == 0) ret = c.fp->getEnrollFPState(c.hDev, c.dc, nullptr, &record);
    COSAPI_FreeFPRecord(&record);
    return ret;
}

uint32_t Tables(const Call& c) {
    _COSAPI_FPRecord records[4];
    for (auto& r : records) COSAPI_InitFPRecord(&r);
    // Count runs from 0 to 4, so it never exceeds the four-record array; bit 1 passes a null array
    // instead.
    uint64_t count = c.arg % 5;
    return c.fp->readIndexTable(c.hDev, c.dc, c.arg & 1, (c.arg & 2) ? records : nullptr, &count);
}

uint32_t Verify(const Call& c) {
    _COSAPI_VerifyFPMessage m;
    COSAPI_InitVerifyFPMessage(&m);
    m.mode = COSAPI_VERIFY_ONE;
    const unsigned char id[4] = {0x00, static_cast<unsigned char>(c.arg), 0x01, 0x02};
    // The data length runs from 1 to 4, within the 4-byte id.
    COSAPI_InitFPRecord_Data(&m.record, id, 1 + (c.arg & 3));
    const uint32_t ret = c.fp->verifyFP(c.hDev, c.dc, &m);
    COSAPI_FreeVerifyFPMessage(&m);
    return ret;
}

using Operation = uint32_t (*)(const Call&);
// An operation's first byte modulo eight picks its entry here.
const Operation kOperations[] = {ReadRecords, WriteRecords, List, VerifyState, Compare, Enroll, Tables, Verify};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The line is static, so it lasts across inputs, and each input's replies are scripted onto it
    // again.
    static qvfuzz::ScriptedLine line;
    qvfuzz::Input in(data, size);
    const uint8_t setup = in.byte();
    Parsers(setup, in.run(4096));

    const auto ops = qvfuzz::Operations(in, kMaxOperations);
    line.Script(qvfuzz::NextReplies(in, kMaxReplies));

    BaseAPIEx_SerialFPModule sender;
    COSFeature_FPModule feature;
    // The feature record is attached to the sender before the module object is built on it.
    feature.m_listVerify = true;
    sender.m_pFeature = &feature;
    FPAPI_SerialMOCDataFPModule fp(&sender);
    _cosDeviceContext dc = qvfuzz::TimedContext(100);
    for (const auto& op : ops) {
        const size_t count = sizeof(kOperations) / sizeof(kOperations[0]);
        // Return codes are ignored, so a failing operation does not stop the ones after it.
        kOperations[op.first % count](Call{&fp, line.handle(), &dc, op.second});
    }
    return 0;
}
