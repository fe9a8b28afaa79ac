// Fuzz target: the devices behind a CCID card reader over the CCID sender on
// the fake transport: the answer to a warm or cold reset into the caller's
// room, the card's answers with their T=0 follow-up (resend, GET RESPONSE)
// through the raw pass-through, and the loader's reset at connect and its
// image of hex-text APDU lines, each answered by a status word. A fresh set of
// objects per input; every room handed out is guarded.
//
// Input: the operations (fuzz_support.h: a count byte, then which and an
// argument for each), the loader's image as a run (up to 512 bytes; an empty
// run takes a built-in two-line image), then the replies, each a form byte and
// a run. Form bits 0-1: 0 and 1 the run and 90 00, 2 and 3 the run as it is.
#include <vector>

#include "COSAPI/commands/BaseAPIEx_CCIDKey.h"
#include "COSAPI/device/DevAPI_CCIDCommon.h"
#include "COSAPI/device/DevAPI_CCIDFPLoader.h"
#include "COSAPI/secondary/ReaderAPI_CCIDCommon.h"
#include "family_fuzz_support.h"

using qvfuzz::Bytes;

namespace {

constexpr size_t kMaxCcidOperations = 6;
constexpr size_t kMaxCcidReplies = 32;

std::vector<Bytes> CardAnswer(const Bytes&, const Bytes& entry) {
    const qvfuzz::ScriptedReply r = qvfuzz::Unpack(entry);
    Bytes answer;
    if (!qvfuzz::WithStatusWord(r, &answer)) answer = r.bytes;
    return {answer};
}

struct CcidObjects {
    explicit CcidObjects(BaseAPIEx_CCIDKey* s) : reader(s), common(s), loader(s) {}
    ReaderAPI_CCIDCommon reader;
    DevAPI_CCIDCommon common;
    DevAPI_CCIDFPLoader loader;
};

void RunCcid(CcidObjects& o, void* h, _cosDeviceContext* dc, const Bytes& image, uint8_t which, uint8_t arg) {
    static const char kImage[] = "00A4040002A0B1\r\n80E600000101\n";
    switch (which % 4) {
    case 0: {
        qvfuzz::Room<> room(arg & 0x7F);
        unsigned char* out = (arg & 0x80) != 0 ? nullptr : room.data();
        uint64_t length = out != nullptr ? room.size() : 0;
        const uint32_t ret = (arg & 1) != 0 ? o.reader.coldReset(h, dc, 0, out, &length)
                                            : o.reader.warmReset(h, dc, 0, out, &length);
        if (out != nullptr) qvfuzz::CheckWithin(ret, length, room.size());
        break;
    }
    case 1: (void)qvfuzz::PassThrough(o.common, h, dc, 0, {0x00, 0xB0, 0x00, 0x00, 0x20}, arg); break;
    case 2: {
        const unsigned char name[] = "fuzz-family";
        (void)o.loader.initdevice(h, dc, name, sizeof(name));
        break;
    }
    default:
        if (image.empty())
            (void)o.loader.downloadCOSFile(h, dc, reinterpret_cast<const unsigned char*>(kImage), sizeof(kImage) - 1,
                                           nullptr, nullptr);
        else (void)o.loader.downloadCOSFile(h, dc, image.data(), image.size(), nullptr, nullptr);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static qvfuzz::ExchangeLine line(121, &CardAnswer);
    if (line.handle() == nullptr) return 0;
    qvfuzz::Input in(data, size);
    const auto ops = qvfuzz::Operations(in, kMaxCcidOperations);
    const Bytes image = in.run(512);
    line.Script(qvfuzz::NextFormedReplies(in, kMaxCcidReplies));

    BaseAPIEx_CCIDKey sender;
    _cosDeviceContext dc = qvfuzz::TimedContext(10);
    CcidObjects objects(&sender);
    for (const auto& op : ops) RunCcid(objects, line.handle(), &dc, image, op.first, op.second);
    return 0;
}
