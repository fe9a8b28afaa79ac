// A fingerprint or secure disk behind the fake transport. It decodes what the
// sector and vendor-block senders hand to the transport (CDB length, CDB,
// payload), answers READ BUFFER with sectors built the same way, and keeps
// the disk's state. Written independently of the library: AES-256-ECB
// straight from OpenSSL, the CRC-16 bit by bit.
//
// Transfer: CDB length byte, CDB, then for a write the payload.
// Request sector (512 bytes, encrypted as a whole when a key is in force):
//   T (2, high first) | body (T - 2) | CRC-16 of the body (2, high first) | 00.. | F6 28 55 AA
// A command body is 55 AA 00 cmd 00 00 n(2) data(n); an APDU body the same
// with cmd 00; any other body is a stream (a firmware record, for one).
// Reply sector: 55 AA 00 cmd 00 status LEN(2) field(LEN) CRC(2) 00.. F6 28 55 AA.
// Busy reply: 00 D0 00 01, then zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "fake_transport.h"

namespace qvtest {
namespace disk {

using Bytes = std::vector<uint8_t>;

constexpr size_t kSector = 512;
constexpr size_t kCdbLen = 16;

// Default keys of the sector senders, as the disks know them.
extern const Bytes kKeyA;  // the secure disks' and fingerprint disks' key
extern const Bytes kKeyB;  // the Tulm disks' key

// AES-256-ECB without padding under the first 32 key bytes; false when the
// input is not whole blocks or the key is short.
bool Aes256Ecb(const Bytes& key, const Bytes& in, bool encrypt, Bytes* out);
// Plain when key is empty.
Bytes Encrypt(const Bytes& key, const Bytes& plain);
Bytes Decrypt(const Bytes& key, const Bytes& cipher);

// CDB length byte, CDB, payload.
Bytes Transfer(const Bytes& cdb, const Bytes& payload = {});

// Plain request sectors.
Bytes CommandSector(uint8_t cmd, const Bytes& data);
Bytes ApduSector(const Bytes& apdu);
Bytes StreamSector(const Bytes& stream);
// Sector around a body: T, body, CRC, zeros, trailer (body of at most 506 bytes).
Bytes BodySector(const Bytes& body);

// Plain reply sector; crcDelta is added to the CRC (nonzero: a bad CRC).
Bytes ReplySector(uint8_t cmd, uint8_t status, const Bytes& field, int crcDelta = 0);
Bytes BusySector();

// A request sector taken apart.
struct Request {
    enum Kind { Command, Stream };
    Kind kind = Command;
    uint8_t cmd = 0;  // command byte (0 for an APDU)
    Bytes data;       // command data, or the whole stream
};
// False with why set when the sector is not well formed (length, CRC, trailer).
bool DecodeRequest(const Bytes& plainSector, Request* out, std::string* why);

// The marker block by which a Tulm disk knows the host: the library's marker
// text, byte and firm name at 0, 32 and 33, zeros elsewhere.
Bytes TulmMarker();

}  // namespace disk

class FakeDisk {
public:
    using Bytes = disk::Bytes;

    // What the disk saw, in order.
    struct Event {
        enum Kind {
            Command,         // a request sector (command, APDU or stream)
            VendorMode,      // 3B 03 05: data AA 55 (open) or 55 AA (close)
            BootRom,         // 3B 01 00
            ExternalAuth,    // 3B 07 01 kk
            IsoWrite,        // 3B 05 00
            SerialWrite,     // 3B 04 00
            SerialRead,      // 3C 03 00
            VersionRead,     // 3C 05 01
            ChallengeRead,   // 3C 06 01
            IsoRead,         // 3C 02 00
            ReplyRead,       // 3C 01 05
            StatusRead,      // 3C 04 05 .. SS: the status sector of selector SS (under the command key)
            ControlWrite,    // 3B 09 03: the lock control block (under the command key)
            PartitionRead,   // 3C 04 02: the partition sector (under the command key)
            PartitionWrite,  // 3B 08 00: the partition sector (under the command key)
            SectorRead,      // 3C 02 05: data sectors, plain
            SectorWrite,     // 3B 05 05: data sectors, plain
            RandomRead,      // 3C 06 01 .. 01 .. 4F: the Tulm disk's random, plain
            DeviceAuth,      // 3B 07 01 .. 01 .. 4F: the marker block under the reversed random
            DiskInfoRead,    // 3C 05 01 .. 01 .. 4F: the disk information (under the command key)
            Other,           // any other block (vendor FC blocks among them)
        };
        Kind kind = Other;
        bool write = false;
        Bytes cdb;
        Bytes data;  // decrypted payload; for Command the request data
        uint8_t cmd = 0;
        bool stream = false;      // Command: a stream body
        uint8_t keyIndex = 0;     // ExternalAuth
        bool authOk = false;      // ExternalAuth: the data proved the host key; DeviceAuth: the marker
        uint32_t sector = 0;      // Iso*, Sector*: first sector
        uint32_t count = 0;       // Iso*, Sector*: sector count
        uint8_t selector = 0;     // StatusRead
        size_t recvCapacity = 0;  // reads: what the sender asked for
    };

    // Answer of a request sector.
    struct Reply {
        uint8_t status = 0;
        Bytes field;
    };
    using CommandHandler = std::function<Reply(const disk::Request& request)>;
    // Handles a block before the built-in ones: true when it did; answer is
    // what a read returns. payload is as received (not decrypted).
    using BlockHandler = std::function<bool(const Bytes& cdb, bool write, const Bytes& payload, Bytes* answer)>;

    // Installs itself as the transport's responder; the transport outlives it.
    explicit FakeDisk(FakeTransport& transport);
    ~FakeDisk();
    FakeDisk(const FakeDisk&) = delete;
    FakeDisk& operator=(const FakeDisk&) = delete;

    // Key of the request and reply sectors and of the vendor-mode, boot ROM and
    // authentication payloads; empty: plain.
    void SetCommandKey(const Bytes& key);
    // Host keys 0 and 1 that the authentication data must prove.
    void SetHostKeys(const Bytes& key0, const Bytes& key1);

    void SetChallenge(const Bytes& challenge32);
    void SetSerial(const Bytes& serial);
    void SetSerialLengthByte(int lengthByte);  // -1: the serial's length
    void SetVersion(const Bytes& version4);
    void SetDeviceText(const std::string& text);  // sent as UTF-16LE, 24 characters at most
    void SetModuleText(const Bytes& text);        // reply field of 0x7F as it goes out
    void SetExtInfo(const Bytes& ext);            // reply field of 0x7E
    void SetIsoSector(uint32_t sector, const Bytes& bytes512);
    Bytes IsoSector(uint32_t sector) const;  // zeros when never written
    // Guard block that 0x7A must carry (status 0x0E otherwise).
    void SetLoaderGuard(const Bytes& guard);
    // Bytes 0-1 of the status sector of a selector (00 00 until set).
    void SetLockState(uint8_t selector, uint8_t first, uint8_t second);
    // The partition sector that reads answer (zeros until set or written).
    void SetPartitionSector(const Bytes& sector);
    Bytes PartitionSector() const;
    // Data sectors of the sector reads and writes (zeros when never written).
    void SetDataSector(uint32_t sector, const Bytes& bytes512);
    Bytes DataSector(uint32_t sector) const;

    // The Tulm disk's random (32 bytes, sent at bytes 2-33 of its read), the
    // plain marker block its device authentication must decrypt to under the
    // random reversed (empty: any block), and the disk information bytes.
    void SetRandom(const Bytes& random32);
    void SetMarker(const Bytes& marker512);
    void SetDiskInfo(const Bytes& info);
    // Every transfer of this kind answers code (after it is recorded).
    void SetFailure(Event::Kind kind, uint32_t code);

    // The next n READ BUFFER reads answer busy (SIZE_MAX: for ever).
    void SetBusyReads(size_t n);
    void SetCommandHandler(uint8_t cmd, CommandHandler handler);
    // Every stream body (firmware record) is answered by this; default status 0
    // with the record's byte 3 as the command byte.
    void SetStreamHandler(CommandHandler handler);
    void SetBlockHandler(BlockHandler handler);

    bool VendorMode() const;
    Bytes Serial() const;
    std::vector<Event> Events() const;
    std::vector<Event> EventsOf(Event::Kind kind) const;
    std::vector<std::string> Errors() const;  // protocol faults seen
    void ClearEvents();

private:
    template <class T, class V>
    void Store(T& field, const V& value) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        field = value;
    }
    uint32_t Respond(const FakeTransport::Transfer& t, Bytes& reply);
    void OnWrite(const Bytes& cdb, const Bytes& payload, Event& e);
    uint32_t OnRead(const Bytes& cdb, size_t capacity, Event& e, Bytes& answer);
    Bytes CommandPayload(const Bytes& payload, Event& e);
    void Error(const std::string& what);

    FakeTransport& m_transport;
    mutable std::recursive_mutex m_mutex;
    Bytes m_key;
    Bytes m_hostKeys[2];
    Bytes m_challenge;
    Bytes m_serial;
    int m_serialLengthByte = -1;
    Bytes m_version;
    std::string m_deviceText;
    Bytes m_moduleText;
    Bytes m_extInfo;
    Bytes m_loaderGuard;
    std::map<uint32_t, Bytes> m_iso;
    std::map<uint8_t, Bytes> m_lockState;
    Bytes m_partition;
    std::map<uint32_t, Bytes> m_dataSectors;
    Bytes m_random;
    Bytes m_marker;
    Bytes m_diskInfo;
    std::map<Event::Kind, uint32_t> m_failures;
    bool m_vendorMode = false;
    size_t m_busyReads = 0;
    bool m_havePending = false;
    Bytes m_pending;  // plain reply sector of the last request
    std::map<uint8_t, CommandHandler> m_handlers;
    CommandHandler m_streamHandler;
    BlockHandler m_blockHandler;
    std::vector<Event> m_events;
    std::vector<std::string> m_errors;
};

// A fake disk on a fake transport of its own, opened through the device I/O
// registry on first use and closed at the end.
class FakeDiskDevice {
public:
    explicit FakeDiskDevice(_DEV_DEVTYPE devType, const std::string& name = "disk0");
    ~FakeDiskDevice();
    FakeDiskDevice(const FakeDiskDevice&) = delete;
    FakeDiskDevice& operator=(const FakeDiskDevice&) = delete;

    void* handle();
    // Forgets the handle: the code under test has closed it.
    void Forget() { m_handle = nullptr; }
    _DEVIO_ENUM_ELEMENT Element() const { return m_transport.Element(m_name); }
    FakeTransport& transport() { return m_transport; }
    FakeDisk& disk() { return m_disk; }

private:
    const std::string m_name;
    FakeTransport m_transport;
    FakeDisk m_disk;
    void* m_handle = nullptr;
};

}  // namespace qvtest
