// Secure-disk interface: partitions, lock states and block access.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class DiskAPI {
public:
    DiskAPI() = default;
    virtual ~DiskAPI();

    DiskAPI(const DiskAPI&) = delete;
    DiskAPI& operator=(const DiskAPI&) = delete;
};
