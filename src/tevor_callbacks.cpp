/*
 * Turns the engines' reports into the framework's device status, operation result and notify id,
 * and turns a notify id into a display text. Each callback reads its context as a tevor_op_context
 * holding the framework record. Where it needs more, it reads the same pointer as the operation's
 * own context type. A non-final report only moves the notify id. An ending sets status 0 and a
 * result of the operation's hundred plus an outcome offset, marks the operation finished and keeps
 * a code. The *_finish functions end an operation the callbacks left open, and
 * ops_get_notify_mid_mesg picks a text, using a progress variant during enrollment.
 */
#include "tevor_callbacks.h"

#include <sys/types.h>

#include <cstdio>

#include "COSAPI/COSCommon.h"
#include "COSAPI/DeviceIo/CommUtility/CommRandom.h"
#include "devices/FingerDevice.h"
#include "devices/deviceConfig/ConfigManager.h"
#include "tevor_bios_finger.h"
#include "tevor_database.h"
#include "tevor_util.h"

namespace {

// Framework result and notify codes: the hundreds name the operation.
enum : int {
    // A result or notify id is a base plus an offset: a verification that times out gives 300 + 4
    // = 304.
    kEnroll = 200,
    kVerify = 300,
    kIdentify = 400,
    kSearch = 600,
    kMatched = 0,  // enrolled, matched or found
    kNoMatch = 1,
    kError = 2,
    kCancelled = 3,
    kTimedOut = 4,
};

constexpr int kNotifyCommunicationError = 1008;
constexpr int kNotifyStorageFull = 1043;
constexpr int kNotifyAlreadyEnrolled = 1094;
// A refused enrollment's text is shown this long before the result is set.
constexpr int kRefusalPauseMs = 1500;

// Notify ids covered by the text table, both ends included. kNotifyTexts[id - 1005] holds the text
// of id, so 1041 is entry 36.
constexpr int kFirstNotifyId = 1005;
constexpr int kLastNotifyId = 1094;
constexpr size_t kNotifyTextSize = 512;

// Each progress format takes the percentage as a signed size through %zd, then a literal percent
// sign and a line break before the text.
const char kPressSensor[] = "请按压传感器";
const char kPressSensorProgress[] = "%zd%%\n请按压传感器";
const char kPartialImage[] = "图像不全，请按压传感器中心区域";
const char kPartialImageProgress[] = "%zd%%\n图像不全，请按压传感器中心区域";
const char kTooRedundant[] = "图像重复过多，请平移手指以更换采集区域";
const char kTooRedundantProgress[] = "%zd%%\n图像重复过多，请平移手指以更换采集区域";
const char kGoodProgress1[] = "%zd%%\n很好，请继续放下和抬起手指";
const char kGoodProgress2[] = "%zd%%\n很好，每次触摸时移动一下你的手指";
const char kGoodProgress3[] = "%zd%%\n很好，请继续录入";

// Unused progress slots stay null from the braced initialisers in the table; progressTextCount
// relies on this.
struct NotifyText {
    const char* plain;
    // Formats with the enrollment's percentage, used while an enrollment
    // runs; several are picked from at random.
    const char* progress[3];
};

const NotifyText kNotifyTexts[] = {
    {"成功", {}},                                                               // 1005
    {"未知错误", {}},                                                           // 1006
    {"参数错误", {}},                                                           // 1007
    {"通信错误", {}},                                                           // 1008
    {"权限错误", {}},                                                           // 1009
    {"文件未找到", {}},                                                         // 1010
    {"加载第三方库失败", {}},                                                   // 1011
    {"初始化第三方库失败", {}},                                                 // 1012
    {"缓冲区过小", {}},                                                         // 1013
    {"内存不足", {}},                                                           // 1014
    {"设备连接失败", {}},                                                       // 1015
    {"互斥量错误", {}},                                                         // 1016
    {"不支持的操作", {}},                                                       // 1017
    {"指令无效", {}},                                                           // 1018
    {"传入数据无效", {}},                                                       // 1019
    {"设备返回数据无效", {}},                                                   // 1020
    {"注册失败", {}},                                                           // 1021
    {"设备枚举失败", {}},                                                       // 1022
    {"设备名称过长", {}},                                                       // 1023
    {"设备名称解析失败", {}},                                                   // 1024
    {"设备类型无效", {}},                                                       // 1025
    {"输入缓冲区不足", {}},                                                     // 1026
    {"固件类型不支持", {}},                                                     // 1027
    {"磁盘格式化失败", {}},                                                     // 1028
    {"函数未实现", {}},                                                         // 1029
    {"密码操作错误", {}},                                                       // 1030
    {"操作超时", {}},                                                           // 1031
    {kPressSensor, {kPressSensorProgress}},                                     // 1032
    {"设备忙", {}},                                                             // 1033
    {"函数无效", {}},                                                           // 1034
    {"验证指纹失败", {}},                                                       // 1035
    {"按压过短，请稳定放置手指", {"%zd%%\n按压过短，请稳定放置手指"}},          // 1036
    {kPartialImage, {kPartialImageProgress}},                                   // 1037
    {"按压过短，请再次按压", {"%zd%%\n按压过短，请再次按压"}},                  // 1038
    {"图像不佳，请清洁手指或传感器", {"%zd%%\n图像不佳，请清洁手指或传感器"}},  // 1039
    {kTooRedundant, {kTooRedundantProgress}},                                   // 1040
    {kPressSensor, {kGoodProgress1, kGoodProgress2, kGoodProgress3}},           // 1041
    {kTooRedundant, {kTooRedundantProgress}},                                   // 1042
    {"存储已满", {}},                                                           // 1043
    {"传感器错误", {}},                                                         // 1044
    {"存储错误", {}},                                                           // 1045
    {"PIN码验证失败", {}},                                                      // 1046
    {"操作取消", {}},                                                           // 1047
    {"权限错误", {}},                                                           // 1048
    {"PIN码已死锁", {}},                                                        // 1049
    {"设备状态错误", {}},                                                       // 1050
    {"BIO_DEV_RUN_COMMAND_FAIL", {}},                                           // 1051
    {"BIO_DEV_AUTH_FAIL", {}},                                                  // 1052
    {"BIO_DEV_PIN_CONFIRM_FAIL", {}},                                           // 1053
    {"BIO_DEV_CHECKDATA_FAIL", {}},                                             // 1054
    {"BIO_DEV_DEV_OPERATING", {}},                                              // 1055
    {"BIO_DEV_PIN_UNINIT", {}},                                                 // 1056
    {"BIO_DEV_ALREADY_AVAILABLE", {}},                                          // 1057
    {"BIO_DEV_DATA_NOT_FOUND", {}},                                             // 1058
    {"BIO_DATA_LEN_ERROR", {}},                                                 // 1059
    {"BIO_BASEAPI_INVALID", {}},                                                // 1060
    {"BIO_DEV_TYPE_UNSUPPORT", {}},                                             // 1061
    {"BIO_CMD_COMPOSER_INVALID", {}},                                           // 1062
    {"BIO_DEV_STRUCT_INVALID", {}},                                             // 1063
    {"BIO_DEV_P1P2_INVALID", {}},                                               // 1064
    {"BIO_DEV_LE_INVALID", {}},                                                 // 1065
    {"BIO_SM_OBJ_ERROR", {}},                                                   // 1066
    {"BIO_APP_NOT_OPEN", {}},                                                   // 1067
    {"BIO_APP_EXISTS", {}},                                                     // 1068
    {"BIO_APP_REOPEN", {}},                                                     // 1069
    {"BIO_APP_NOT_FOUND", {}},                                                  // 1070
    {"BIO_SYM_KEY_NOT_FOUND", {}},                                              // 1071
    {"BIO_APP_MUTLIOPEN_ERROR", {}},                                            // 1072
    {"BIO_CONT_NOT_FOUND", {}},                                                 // 1073
    {"BIO_FILE_EXISTS", {}},                                                    // 1074
    {"BIO_CONT_KEYPAIR_NOT_FOUND", {}},                                         // 1075
    {"BIO_CERT_NOT_FOUND", {}},                                                 // 1076
    {"BIO_DATA_WRITE_ERROR", {}},                                               // 1077
    {"BIO_ASYM_VERIFY_ERROR", {}},                                              // 1078
    {"BIO_SESSKEY_ALG_INVALID", {}},                                            // 1079
    {"BIO_ASYM_ENC_ERROR", {}},                                                 // 1080
    {"BIO_ASYM_DEC_ERROR", {}},                                                 // 1081
    {"BIO_ASYM_SIG_ERROR", {}},                                                 // 1082
    {"BIO_HASH_ALG_INVALID", {}},                                               // 1083
    {"BIO_NEED_MORE_DATA", {}},                                                 // 1084
    {"BIO_KEY_NOT_FOUND", {}},                                                  // 1085
    {"BIO_FILE_OFFSET_OVERFLOW", {}},                                           // 1086
    {"BIO_KEYAGREE_DATA_GEN_ERROR", {}},                                        // 1087
    {"BIO_KEYAGREE_ERROR", {}},                                                 // 1088
    {"BIO_CON_EXISTS", {}},                                                     // 1089
    {"BIO_FILE_SIZE_OVERFLOW", {}},                                             // 1090
    {"正在打开设备", {}},                                                       // 1091
    {kPressSensor, {kGoodProgress1, kGoodProgress2, kGoodProgress3}},           // 1092
    {kPartialImage, {kPartialImageProgress}},                                   // 1093
    {"按压的指纹与已有的指纹模板重复", {}},                                     // 1094
};
// Checks only the count. The table must also stay in id order, since an entry's position alone
// decides which id it serves.
static_assert(sizeof(kNotifyTexts) / sizeof(kNotifyTexts[0]) == kLastNotifyId - kFirstNotifyId + 1,
              "one text per notify id");

// Counts the leading non-null formats, at most 3. The first null slot ends the count.
size_t progressTextCount(const NotifyText& text) {
    size_t n = 0;
    while (n < 3 && text.progress[n] != nullptr) ++n;
    return n;
}

// Press reports of a running enrollment: they only change the notify id.
bool isEnrollPressState(uint32_t state) {
    // tevor_enroll_finish uses this set as well: an engine that stops on one of these states
    // without ending the operation is reported as UNKOWN.
    switch (state) {
    case COSRet::DEV_WAITING:
    case COSRet::DEV_FP_NO_FINGER:
    case COSRet::DEV_FP_NOT_FULL_FINGER:
    case COSRet::DEV_FP_NO_FINGER_FEATURE:
    case COSRet::DEV_FP_BAD_IMAGE:
    case COSRet::DEV_FP_REDUNDANT:
    case COSRet::DEV_FP_GOOD_FINGER:
    case COSRet::DEV_FP_WAIT_FINGEROFF:
    case COSRet::DEV_FP_NOT_FULL_FINGER_ACCEPT:
    case COSRet::DEV_FP_SIMILAR: return true;
    default: return false;
    }
}

// Every ending except a refusal goes through here. The framework gets status, result and notify id
// together; finished and code later tell the *_finish functions that the operation ended, and with
// which code.
void finish(tevor_op_context* op, uint32_t code, int status, int result, int notify_mid) {
    tevor_set_outcome(op->record, status, result, notify_mid);
    op->finished = true;
    op->code = code;
}

// Ends the operation of base with the result and notify id of its state.
void finishWithState(tevor_op_context* op, uint32_t state, int base) {
    // States without an outcome of their own count as errors: an enrollment cancelled with
    // DEV_OP_CANCEL gives 203, an unlisted state gives 202. The state itself becomes the
    // operation's code.
    int offset = kError;
    switch (state) {
    case COSRet::OK: offset = kMatched; break;
    case COSRet::DEV_FP_COMMON_ERROR: offset = kNoMatch; break;
    case COSRet::DEV_OP_CANCEL: offset = kCancelled; break;
    case COSRet::DEV_TIMEOUT: offset = kTimedOut; break;
    default: break;
    }
    finish(op, state, 0, base + offset, base + offset);
}

// A refused enrollment: its own text first, the result after a pause.
void refuseEnroll(tevor_op_context* op, uint32_t state, int notify_mid) {
    // The refusal's own notify id is set alone and held for the pause, which runs on the calling
    // thread. Status and result follow, and the notify id is not reset, so the refusal text stays
    // shown.
    tevor_set_notify(op->record, notify_mid);
    CommUtil_Sleep(kRefusalPauseMs);
    tevor_set_status_result(op->record, 0, kEnroll + kError);
    op->finished = true;
    op->code = state;
}

// A context is usable only when it carries a framework record. Callers answer ARGUMENTBAD when
// this returns null.
tevor_op_context* opOf(void* context) {
    auto* op = static_cast<tevor_op_context*>(context);
    if (op == nullptr || op->record == nullptr) return nullptr;
    return op;
}

// The operation of a verification callback when its state is final. Null
// without an operation (*rc ARGUMENTBAD) and for a state that is not final,
// which only changes the notify id.
tevor_op_context* finalOp(void* context, uint32_t code, unsigned char final, uint32_t* rc) {
    tevor_op_context* op = opOf(context);
    if (op == nullptr) {
        *rc = COSRet::ARGUMENTBAD;
        return nullptr;
    }
    // A non-final report moves the notify id to the one mapped from its COS code and leaves *rc
    // unchanged.
    if (!final) {
        tevor_set_notify(op->record, static_cast<int>(Tevor_Util_GetNotifyIdFromCOSRet(code)));
        return nullptr;
    }
    return op;
}

// A cross-cast from the database view to the enrollment view of the same device object. It gives
// null when the device does not implement TevorEnrollState.
const TevorEnrollState* enrollStateOf(const bio_dev* record) {
    return dynamic_cast<const TevorEnrollState*>(tevor_db_device(record));
}

}  // namespace

void tevor_set_dev_status(bio_dev* record, int status) {
    bio_set_dev_status(record, status);
}

void tevor_set_notify(bio_dev* record, int notify_mid) {
    bio_set_notify_abs_mid(record, notify_mid);
}

void tevor_set_status_result(bio_dev* record, int status, int result) {
    bio_set_dev_status(record, status);
    bio_set_ops_abs_result(record, result);
}

// Status and result are set before the notify id.
void tevor_set_outcome(bio_dev* record, int status, int result, int notify_mid) {
    tevor_set_status_result(record, status, result);
    bio_set_notify_abs_mid(record, notify_mid);
}

int tevor_enroll_callback(int state, unsigned long progress, const _COSAPI_FPRecord* new_record, void* context) {
    TEVOR_ENTER();
    TEVOR_LOG("devStatus = 0x%x, progress = %zd, newRecord = 0x%x", static_cast<unsigned int>(state),
              static_cast<ssize_t>(progress), static_cast<unsigned int>(reinterpret_cast<uintptr_t>(new_record)));
    uint32_t rc = COSRet::OK;
    // A report without a usable operation changes nothing and is answered with ARGUMENTBAD.
    tevor_op_context* op = opOf(context);
    const uint32_t code = static_cast<uint32_t>(state);
    if (op == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (code == COSRet::OK) {
        // The same pointer is read as a tevor_enroll_context for the uid, slot and index name
        // under which the new record is stored, so an enrollment must pass that type as its
        // context.
        auto* ctx = static_cast<tevor_enroll_context*>(context);
        // The enrollment succeeds only when the database write does. A failed write ends it as 202
        // with the write's code, and that code is also the callback's return value.
        rc = tevor_db_write(op->record, ctx->uid, ctx->index, ctx->index_name, new_record);
        if (rc == COSRet::OK) finish(op, COSRet::OK, 0, kEnroll + kMatched, kEnroll + kMatched);
        else finish(op, rc, 0, kEnroll + kError, kEnroll + kError);
    } else if (code == COSRet::DEV_FP_NO_FINGER || code == COSRet::DEV_FP_NO_FINGER_FEATURE ||
               code == COSRet::DEV_FP_BAD_IMAGE || code == COSRet::DEV_FP_WAIT_FINGEROFF) {
        // No text of its own: the previous one stays.
    } else if (isEnrollPressState(code)) {
        // The remaining press states map their COS code to a notify id. During an enrollment the
        // text reader shows that id's progress variant when it has one.
        tevor_set_notify(op->record, static_cast<int>(Tevor_Util_GetNotifyIdFromCOSRet(code)));
    } else if (code == COSRet::DEV_STORAGE_FULL) {
        // A full store and a finger already on the device each show their own text before the 202
        // result.
        refuseEnroll(op, code, kNotifyStorageFull);
    } else if (code == TEVOR_FINGER_ALREADY_ENROLLED) {
        refuseEnroll(op, code, kNotifyAlreadyEnrolled);
    } else if (code == COSRet::DEV_OP_CANCEL || code == COSRet::DEV_TIMEOUT) {
        // Cancel and timeout end the enrollment as 203 and 204.
        finishWithState(op, code, kEnroll);
    } else {
        // Any other report ends the enrollment as an error and keeps the report as its code.
        finish(op, code, 0, kEnroll + kError, kEnroll + kError);
    }
    TEVOR_LEAVE(rc);
    return static_cast<int>(rc);
}

int tevor_verify_callback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                          void* context) {
    (void)results;
    (void)count;
    TEVOR_ENTER();
    TEVOR_LOG("devStatus = 0x%x, finalStatus = %d", static_cast<unsigned int>(state), final);
    uint32_t rc = COSRet::OK;
    const uint32_t code = static_cast<uint32_t>(state);
    // Results are not read: a verification outcome depends only on the state.
    if (tevor_op_context* op = finalOp(context, code, final, &rc)) {
        // A communication failure keeps the 302 result but shows notify 1008 instead of 302.
        if (code == COSRet::COMMUNICATE_FAIL) finish(op, code, 0, kVerify + kError, kNotifyCommunicationError);
        else finishWithState(op, code, kVerify);
    }
    TEVOR_LEAVE(rc);
    return static_cast<int>(rc);
}

int tevor_identify_callback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                            void* context) {
    TEVOR_ENTER();
    TEVOR_LOG("devStatus = 0x%x, finalStatus = %d", static_cast<unsigned int>(state), final);
    uint32_t rc = COSRet::OK;
    const uint32_t code = static_cast<uint32_t>(state);
    if (tevor_op_context* op = finalOp(context, code, final, &rc)) {
        // The outcome is set before the uid is looked up. Only the first result's record decides
        // the uid.
        finishWithState(op, code, kIdentify);
        if (code == COSRet::OK && results != nullptr && count != 0) {
            auto* ctx = static_cast<tevor_identify_context*>(context);
            // Without an owner the uid stays as the framework gave it.
            tevor_get_uid_of_record(op->record, &results[0].record, &ctx->uid);
        }
    }
    TEVOR_LEAVE(rc);
    return static_cast<int>(rc);
}

int tevor_search_callback(int state, unsigned char final, const _COSAPI_VerifyFPResult* results, unsigned long count,
                          void* context) {
    TEVOR_ENTER();
    TEVOR_LOG("devStatus = 0x%x, finalStatus = %d", static_cast<unsigned int>(state), final);
    uint32_t rc = COSRet::OK;
    const uint32_t code = static_cast<uint32_t>(state);
    if (tevor_op_context* op = finalOp(context, code, final, &rc)) {
        // Any list left from an earlier report is freed first, so ctx->result_list is null after
        // every failure.
        auto* ctx = static_cast<tevor_search_context*>(context);
        // The list goes out with a successful outcome only.
        bio_sto_free_feature_info_list(ctx->result_list);
        ctx->result_list = nullptr;
        if (code != COSRet::OK) {
            finishWithState(op, code, kSearch);
        } else {
            // The current configuration's BIOS-finger switch decides how results become entries:
            // BIOS feature entries, or a feature database lookup for the context's uid and index
            // range. A failed configuration read ends the search as 602 with that read's code.
            DevConfigAll* config = nullptr;
            feature_info* list = nullptr;
            rc = ConfigManager::getInstance()->getCurConfig(&config);
            if (rc == COSRet::OK) {
                if (config->getBiosFingers()->m_bios_finger_on)
                    rc = tevor_bios_verify_results_2_infolist(op->record, ctx->uid, results, count, &list);
                else
                    rc = tevor_db_read_infolist_from_verify_result(op->record, ctx->uid, ctx->idx_start, ctx->idx_end,
                                                                   results, count, &list);
            }
            // On success the list moves into the context, where result_list carries it out. On
            // failure any partial list is freed here.
            if (rc == COSRet::OK) {
                ctx->result_list = list;
                finish(op, COSRet::OK, 0, kSearch + kMatched, kSearch + kMatched);
            } else {
                bio_sto_free_feature_info_list(list);
                finish(op, rc, 0, kSearch + kError, kSearch + kError);
            }
        }
    }
    TEVOR_LEAVE(rc);
    return static_cast<int>(rc);
}

// Called after the engine returns. If no callback ended the enrollment, the engine's code goes
// through the callback once more, with OK and press states changed to UNKOWN so that an ending
// branch runs. For example, an unreported DEV_TIMEOUT ends as 204.
uint32_t tevor_enroll_finish(uint32_t engine_code, void* context) {
    tevor_op_context* op = opOf(context);
    if (op == nullptr) return COSRet::ARGUMENTBAD;
    if (!op->finished) {
        uint32_t state = engine_code;
        if (state == COSRet::OK || isEnrollPressState(state)) state = COSRet::UNKOWN;
        tevor_enroll_callback(static_cast<int>(state), 0, nullptr, context);
    }
    return op->code;
}

// The same for the verification-style callbacks: one final report is sent without results, and
// engine OK becomes UNKOWN. The answer is the operation's code, or the engine's code if the
// callback still left the operation open.
uint32_t tevor_verify_finish(tevor_verify_callback_t callback, uint32_t engine_code, void* context) {
    tevor_op_context* op = opOf(context);
    if (op == nullptr || callback == nullptr) return COSRet::ARGUMENTBAD;
    if (!op->finished) {
        uint32_t state = engine_code == COSRet::OK ? static_cast<uint32_t>(COSRet::UNKOWN) : engine_code;
        callback(static_cast<int>(state), 1, nullptr, 0, context);
    }
    return op->finished ? op->code : engine_code;
}

// There is no text of its own for device status or operation result; both getters answer null.
const char* ops_get_dev_status_mesg(bio_dev* record) {
    (void)record;
    TEVOR_ENTER();
    TEVOR_LEAVE(COSRet::OK);
    return nullptr;
}

const char* ops_get_ops_result_mesg(bio_dev* record) {
    (void)record;
    TEVOR_ENTER();
    TEVOR_LEAVE(COSRet::OK);
    return nullptr;
}

const char* ops_get_notify_mid_mesg(bio_dev* record) {
    TEVOR_ENTER();
    // Each thread has its own buffer: a text stays valid until the same thread asks again.
    thread_local char buffer[kNotifyTextSize];
    const char* text = nullptr;
    uint32_t rc = COSRet::ARGUMENTBAD;
    if (record != nullptr) {
        // Asked on any thread: the device object stays while its state is read.
        FingerDeviceHold hold(record->dev_priv);
        int id = bio_get_notify_mid(record);
        rc = COSRet::OK;
        // Ids outside the table answer null with rc OK.
        if (id >= kFirstNotifyId && id <= kLastNotifyId) {
            const NotifyText& entry = kNotifyTexts[id - kFirstNotifyId];
            size_t variants = progressTextCount(entry);
            // Texts without progress formats come straight from the table and need no buffer.
            if (variants == 0) {
                text = entry.plain;
            } else {
                // The held device's enrollment view is used when there is one. Otherwise it is
                // looked up through the record's database device.
                const TevorEnrollState* enroll = hold.get();
                if (enroll == nullptr) enroll = enrollStateOf(record);
                if (enroll != nullptr && enroll->isOPEnroll()) {
                    // A failed draw shows the first text.
                    uint32_t pick = 0;
                    // With one format no draw is made. With more, a value below the count is
                    // drawn, so id 1041 shows one of its three formats.
                    if (variants > 1 && CommUtil_GenRandomBelow(static_cast<uint32_t>(variants), &pick) != 0) pick = 0;
                    const char* format = entry.progress[pick];
                    // The percentage is the enrollment's current 0 to 100 value: 40 gives 40, a
                    // percent sign and a line break before the text. snprintf cuts the text to the
                    // 512-byte buffer.
                    snprintf(buffer, sizeof(buffer), format, static_cast<ssize_t>(enroll->getEnrollProgress()));
                } else {
                    // Outside an enrollment the plain text is copied into the buffer, so both
                    // branches return the same storage.
                    snprintf(buffer, sizeof(buffer), "%s", entry.plain);
                }
                text = buffer;
            }
        }
    }
    TEVOR_LEAVE(rc);
    return text;
}
