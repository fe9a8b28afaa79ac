// Tax-disk interface.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class TaxAPI {
public:
    TaxAPI() = default;
    virtual ~TaxAPI();

    TaxAPI(const TaxAPI&) = delete;
    TaxAPI& operator=(const TaxAPI&) = delete;
};
