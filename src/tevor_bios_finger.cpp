#include "tevor_bios_finger.h"

#include <sys/types.h>

#include <cstdio>

#include "COSAPI/COSCommon.h"
#include "tevor_database.h"
#include "tevor_util.h"

namespace {

// One entry per record, each put in front of the list.
template <typename RecordAt>
uint32_t recordsToInfolist(bio_dev* record, int uid, unsigned long count, RecordAt recordAt, feature_info** list) {
    feature_info* head = nullptr;
    for (unsigned long i = 0; i < count; ++i) {
        char name[33];
        snprintf(name, sizeof(name), "finger_%d_%zd", uid, static_cast<ssize_t>(i));
        feature_info* entry = nullptr;
        uint32_t rc = tevor_record_2_feature_info(record, uid, static_cast<int>(i), name, recordAt(i), &entry);
        if (rc != COSRet::OK) {
            bio_sto_free_feature_info_list(head);
            return rc;
        }
        entry->next = head;
        head = entry;
    }
    *list = head;
    return COSRet::OK;
}

}  // namespace

uint32_t tevor_bios_verify_results_2_infolist(bio_dev* record, int uid, const _COSAPI_VerifyFPResult* results,
                                              unsigned long count, feature_info** list) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::ARGUMENTBAD;
    if (list != nullptr) {
        *list = nullptr;
        if (results != nullptr)
            rc = recordsToInfolist(
                record, uid, count, [results](unsigned long i) { return &results[i].record; }, list);
    }
    TEVOR_LEAVE(rc);
    return rc;
}
