// Base of every device command: the kind name that framers dispatch on and
// the reply buffer that a framer's unwrap fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Size of every reply buffer and of every sender's frame buffer.
constexpr uint64_t CMDSET_INDATA_SIZE = 102400;

class CmdSet {
public:
    explicit CmdSet(const std::string& name);
    virtual ~CmdSet();

    CmdSet(const CmdSet&) = delete;
    CmdSet& operator=(const CmdSet&) = delete;

    const std::string& getName() const { return m_name; }

    // Prepares the object to receive a reply: allocates the reply buffer once
    // (an existing one is kept, not cleared) and offers its whole capacity.
    uint32_t resetInData();

    // Reply length: the capacity offered before an exchange, the number of
    // delivered bytes after it.
    uint64_t m_inDataLen = 0;
    // Reply buffer of CMDSET_INDATA_SIZE bytes, or null.
    unsigned char* m_inData = nullptr;

protected:
    // Deep copy of another object's reply length and delivered bytes; a
    // source without a buffer leaves this object's buffer in place.
    void copyInData(const CmdSet& other);
    // Replaces *to with a copy of the data (none for null data); HOST_MEMORY
    // leaves it as it was.
    static uint32_t copyData(const unsigned char* data, uint64_t length, std::vector<unsigned char>* to);

private:
    const std::string m_name;
};
