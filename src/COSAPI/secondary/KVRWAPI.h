// Key store interface of the TF-card key.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class KVRWAPI {
public:
    KVRWAPI() = default;
    virtual ~KVRWAPI();

    KVRWAPI(const KVRWAPI&) = delete;
    KVRWAPI& operator=(const KVRWAPI&) = delete;
};
