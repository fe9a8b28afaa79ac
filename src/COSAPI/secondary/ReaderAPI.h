// Smart-card reader interface.
// A connection holds one object of it or none and deletes it through the
// virtual destructor; the families add their operations.
#pragma once

class ReaderAPI {
public:
    ReaderAPI() = default;
    virtual ~ReaderAPI();

    ReaderAPI(const ReaderAPI&) = delete;
    ReaderAPI& operator=(const ReaderAPI&) = delete;
};
