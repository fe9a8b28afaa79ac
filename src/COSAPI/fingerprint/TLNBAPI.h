// Template store of the TLNB modules: per-finger templates, hashes, names and FIDO pass-through.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class TLNBAPI {
public:
    TLNBAPI() = default;
    virtual ~TLNBAPI();

    TLNBAPI(const TLNBAPI&) = delete;
    TLNBAPI& operator=(const TLNBAPI&) = delete;
};
