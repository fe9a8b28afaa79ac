// The biometric framework's feature database for tests: the real libbiometric
// with its real SQLite database, inside a private mount namespace so that the
// machine's own /var/lib/biometric-auth and /etc/biometric-auth are never seen
// or touched.
//
// The framework looks up the home folder of every uid it stores entries for
// and writes "~/.biometric_auth/UUID" there; tests store entries only for uids
// that have no passwd entry (UnusedUid).
#pragma once

#include <biometric_common.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace qvtest {

// The framework's folders and database file.
extern const char* const kFrameworkDbDir;      // "/var/lib/biometric-auth"
extern const char* const kFrameworkConfigDir;  // "/etc/biometric-auth"
extern const char* const kFrameworkDbPath;     // "/var/lib/biometric-auth/biometric.db"

// Inside a private mount namespace: an empty private folder at path. An
// existing folder gets a tmpfs over it; a missing one is created in a private
// overlay of its parent, so the machine's file system is never written.
bool MakePrivateDir(const std::string& path, std::string* why = nullptr);

// Inside a private mount namespace: empty private framework folders and a new
// empty database, created the way the framework creates it (the first
// connection creates the tables, then the format check runs).
bool SetUpFrameworkDatabase(std::string* why = nullptr);

// Inside such a namespace, after SetUpFrameworkDatabase: the database can no
// longer be opened (an empty read-only folder replaces the framework's).
bool MakeFrameworkDatabaseUnavailable(std::string* why = nullptr);

// While one lives, the framework's database can be opened but not read: a
// second connection holds it in a write transaction (Locked, reads fail with
// "database is locked"), or the file holds bytes that are no database
// (Damaged, the file is restored afterwards).
class UnreadableFrameworkDatabase {
public:
    enum Kind { Locked, Damaged };
    explicit UnreadableFrameworkDatabase(Kind kind);
    ~UnreadableFrameworkDatabase();
    UnreadableFrameworkDatabase(const UnreadableFrameworkDatabase&) = delete;
    UnreadableFrameworkDatabase& operator=(const UnreadableFrameworkDatabase&) = delete;

    // False when the database could not be made unreadable.
    bool ok() const { return m_ok; }

private:
    sqlite3* m_lock = nullptr;
    std::string m_saved;
    bool m_ok = false;
};

// The framework leaks SQLite's handle whenever it cannot open the database.
// While one of these lives, the sanitized build's leak checker ignores what
// this thread allocates; hold it only around calls that meet an unavailable
// database.
class FrameworkOpenLeakIgnored {
public:
    FrameworkOpenLeakIgnored();
    ~FrameworkOpenLeakIgnored();
    FrameworkOpenLeakIgnored(const FrameworkOpenLeakIgnored&) = delete;
    FrameworkOpenLeakIgnored& operator=(const FrameworkOpenLeakIgnored&) = delete;
};

// Runs fn in a forked child inside a private mount namespace with a fresh
// framework database (see RunInPrivateMountNamespace). In the sanitized build
// the child checks for leaks before it exits. Use QV_REQUIRE_MOUNT_NAMESPACE()
// first.
bool RunWithFrameworkDatabase(const std::function<void()>& fn, std::string* why = nullptr);

// A framework driver record for this driver, as the framework hands it to the
// driver: zeroed, with the driver's names and type codes. The device
// reference (dev_priv) is left to the test.
class FrameworkDriverRecord {
public:
    explicit FrameworkDriverRecord(const char* device_name = "quorvenix-k775",
                                   const char* full_name = "Quorvenix K775");
    ~FrameworkDriverRecord();
    FrameworkDriverRecord(const FrameworkDriverRecord&) = delete;
    FrameworkDriverRecord& operator=(const FrameworkDriverRecord&) = delete;

    bio_dev* get() { return m_dev; }
    bio_dev* operator->() { return m_dev; }

private:
    bio_dev* m_dev;
};

// What the framework keeps of a driver record's state: the device status, the
// operation result and the notice.
struct RecordStatus {
    int status;
    int result;
    int notify;
    bool operator==(const RecordStatus& o) const {
        return status == o.status && result == o.result && notify == o.notify;
    }
};
void PrintTo(const RecordStatus& s, std::ostream* os);
RecordStatus ReadRecordStatus(bio_dev* record);

// The first uid at or above from that has no passwd entry.
int UnusedUid(int from = 40000);
// The login name of uid; empty without a passwd entry.
std::string LoginName(int uid);

// One database entry as the framework returns it.
struct StoredEntry {
    int uid = 0;
    int index = 0;
    std::string index_name;
    std::vector<std::string> samples;  // sample texts in sample order
};

// Entries of the record's biometric type and driver name (uid -1: all users).
std::vector<StoredEntry> ReadStoredEntries(const bio_dev* record, int uid = -1);

// Stores one entry with the given sample texts (numbered from 1) through the
// framework, bypassing the driver.
bool StoreRawEntry(const bio_dev* record, int uid, int index, const std::string& index_name,
                   const std::vector<std::string>& samples);

// The framework's base64.
std::string FrameworkBase64Encode(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> FrameworkBase64Decode(const std::string& text);

}  // namespace qvtest
