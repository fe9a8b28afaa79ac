// Records on the device: listing, deleting, calibrating, and the record helpers.
#include <cstring>
#include <new>
#include <vector>

#include "COSAPI/COSAPI_Biometric.h"
#include "COSAPI/COSCommon.h"
#include "devices/FingerDevice.h"
#include "devices/FingerDevice_internal.h"
#include "devices/power_state_monitor.h"
#include "tevor_util.h"

namespace {

// Records read by one listing at first.
constexpr uint64_t kListRecords = 100;
// The most records a listing grows to when the device holds more.
constexpr uint64_t kMaxListRecords = 65536;

}  // namespace

// Makes at most three attempts. Each attempt frees the previous buffer, allocates `capacity`
// records and presets every slot's type to `kind`. It then passes the capacity in `n` and gets
// back the device's count. For example, 100 slots against a device that reports 250 gives a second
// attempt with 250 slots. An attempt that still reports more than it was given ends with
// BUFFER_TOO_SMALL after the third try.
uint32_t FingerDevice_ReadDeviceList(_COSAPIContext* context, _COSAPI_FPDataType kind, FingerRecordList& out) {
    uint64_t capacity = kListRecords;
    for (int attempt = 0; attempt < 3; ++attempt) {
        out.reset();
        uint32_t rc = COSAPI_NewFPRecord(capacity, &out.records);
        if (rc != COSRet::OK) return rc;
        out.capacity = capacity;
        // The type of every slot is set before the listing call, so each slot asks for the same
        // record kind.
        for (uint64_t i = 0; i < capacity; ++i) out.records[i].type = kind;
        uint64_t n = capacity;
        rc = FingerDevice_Calls().getFPList(context, nullptr, out.records, &n);
        if (rc != COSRet::OK) {
            out.reset();
            // The list grows only when the device names a count that is larger than this buffer
            // and no more than kMaxListRecords; any other failure is returned as it is, with the
            // list already emptied.
            if ((rc == COSRet::BUFFER_TOO_SMALL || rc == 0xFFFFFFFFu) && n > capacity && n <= kMaxListRecords) {
                capacity = n;
                continue;
            }
            return rc;
        }
        // A success that claims more records than the buffer holds cannot be read safely, so the
        // list is dropped and the answer is RECEIVE_DATA_INVALID.
        if (n > capacity) {
            out.reset();
            return COSRet::RECEIVE_DATA_INVALID;
        }
        out.count = n;
        return COSRet::OK;
    }
    return COSRet::BUFFER_TOO_SMALL;
}
// On success the caller owns `*list` and frees it with freeFPList and the returned count. The list
// mutex is taken before the context mutex, and both are released in reverse order.
uint32_t FingerDevice::getFPList(_COSAPI_FPRecord** list, unsigned long* count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (count == nullptr || list == nullptr) {
        rc = COSRet::ARGUMENTBAD;
    } else if (g_system_sleeping.load()) {
        TEVOR_LOG("system is sleeping, skip get list");
        rc = COSRet::DEV_STATE_INVALID;
    } else if (!m_inited) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        *list = nullptr;
        // The counter is raised before waiting on the list mutex and lowered on both paths, so it
        // counts callers that are waiting for or holding that mutex.
        m_get_list_requested.fetch_add(1);
        if (CommUtil_Mutex_Lock(m_get_list_mutex) != 0) {
            m_get_list_requested.fetch_sub(1);
            rc = COSRet::MUTEX_ERROR;
        } else {
            {
                std::lock_guard<std::recursive_mutex> use(m_context_mutex);
                rc = selectRecords(list, count);
            }
            m_get_list_requested.fetch_sub(1);
            CommUtil_Mutex_Unlock(m_get_list_mutex);
        }
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// Template devices are listed twice, once as templates and once as indexes, and the two lists are
// paired by position. A template is kept when its paired index lies in [start, start + range). For
// index devices any index at or above start is kept. Example: with start 10 and range 5, the
// indexes 9, 10, 14 and 15 keep the records paired with 10 and 14.
uint32_t FingerDevice::selectRecords(_COSAPI_FPRecord** out, unsigned long* out_count) {
    const bool templates = m_devFeature.m_fpdata_type == COSAPI_FPDATA_DATA;
    const uint64_t start = m_devFeature.m_start_enroll_id;
    const uint64_t range = m_devFeature.m_max_total_record_count;

    FingerRecordList device;
    uint32_t rc = FingerDevice_ReadDeviceList(m_context, templates ? COSAPI_FPDATA_DATA : COSAPI_FPDATA_INDEX, device);
    if (rc != COSRet::OK) return rc;
    FingerRecordList indexes;
    if (templates) {
        rc = FingerDevice_ReadDeviceList(m_context, COSAPI_FPDATA_INDEX, indexes);
        if (rc != COSRet::OK) return rc;
        // Pairing by position needs both listings to have the same length; a mismatch is reported
        // rather than guessed at.
        if (indexes.count != device.count) return COSRet::IN_DATA_INVALID;
    }

    std::vector<uint64_t> picked;
    try {
        for (uint64_t k = 0; k < device.count; ++k) {
            if (templates) {
                const uint64_t index = indexes.records[k].index;
                // Writing the test as index - start < range, after index >= start, keeps start +
                // range from overflowing.
                if (index >= start && index - start < range) picked.push_back(k);
            } else if (device.records[k].index >= start) {
                picked.push_back(k);
            }
        }
    } catch (const std::bad_alloc&) {
        return COSRet::HOST_MEMORY;
    }
    TEVOR_LOG("finger record list count: %zd", picked.size());
    // With no match there is no allocation: the caller gets null and 0 with OK.
    if (picked.empty()) {
        *out = nullptr;
        *out_count = 0;
        return COSRet::OK;
    }
    _COSAPI_FPRecord* list = nullptr;
    // The chosen records are copied into a fresh list, so they outlive `device` and `indexes`,
    // which are freed when this method returns.
    rc = COSAPI_NewFPRecord(picked.size(), &list);
    if (rc != COSRet::OK) return rc;
    for (size_t i = 0; i < picked.size(); ++i) {
        rc = COSAPI_CopyFPRecord(&list[i], &device.records[picked[i]]);
        if (rc != COSRet::OK) {
            COSAPI_DeleteFPRecord(list, picked.size());
            return rc;
        }
    }
    printFPRecords(list, picked.size());
    *out = list;
    *out_count = picked.size();
    return COSRet::OK;
}

// Deleting takes the operation mutex, then the context mutex, the same order calibrate uses.
uint32_t FingerDevice::deleteFPList(const _COSAPI_FPRecord* list, unsigned long count) {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (list == nullptr) {
        // The device library reads a null list as "delete every record".
        rc = COSRet::ARGUMENTBAD;
    } else if (!m_inited || CommUtil_Mutex_Lock(m_op_mutex) != 0) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        {
            std::lock_guard<std::recursive_mutex> use(m_context_mutex);
            rc = COSAPI_DeleteFP(m_context, nullptr, list, count);
        }
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

uint32_t FingerDevice::calibrate() {
    TEVOR_ENTER();
    uint32_t rc = COSRet::OK;
    if (!m_inited || CommUtil_Mutex_Lock(m_op_mutex) != 0) {
        rc = COSRet::MUTEX_ERROR;
    } else {
        {
            std::lock_guard<std::recursive_mutex> use(m_context_mutex);
            rc = COSAPI_CalibrateFP(m_context, nullptr);
        }
        CommUtil_Mutex_Unlock(m_op_mutex);
    }
    TEVOR_LEAVE(rc);
    return rc;
}

// OK means the two records are the same, IN_DATA_INVALID means they differ, and ARGUMENTBAD means
// a record is missing or of an unknown kind. Index records compare by index and templates byte by
// byte.
uint32_t FingerDevice::isFingerIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b) {
    if (a == nullptr || b == nullptr) return COSRet::ARGUMENTBAD;
    if (a->type != b->type) return COSRet::IN_DATA_INVALID;
    if (a->type == COSAPI_FPDATA_INDEX) return a->index == b->index ? COSRet::OK : COSRet::IN_DATA_INVALID;
    if (a->type != COSAPI_FPDATA_DATA) return COSRet::ARGUMENTBAD;
    if (a->length != b->length) return COSRet::IN_DATA_INVALID;
    // Two empty templates are equal without their data pointers being read.
    if (a->length == 0) return COSRet::OK;
    if (a->data == nullptr || b->data == nullptr) return COSRet::ARGUMENTBAD;
    return std::memcmp(a->data, b->data, a->length) == 0 ? COSRet::OK : COSRet::IN_DATA_INVALID;
}

uint32_t FingerDevice::newFPList(unsigned long n, _COSAPI_FPRecord** list) {
    return COSAPI_NewFPRecord(n, list);
}

// For an index record the first four bytes of `data` are read as a big-endian index; fewer than
// four bytes answer IN_DATA_INVALID. Any other kind is initialised as template data.
uint32_t FingerDevice::newFPRecord(_COSAPI_FPDataType kind, const unsigned char* data, unsigned long length,
                                   _COSAPI_FPRecord** record) {
    if (record == nullptr || data == nullptr) return COSRet::ARGUMENTBAD;
    uint32_t rc = COSAPI_NewFPRecord(1, record);
    if (rc != COSRet::OK) return rc;
    if (kind == COSAPI_FPDATA_INDEX) {
        if (length < 4) return COSRet::IN_DATA_INVALID;
        return COSAPI_InitFPRecord_Index(*record, tevor_get_be32(data));
    }
    return COSAPI_InitFPRecord_Data(*record, data, length);
}

uint32_t FingerDevice::newFPRecord(unsigned long index, _COSAPI_FPRecord** record) {
    if (record == nullptr) return COSRet::ARGUMENTBAD;
    uint32_t rc = COSAPI_NewFPRecord(1, record);
    if (rc != COSRet::OK) return rc;
    return COSAPI_InitFPRecord_Index(*record, index);
}

uint32_t FingerDevice::freeFPList(_COSAPI_FPRecord* list, unsigned long n) {
    COSAPI_DeleteFPRecord(list, n);
    return COSRet::OK;
}

uint32_t FingerDevice::freeFPRecord(_COSAPI_FPRecord* record) {
    COSAPI_DeleteFPRecord(record, 1);
    return COSRet::OK;
}

// The arguments are taken source first and passed on target first, in the order
// COSAPI_CopyFPRecord takes.
uint32_t FingerDevice::copyFPRecord(const _COSAPI_FPRecord* source, _COSAPI_FPRecord* target) {
    if (source == nullptr || target == nullptr) return COSRet::ARGUMENTBAD;
    return COSAPI_CopyFPRecord(target, source);
}

// Records of other kinds produce no line.
uint32_t FingerDevice::printFPRecords(const _COSAPI_FPRecord* list, unsigned long n) {
    if (list == nullptr) return COSRet::ARGUMENTBAD;
    for (unsigned long i = 0; i < n; ++i) {
        if (list[i].type == COSAPI_FPDATA_INDEX) {
            TEVOR_LOG("finger[%zd]: %zd", static_cast<size_t>(i), static_cast<size_t>(list[i].index));
        } else if (list[i].type == COSAPI_FPDATA_DATA) {
            // Templates are never written to the log, only their size.
            TEVOR_LOG("finger[%zd]: template of %zd bytes", static_cast<size_t>(i),
                      static_cast<size_t>(list[i].length));
        }
    }
    return COSRet::OK;
}
