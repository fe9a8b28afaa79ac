// The whole driver configuration file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/deviceConfig/DevConfigBIOSFinger.h"
#include "devices/deviceConfig/DevConfigDriverConfig.h"
#include "devices/deviceConfig/DevConfigOpLog.h"
#include "devices/deviceConfig/DevConfigSupportCOSType.h"
#include "devices/deviceConfig/DevConfigUSBID.h"
#include "devices/deviceConfig/JsonObject.h"

enum _devConfigHardwareType {
    DEV_CONFIG_HW_INVALID = 0,
    DEV_CONFIG_HW_USB = 1,
    DEV_CONFIG_HW_UART = 2,
};

// Holds the parsed parts of the whole configuration. Table entries are JsonObject subclasses owned
// here through unique_ptr, while the driver configuration and BIOS fingers are held by value.
class DevConfigAll : public JsonObject {
public:
    DevConfigAll();
    ~DevConfigAll() override;

    void clear() override;
    uint32_t parseJson(const char* text) override;

    _devConfigHardwareType getHardwareType() const { return m_hw_type; }
    size_t getUSBIDTableCount() const { return m_usb_ids.size(); }
    // The indexed getters use at(), so an index that is not below the matching count throws
    // std::out_of_range. The returned pointers stay owned by this object.
    const DevConfigUSBID* getUSBID(size_t i) const { return m_usb_ids.at(i).get(); }
    // Points into this object, so it is valid only while this DevConfigAll lives; the same holds
    // for getBiosFingers.
    const DevConfigDriverConfig* getDriverConfig() const { return &m_driver_config; }
    size_t getSupportPIDCount() const { return m_support_pids.size(); }
    uint32_t getSupportPID(size_t i) const { return m_support_pids.at(i); }
    size_t getSupportCOSTypeCount() const { return m_support_cos_types.size(); }
    const DevConfigSupportCOSType* getSupportCOSType(size_t i) const { return m_support_cos_types.at(i).get(); }
    size_t getOpLogCount() const { return m_op_logs.size(); }
    const DevConfigOpLog* getOpLog(size_t i) const { return m_op_logs.at(i).get(); }
    uint32_t getUartBaudrate() const { return m_uart_baudrate; }
    size_t getUartPathCount() const { return m_uart_paths.size(); }
    // Returns a reference into m_uart_paths, and at() throws for an index past getUartPathCount().
    const std::string& getUartPath(size_t i) const { return m_uart_paths.at(i); }
    const DevConfigBIOSFinger* getBiosFingers() const { return &m_bios_fingers; }

    // Puts a new operation-log entry first, in memory and in the JSON text; the
    // file is written by ConfigManager::storeConfig.
    uint32_t appendOpLog(const char* device_sn, const char* operation);

    static const char* getHwTypeString(int type);
    static _devConfigHardwareType getHwTypeFromString(const char* text);
    // Local time now as "%04d-%02d-%02d %02d:%02d:%02d:%03ld".
    static uint32_t getTimeString(char* buffer, size_t size);

private:
    // Receives the parsed root together with the source text it came from.
    uint32_t fill(const cJSON* root, const char* text);
    uint32_t insertOpLog(const char* device_sn, const char* operation);

    _devConfigHardwareType m_hw_type;
    std::vector<std::unique_ptr<DevConfigUSBID>> m_usb_ids;
    DevConfigDriverConfig m_driver_config;
    std::vector<uint32_t> m_support_pids;
    std::vector<std::unique_ptr<DevConfigSupportCOSType>> m_support_cos_types;
    std::vector<std::unique_ptr<DevConfigOpLog>> m_op_logs;
    uint32_t m_uart_baudrate;
    std::vector<std::string> m_uart_paths;
    // The BIOS-finger part, held by value like m_driver_config; its own parseJson takes the whole
    // configuration text.
    DevConfigBIOSFinger m_bios_fingers;
};
