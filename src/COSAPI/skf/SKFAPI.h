// Smart-key (SKF) interface.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class SKFAPI {
public:
    SKFAPI() = default;
    virtual ~SKFAPI();

    SKFAPI(const SKFAPI&) = delete;
    SKFAPI& operator=(const SKFAPI&) = delete;
};
