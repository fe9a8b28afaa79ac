// E-wallet interface.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class EWalletAPI {
public:
    EWalletAPI() = default;
    virtual ~EWalletAPI();

    EWalletAPI(const EWalletAPI&) = delete;
    EWalletAPI& operator=(const EWalletAPI&) = delete;
};
