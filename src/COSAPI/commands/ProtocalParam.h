// Base of the polymorphic per-call parameter blocks of the framers. Families
// whose block is a plain record pass it through the same pointer type.
#pragma once

class ProtocalParam {
public:
    ProtocalParam() = default;
    virtual ~ProtocalParam();
};
