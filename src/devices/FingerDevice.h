// The fingerprint device object: the connection to the serial module, its
// device information and features, the records on it, and the hand-over
// between the framework thread that runs a device operation and the threads
// that ask for a list, a connection or a stop meanwhile.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "COSAPI/COSAPI.h"
#include "COSAPI/COSCommon.h"
#include "devices/tevor_device.h"

struct FingerRecordList;

// What the driver knows about the device family, from the configuration
// entry of its COS type and the device information.
struct fingerDevFeature {
    int m_fpdata_type;                  // 1 index records, 2 template data records
    bool m_sn_binding;                  // stored samples belong to one device serial
    int m_product_id;                   // ulProductID
    bool m_sync_device_records;         // database and device records kept in step
    uint64_t m_max_user_record_count;   // carried only
    uint64_t m_max_total_record_count;  // usable slots from the start index
    uint64_t m_start_enroll_id;         // first record index the driver uses
    bool m_support_usb_selective_suspend;
    bool m_verify_before_enroll;
    bool m_support_led_control;
};

// The framework record's device reference holds it as a TevorDbDevice (the
// first base, so the pointer is the object's own); the notify texts find the
// enrollment state through it.
class FingerDevice : public TevorDbDevice, public TevorEnrollState {
public:
    // How long a stop waits for the operation it ends (milliseconds).
    static constexpr unsigned long kStopWaitMs = 5000;
    // How long a stop that finds no operation waits for one to begin.
    static constexpr unsigned long kStopGraceMs = 1000;
    // Pause between two state polls of a running enrollment or verification.
    static constexpr unsigned long kPollPauseMs = 20;
    // Restarts of one verification after failures that call for one.
    static constexpr size_t kMaxVerifyRestarts = 3;
    // Reconnects in place after failed polls in a row; the next failed poll
    // ends the verification.
    static constexpr size_t kMaxInPlaceReconnects = 3;
    // After a cancelled verification the red LED goes off this much later.
    static constexpr unsigned long kLedOffDelayMs = 500;

    // Creates the four named mutexes and, for the first device object of the
    // process, starts the power-state monitor. A null element, or a mutex that
    // cannot be created, leaves the object unusable (isInited() false).
    explicit FingerDevice(const _COSAPI_ENUM_ELEMENT* element);
    ~FingerDevice() override;
    FingerDevice(const FingerDevice&) = delete;
    FingerDevice& operator=(const FingerDevice&) = delete;

    bool isInited() const { return m_inited; }

    // Holds on a device object: a framework operation holds the object that
    // its record refers to, so that the device manager does not discard it
    // meanwhile. acquire answers null when reference (a record's device
    // reference) names no live device object; release ends one hold.
    static FingerDevice* acquire(const void* reference);
    void release();
    // True while the object is held or an operation runs on it.
    static bool referenceInUse(const void* reference);
    // The live device object that reference names, else null (one the device
    // manager has discarded included). Not a hold: the caller keeps the
    // object alive with one while it uses it.
    static FingerDevice* lookup(const void* reference);
    // Takes the object out of reach of acquire when nobody holds it and no
    // operation runs on it; false (and nothing changed) otherwise.
    bool retire();

    // Connects, or probes the open connection and connects anew when the
    // probe fails; force closes an open connection first. already_connected
    // becomes 1 when the open connection answered, 0 when this call connected.
    uint32_t connect(unsigned char& already_connected, unsigned char force);
    uint32_t disconnect();

    // The configured devices among the enumerated ones. *count is the
    // capacity on entry (read only with an array) and the number found on
    // return; a null array asks for the number only.
    static uint32_t enumDevice(_COSAPI_ENUM_ELEMENT* elements, unsigned long* count);
    // Serial settings of the configured port, a 128 ms time-out.
    static uint32_t getDeviceContext(_cosDeviceContext* context);
    // The product-id filter of the configuration.
    static uint32_t checkDeviceSupported(const _COSAPI_DevInfo* info);
    static uint32_t getFeature(_COSAPI_COSTYPE cos_type, const _COSAPI_DevInfo* info, fingerDevFeature* feature);

    // Records on the device. The list is new (null with a count of 0 when
    // nothing lies in the driver's range); the caller frees it with freeFPList.
    uint32_t getFPList(_COSAPI_FPRecord** list, unsigned long* count) override;
    uint32_t deleteFPList(const _COSAPI_FPRecord* list, unsigned long count) override;
    uint32_t calibrate();
    // 0 identical, IN_DATA_INVALID different, ARGUMENTBAD null or of an unknown kind.
    static uint32_t isFingerIdentical(const _COSAPI_FPRecord* a, const _COSAPI_FPRecord* b);

    static uint32_t newFPList(unsigned long n, _COSAPI_FPRecord** list);
    // Kind 1: data holds the index, 4 bytes high byte first; other kinds: a
    // data record holding a copy of the bytes.
    static uint32_t newFPRecord(_COSAPI_FPDataType kind, const unsigned char* data, unsigned long length,
                                _COSAPI_FPRecord** record);
    static uint32_t newFPRecord(unsigned long index, _COSAPI_FPRecord** record);
    static uint32_t freeFPList(_COSAPI_FPRecord* list, unsigned long n);
    static uint32_t freeFPRecord(_COSAPI_FPRecord* record);
    static uint32_t copyFPRecord(const _COSAPI_FPRecord* source, _COSAPI_FPRecord* target);
    // Logs index records by index and template records by length only.
    static uint32_t printFPRecords(const _COSAPI_FPRecord* list, unsigned long n);

    const _COSAPI_DevInfo* getDevInfo() const override { return &m_devInfo; }
    const fingerDevFeature* getDevFeature() const { return &m_devFeature; }
    const _COSAPI_ENUM_ELEMENT* getElement() const { return &m_element; }
    bool isConnected() const { return m_connected.load(); }
    bool isOPEnroll() const override { return m_op_enroll.load(); }
    uint64_t getEnrollProgress() const override { return m_enroll_progress.load(); }
    bool snBinding() const override { return m_devFeature.m_sn_binding; }
    bool syncDeviceRecords() const override { return m_devFeature.m_sync_device_records; }
    // The needs-sync flag: set at construction and by the framework's detach.
    bool needSync() const { return m_need_sync.load(); }
    void setNeedSync(bool on) { m_need_sync.store(on); }

    // Called by a running operation before each poll: serves a waiting list
    // or connect request, waits while the system sleeps, and on a stop sends
    // the abort to the module (unless the system sleeps), sets go to false
    // and answers DEV_OP_CANCEL.
    uint32_t loop_condition(bool& go);

    // Ends the running enrollment or verification (or one that begins within
    // kStopGraceMs) and returns once it has ended, within wait_ms; DEV_TIMEOUT
    // when it has not ended by then (it still ends at its next poll).
    uint32_t stopEnroll(unsigned long wait_ms = kStopWaitMs);
    uint32_t stopVerify(unsigned long wait_ms = kStopWaitMs);

    // Enrollment into the first free slot of the driver's range: the optional
    // duplicate check (the first press verified against the stored fingers),
    // the module's enrollment and its states polled to the end. Every state
    // goes to callback with context, on the calling thread; state 0 carries
    // the new record. Answers 0 when the finger was enrolled, else the code of
    // the last report (DEV_STORAGE_FULL, TEVOR_FINGER_ALREADY_ENROLLED,
    // DEV_OP_CANCEL, DEV_STATE_INVALID while another capture runs, or the
    // module's). Every path ends with one report that ends the operation.
    uint32_t enroll(tevor_enroll_callback_t callback, void* context);

    // Matches a pressed finger against the candidate records. Up to
    // bad_image_limit bad presses are re-armed; communication failures
    // reconnect the device and re-arm or restart the verification. Every
    // state goes to callback with context; the final report has final set and,
    // on a match (0), the matched results. Serves verify, identify and search
    // alike (they differ by callback and context). Answers the code of the
    // final report: 0 matched, DEV_FP_COMMON_ERROR no match (also after too
    // many bad presses), DEV_OP_CANCEL, COMMUNICATE_FAIL, ARGUMENTBAD without
    // candidates, or the module's code.
    uint32_t verify(const _COSAPI_FPRecord* records, unsigned long count, unsigned long bad_image_limit,
                    tevor_verify_callback_t callback, void* context);

    // Firmware update check before a connection; may replace the element with
    // the one under which the updated module answers.
    static uint32_t try_update_firmware(_COSAPI_ENUM_ELEMENT& element, _cosDeviceContext& context);
    // Its twin for a raw firmware download, which no operation calls: the
    // module erases its firmware and the raw loader on its port takes the
    // image; a success sets the update flag. The element stays as it is.
    static uint32_t try_download_firmware(_COSAPI_ENUM_ELEMENT& element, _cosDeviceContext& context);
    // "V<major>.<minor>.<build>_<sub>|", each number read into a byte.
    static bool parse_ver_string(const char* text, unsigned char* major, unsigned char* minor, unsigned char* build,
                                 unsigned char* sub);
    static bool check_need_update(const char* table_version, const char* device_version);
    // A download is needed when major, minor or build differ.
    static bool check_need_download(const char* table_version, const char* device_version);
    static bool get_to_loader_version(const char* device_version, unsigned char& variant);

protected:
    // A device operation (enrollment, verification) registers itself for its
    // whole run, so that a stop finds it even before its capture starts.
    void beginOperation();
    void endOperation();
    // One registered operation: flag is set from a successful start until the
    // status loop ends.
    template <class Start, class Status>
    uint32_t runOperation(std::atomic<bool>& flag, Start start, Status status) {
        beginOperation();
        flag.store(false);
        uint32_t rc = start();
        if (rc == COSRet::OK) {
            flag.store(true);
            rc = status();
        }
        flag.store(false);
        endOperation();
        return rc;
    }
    // Steps of the engines, run by enroll and verify.
    uint32_t startEnroll(tevor_enroll_callback_t callback, void* context);
    uint32_t getEnrollStatus(tevor_enroll_callback_t callback, void* context);
    uint32_t verify_before_enroll(const _COSAPI_FPRecord* records, unsigned long count,
                                  tevor_enroll_callback_t callback, void* context);
    uint32_t startVerify(const _COSAPI_FPRecord* records, unsigned long count, unsigned long bad_image_limit,
                         tevor_verify_callback_t callback, void* context);
    uint32_t getVerifyStatus(const _COSAPI_FPRecord* records, unsigned long count, unsigned long bad_image_limit,
                             tevor_verify_callback_t callback, void* context);

    // True when a stop waits for the running operation.
    bool abortRequested() const { return m_abort_requested.load(); }
    // Connect requests waiting for the running operation.
    uint32_t pendingConnectRequests() const { return m_connect_requested.load(); }
    // The four mutexes in the order op, abort, get_list, connect; on failure
    // nothing stays locked (MUTEX_ERROR). Each is taken once: loop_condition
    // hands a mutex over by unlocking it once.
    uint32_t lockOperationMutexes();
    void unlockOperationMutexes();

    _COSAPIContext* m_context;
    std::atomic<bool> m_capture_started;
    std::atomic<bool> m_op_enroll;
    std::atomic<uint64_t> m_enroll_progress;
    std::atomic<bool> m_op_verify;

private:
    // Enrollment helpers: the first free slot of the range (DEV_STORAGE_FULL
    // past it) from a fresh listing; the module's enrollment into a slot; the
    // state loop, which counts good presses in k.
    uint32_t findEnrollIndex(unsigned long* free_index, FingerRecordList* in_range);
    uint32_t startModuleEnroll(unsigned long index);
    uint32_t pollEnrollState(_COSAPI_FPRecord* record, uint64_t& k, bool first_press_only,
                             tevor_enroll_callback_t callback, void* context);
    uint64_t enrollProgress(uint64_t k) const;
    // Verification helpers: one round (start and poll loop), the reconnect
    // in place after a failed poll, and the reconnect before a restart.
    enum class VerifyEnd { Final, Failure, RestartCheck };
    VerifyEnd verifyRound(_COSAPI_VerifyFPMessage*& request, _COSAPI_VerifyFPResult*& results,
                          const _COSAPI_FPRecord* records, unsigned long count, unsigned long bad_image_limit,
                          tevor_verify_callback_t callback, void* context, uint32_t& code, uint64_t& result_count);
    uint32_t reconnectInPlace();
    bool reconnectForRestart(uint32_t& code, size_t& restarts);
    // Red LED switch-off after a cancelled verification: one thread at a time,
    // owned by the object and joined before it goes.
    void startLedOff();
    void stopLedOff();
    void joinLedOff();  // with m_led_thread_mutex held
    void ledOffWorker();

    uint32_t connectAttempts(size_t retry_count, _cosDeviceContext& context);
    uint32_t selectRecords(_COSAPI_FPRecord** list, unsigned long* count);
    uint32_t stop(const char* what, unsigned long wait_ms);
    void waitRequestServed(const std::atomic<uint32_t>& requests, void* mutex, const char* what);
    bool operationRunning();

    void* m_op_mutex;
    void* m_get_list_mutex;
    void* m_connect_mutex;
    void* m_abort_mutex;
    bool m_inited;
    _COSAPI_ENUM_ELEMENT m_element;
    _COSAPI_DevInfo m_devInfo;
    fingerDevFeature m_devFeature;
    std::atomic<bool> m_connected;
    std::atomic<bool> m_abort_requested;
    // Requesters waiting for the list or the connection: each one counts
    // itself in before it locks the mutex and out when its work is done, so
    // that no request hides another.
    std::atomic<uint32_t> m_get_list_requested;
    std::atomic<uint32_t> m_connect_requested;
    std::atomic<bool> m_need_sync;
    std::atomic<bool> m_screen_locked;

    // Operations begun and ended, and the stop waiting for one of them.
    std::mutex m_op_state_mutex;
    std::condition_variable m_op_state_cv;
    uint64_t m_ops_begun;
    uint64_t m_ops_ended;
    bool m_op_running;
    uint64_t m_abort_target;  // number of the operation a stop waits for; 0 none

    uint64_t m_holds;  // under the lock of the live objects

    // Held while the connection is replaced (connect, disconnect) and while a
    // listing, a deletion or a calibration uses it, which take other mutexes
    // than connect does. Always taken last, after any of the four.
    std::recursive_mutex m_context_mutex;

    std::mutex m_led_thread_mutex;  // starting and joining the LED thread
    std::thread m_led_thread;
    std::mutex m_led_mutex;  // the cancel flag
    std::condition_variable m_led_cv;
    bool m_led_cancel;
};

// One hold on the device object of a record's device reference, for the
// length of a framework operation.
class FingerDeviceHold {
public:
    FingerDeviceHold() = default;
    explicit FingerDeviceHold(const void* reference) : m_device(FingerDevice::acquire(reference)) {}
    ~FingerDeviceHold() { reset(); }
    FingerDeviceHold(const FingerDeviceHold&) = delete;
    FingerDeviceHold& operator=(const FingerDeviceHold&) = delete;

    // Holds the object of reference instead; false when there is none.
    bool acquire(const void* reference) {
        reset();
        m_device = FingerDevice::acquire(reference);
        return m_device != nullptr;
    }
    void reset() {
        if (m_device != nullptr) m_device->release();
        m_device = nullptr;
    }
    FingerDevice* get() const { return m_device; }

private:
    FingerDevice* m_device = nullptr;
};
