/*
 * Tests the DevAPI base class through small subclasses. It checks that the defaults answer
 * NOT_SUPPORTED and that the variable-argument entry points unpack their arguments into the typed
 * on-hooks. It also checks that the device-information flag check refuses bits outside the
 * object's own mask, and that the progress and reply-copy helpers follow fixed rules.
 * RecordingDevAPI stores what each hook received in public fields, which the tests read back after
 * calling through a DevAPI pointer. WiderDevAPI changes only the mask, so the same flags can be
 * checked against two sets.
 */
#include "COSAPI/device/DevAPI.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "COSAPI/COSCommon.h"

namespace {

// A family that reports two fields and records what the variable-argument
// operations unpacked for it.
class RecordingDevAPI : public DevAPI {
public:
    // A null mask is refused; otherwise only two bits are reported.
    uint32_t getSupportedDevInfo(unsigned int* mask) override {
        if (mask == nullptr) {
            return COSRet::ARGUMENTBAD;
        }
        *mask = COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_MODULEVERSION;
        return 0;
    }
    uint32_t getDeviceInfo(void*, void*, unsigned int flags, _COSAPI_DevInfo* info) override {
        if (info == nullptr) {
            return COSRet::ARGUMENTBAD;
        }
        // checkDevInfoFlags checks against the actual object's own mask. The rule test shows this:
        // WiderDevAPI accepts SERIALNUMBER through this inherited method.
        return checkDevInfoFlags(flags);
    }
    // The typed hooks record what the base's variable-argument slots unpacked.
    uint32_t onDownloadCOS(void*, void*, const DevAPI_ImageArgs& args) override {
        // Each hook copies its argument struct and returns 0, so a test can compare every unpacked
        // field with what it passed.
        image = args;
        return 0;
    }
    uint32_t onUpdateCOS(void*, void*, const DevAPI_ImageArgs& args, unsigned int k) override {
        image = args;
        kind = k;
        return 0;
    }
    uint32_t onToLoader(void*, void*, unsigned int m) override {
        mode = m;
        return 0;
    }
    uint32_t onExternalAuth(void*, void*, unsigned long index) override {
        keyIndex = index;
        return 0;
    }
    uint32_t onWriteISO(void*, void*, const DevAPI_ISOWriteArgs& args) override {
        isoWrite = args;
        return 0;
    }
    uint32_t onReadISO(void*, void*, const DevAPI_ISOReadArgs& args) override {
        isoRead = args;
        return 0;
    }
    uint32_t onWriteSN(void*, void*, const DevAPI_DataArgs& args) override {
        data = args;
        return 0;
    }
    uint32_t onSendCommand(void*, void*, const DevAPI_PassThroughArgs& args) override {
        pass = args;
        return 0;
    }
    uint32_t onSendCommandEx(void*, void*, _COSAPI_CMDSET_TYPE type, const DevAPI_PassThroughArgs& args) override {
        passType = type;
        pass = args;
        return 0;
    }

    using DevAPI::copyReplyOut;
    using DevAPI::progressPercent;
    using DevAPI::reportProgress;

    // Value-initialised, so a hook that never ran leaves nulls and zeros behind.
    DevAPI_ImageArgs image{};
    unsigned int kind = 0;
    unsigned int mode = 0;
    unsigned long keyIndex = 0;
    DevAPI_ISOWriteArgs isoWrite{};
    DevAPI_ISOReadArgs isoRead{};
    DevAPI_DataArgs data{};
    DevAPI_PassThroughArgs pass{};
    unsigned int passType = 0;
};

// Inherits the operations of its base but reports a wider set.
class WiderDevAPI : public RecordingDevAPI {
public:
    // Only the mask changes, adding SERIALNUMBER.
    uint32_t getSupportedDevInfo(unsigned int* mask) override {
        if (mask == nullptr) {
            return COSRet::ARGUMENTBAD;
        }
        *mask = COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_MODULEVERSION | COSAPI_DEVINFO_SERIALNUMBER;
        return 0;
    }
};

// Interface defaults only.
class BareDevAPI : public DevAPI {
public:
    uint32_t getSupportedDevInfo(unsigned int* mask) override {
        // Success leaves the mask unwritten, and a null mask gives ARGUMENTBAD.
        return mask == nullptr ? uint32_t(COSRet::ARGUMENTBAD) : 0u;
    }
    // Refuses every request, so it relies only on the base for the other slots.
    uint32_t getDeviceInfo(void*, void*, unsigned int, _COSAPI_DevInfo*) override { return COSRet::NOT_SUPPORTED; }
};

// user is the vector passed as user data, and each call appends the reported percent.
void recordProgress(void* user, unsigned long percent) {
    static_cast<std::vector<unsigned long>*>(user)->push_back(percent);
}

}  // namespace

// Pins the record's binary layout: any change to a field's order, size or padding fails here, as
// does any change to the value of COSAPI_DEVINFO_ALL.
TEST(DevInfoRecord, LayoutIs352BytesWithFieldsInOrder) {
    EXPECT_EQ(sizeof(_COSAPI_DevInfo), 352u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, bCOSType), 2u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, pbSerialNumber), 4u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, ulCOSVersion), 36u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, ulMaxFPCount), 68u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, ulFPStartIndex), 72u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, ulEnrollTimes), 76u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, ulEnrollPhaseTimes), 80u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, szModuleVersion), 86u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, pbExtInfo), 214u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, ulProductID), 280u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, szDeviceText), 284u);
    EXPECT_EQ(offsetof(_COSAPI_DevInfo, pbModuleData), 316u);
    EXPECT_EQ(COSAPI_DEVINFO_ALL, 0x3F981Au);
}

// Every slot that BareDevAPI leaves alone answers NOT_SUPPORTED, except initdevice, whose default
// succeeds.
TEST(DevAPIDefaults, EveryUnimplementedSlotAnswersNotSupported) {
    BareDevAPI api;
    unsigned char buf[8] = {};
    unsigned long len = sizeof(buf);
    EXPECT_EQ(api.formatDevice(nullptr, nullptr, 1, buf, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.signWithSM2(nullptr, nullptr, buf, 1, buf, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.clearCOS(nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.downloadCOS(nullptr, nullptr, buf, 1UL, nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.updateCOS(nullptr, nullptr, buf, 1UL, nullptr, nullptr, 1u), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.toLoader(nullptr, nullptr, 0UL, 0UL, 1u), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.getChallenge(nullptr, nullptr, buf, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.externalAuth(nullptr, nullptr, 1UL), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.writeISO(nullptr, nullptr, 0UL, buf, 1UL), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.readISO(nullptr, nullptr, 0UL, buf, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.writeSN(nullptr, nullptr, buf, 1UL), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.switchSerialParameter(nullptr, nullptr, 115200, 0, 0, 0, 0), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.setCommCryptKey(nullptr, nullptr, buf, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.importCommCryptKey(nullptr, nullptr, buf, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.sendCommand(nullptr, nullptr, buf, 1UL, buf, &len), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.sendCommandEx(nullptr, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, buf, 1UL, buf, &len),
              COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.shuffle(nullptr, nullptr), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.setUSBSelectiveSuspend(nullptr, nullptr, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.setBaseAddress(nullptr, nullptr, 0x1000), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.controlLED(nullptr, nullptr, 1, 1), COSRet::NOT_SUPPORTED);
    EXPECT_EQ(api.initdevice(nullptr, nullptr, buf, 1), 0u);
}

TEST(DevAPIDefaults, UninitdeviceConvertsTheDeviceIoFailure) {
    BareDevAPI api;
    // A null handle is refused by the device I/O layer with its ARGUMENTBAD,
    // which keeps its value through the conversion.
    EXPECT_EQ(api.uninitdevice(nullptr, nullptr), COSRet::ARGUMENTBAD);
}

// Calls go through the base pointer, so the variable-argument entry points do the unpacking before
// the hooks run.
TEST(DevAPIVarArgs, UpdateAndDownloadReadImageCallbackUserDataAndKind) {
    RecordingDevAPI api;
    const unsigned char image[3] = {1, 2, 3};
    std::vector<unsigned long> seen;
    DevAPI* iface = &api;
    EXPECT_EQ(iface->updateCOS(nullptr, nullptr, image, 3UL, &recordProgress, &seen, 7u), 0u);
    EXPECT_EQ(api.image.image, image);
    EXPECT_EQ(api.image.length, 3u);
    EXPECT_EQ(api.image.callback, &recordProgress);
    EXPECT_EQ(api.image.userData, &seen);
    EXPECT_EQ(api.kind, 7u);

    // Cleared so that the download checks cannot pass on values left by updateCOS.
    api.image = {};
    EXPECT_EQ(iface->downloadCOS(nullptr, nullptr, image, 2UL, nullptr, nullptr), 0u);
    EXPECT_EQ(api.image.image, image);
    EXPECT_EQ(api.image.length, 2u);
    // A null callback is passed through as null.
    EXPECT_EQ(api.image.callback, nullptr);
}

TEST(DevAPIVarArgs, ToLoaderSkipsTwoWordsAndReadsTheMode) {
    RecordingDevAPI api;
    DevAPI* iface = &api;
    // The two leading words are skipped even when one is all ones; only the mode reaches
    // onToLoader.
    EXPECT_EQ(iface->toLoader(nullptr, nullptr, 0xFFFFFFFFFFFFFFFFUL, 0x1234UL, DEVAPI_TOLOADER_V3), 0u);
    EXPECT_EQ(api.mode, DEVAPI_TOLOADER_V3);
}

TEST(DevAPIVarArgs, OtherOperationsReadTheirArgumentsInOrder) {
    RecordingDevAPI api;
    DevAPI* iface = &api;
    unsigned char out[4] = {};
    unsigned long outLen = sizeof(out);
    const unsigned char in[2] = {9, 8};

    // 0x1FF shows that the whole index is passed, not just its low byte.
    iface->externalAuth(nullptr, nullptr, 0x1FFUL);
    EXPECT_EQ(api.keyIndex, 0x1FFu);

    iface->writeISO(nullptr, nullptr, 512UL, in, 2UL);
    EXPECT_EQ(api.isoWrite.offset, 512u);
    EXPECT_EQ(api.isoWrite.data, in);
    EXPECT_EQ(api.isoWrite.length, 2u);

    iface->readISO(nullptr, nullptr, 1024UL, out, &outLen);
    EXPECT_EQ(api.isoRead.offset, 1024u);
    EXPECT_EQ(api.isoRead.buffer, out);
    EXPECT_EQ(api.isoRead.length, &outLen);

    iface->writeSN(nullptr, nullptr, in, 2UL);
    EXPECT_EQ(api.data.data, in);
    EXPECT_EQ(api.data.length, 2u);

    iface->sendCommand(nullptr, nullptr, in, 2UL, out, &outLen);
    EXPECT_EQ(api.pass.command, in);
    EXPECT_EQ(api.pass.length, 2u);
    EXPECT_EQ(api.pass.reply, out);
    EXPECT_EQ(api.pass.replyLength, &outLen);

    // Cleared so the Ex checks cannot pass on the previous call's fields.
    api.pass = {};
    iface->sendCommandEx(nullptr, nullptr, COSAPI_CMDSET_TYPE_BINSTREAM, in, 1UL, out, &outLen);
    // COSAPI_CMDSET_TYPE_BINSTREAM arrives at the hook as 2.
    EXPECT_EQ(api.passType, 2u);
    EXPECT_EQ(api.pass.command, in);
    EXPECT_EQ(api.pass.length, 1u);
    EXPECT_EQ(api.pass.reply, out);
    EXPECT_EQ(api.pass.replyLength, &outLen);
}

TEST(DevAPIDevInfoRule, ARequestedBitOutsideTheObjectsOwnSetIsRefused) {
    struct Case {
        unsigned int flags;
        uint32_t base;
        uint32_t wider;
    };
    // Worked cases: SERIALNUMBER alone is refused by base, whose mask lacks it, and accepted by
    // wider. COSTYPE, 0x1 and the top bit are in neither mask and are refused by both, while flags
    // 0 pass on both.
    const Case cases[] = {
        {0, 0, 0},
        {COSAPI_DEVINFO_COSVERSION, 0, 0},
        {COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_MODULEVERSION, 0, 0},
        {COSAPI_DEVINFO_SERIALNUMBER, COSRet::NOT_SUPPORTED, 0},
        {COSAPI_DEVINFO_COSVERSION | COSAPI_DEVINFO_SERIALNUMBER, COSRet::NOT_SUPPORTED, 0},
        {COSAPI_DEVINFO_COSTYPE, COSRet::NOT_SUPPORTED, COSRet::NOT_SUPPORTED},
        {0x1, COSRet::NOT_SUPPORTED, COSRet::NOT_SUPPORTED},
        {0x80000000u, COSRet::NOT_SUPPORTED, COSRet::NOT_SUPPORTED},
    };
    RecordingDevAPI base;
    WiderDevAPI wider;
    _COSAPI_DevInfo info{};
    for (const Case& c : cases) {
        EXPECT_EQ(base.getDeviceInfo(nullptr, nullptr, c.flags, &info), c.base) << std::hex << c.flags;
        EXPECT_EQ(wider.getDeviceInfo(nullptr, nullptr, c.flags, &info), c.wider) << std::hex << c.flags;
    }
}

TEST(DevAPIProgress, PercentIsTruncatedAndCapped) {
    struct Case {
        unsigned long done;
        unsigned long total;
        unsigned long percent;
    };
    // Worked cases: 1/3 gives 33 and 2/3 gives 66, so the result is truncated rather than rounded.
    // 11/10 is capped at 100, a total of 0 counts as complete, and the pair just below the maximum
    // is expected to give 100.
    const Case cases[] = {
        {0, 10, 0},
        {5, 10, 50},
        {1, 3, 33},
        {2, 3, 66},
        {4095, 4096, 99},
        {10, 10, 100},
        {11, 10, 100},
        {0, 0, 100},
        {4096, 10000, 40},
        {8192, 10000, 81},
        {0xFFFFFFFFFFFFFFFEUL, 0xFFFFFFFFFFFFFFFFUL, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingDevAPI::progressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }
}

TEST(DevAPIProgress, NullCallbackIsNeverCalledAndUserDataIsPassed) {
    std::vector<unsigned long> seen;
    // A null callback is skipped and nothing is recorded.
    RecordingDevAPI::reportProgress(nullptr, &seen, 1, 2);
    EXPECT_TRUE(seen.empty());
    // Each call gets the user pointer and the percent: 1 of 2 gives 50, and 2 of 2 gives 100.
    RecordingDevAPI::reportProgress(&recordProgress, &seen, 1, 2);
    RecordingDevAPI::reportProgress(&recordProgress, &seen, 2, 2);
    EXPECT_EQ(seen, (std::vector<unsigned long>{50, 100}));
}

TEST(DevAPIPassThrough, ReplyCopyFollowsTheTwoCallRule) {
    const unsigned char data[4] = {1, 2, 3, 4};
    unsigned char out[4] = {};

    // A null buffer reports the needed length, 4, and succeeds.
    unsigned long len = 0;
    EXPECT_EQ(RecordingDevAPI::copyReplyOut(data, 4, nullptr, &len), 0u);
    EXPECT_EQ(len, 4u);

    // A length one short gives BUFFER_TOO_SMALL, leaves the length as given and copies nothing
    // into the buffer.
    len = 3;
    EXPECT_EQ(RecordingDevAPI::copyReplyOut(data, 4, out, &len), COSRet::BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(out[0], 0);

    len = 4;
    EXPECT_EQ(RecordingDevAPI::copyReplyOut(data, 4, out, &len), 0u);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(std::memcmp(out, data, 4), 0);

    len = 4;
    // An empty reply sets the length to 0 and succeeds.
    EXPECT_EQ(RecordingDevAPI::copyReplyOut(nullptr, 0, out, &len), 0u);
    EXPECT_EQ(len, 0u);
}
