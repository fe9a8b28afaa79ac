// Base of every device command: the kind name that framers dispatch on and
// the reply buffer that a framer's unwrap fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "COSAPI/DeviceIo/CommUtility/SecretBytes.h"

// Size of every reply buffer and of every sender's frame buffer.
constexpr uint64_t CMDSET_INDATA_SIZE = 102400;

// Kind names: the contract between the API families, which compose a kind,
// and the framers, which dispatch on its name.
namespace CmdKind {
inline constexpr char Ostrel[] = "CMDSET_OSTREL";
inline constexpr char OstrelEx[] = "CMDSET_OSTREL_EX";
inline constexpr char BinStream[] = "CMDSET_BINSTREAM";
inline constexpr char LockModule[] = "CMDSET_LOCKMODULE";
inline constexpr char LockModuleBin[] = "CMDSET_LOCKMODULEBIN";
inline constexpr char PureBinStream[] = "CMDSET_PUREBINSTREAM";
inline constexpr char Reader[] = "CMDSET_READER";
inline constexpr char SModule[] = "CMDSET_SMODULE";
inline constexpr char SModuleBin[] = "CMDSET_SMODULEBIN";
inline constexpr char Simplest[] = "CMDSET_SIMPLEST";
inline constexpr char UZQ[] = "CMDSET_UZQ";
inline constexpr char VNRBinCmd[] = "CMDSET_VNRBINCMD";
inline constexpr char VNRTextCmd[] = "CMDSET_VNRTEXTCMD";
inline constexpr char UKey[] = "CMDSET_UKEY";
inline constexpr char UKeyEx[] = "CMDSET_UKEYEX";
inline constexpr char UKeyEx2[] = "CMDSET_UKEYEX2";
inline constexpr char UKeyExLittleEndian[] = "CMDSET_UKEYEX_LITTLEENDIAN";
inline constexpr char UartUKeyEx[] = "CMDSET_UARTUKEYEX";
inline constexpr char UKeyBin[] = "CMDSET_UKEYBIN";
}  // namespace CmdKind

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
    // Reply buffer of CMDSET_INDATA_SIZE bytes, or null. Replies may hold
    // keys or decrypted data: the bytes delivered into it are cleared when
    // the object goes.
    unsigned char* m_inData = nullptr;

    // Bytes [0, end) of the reply buffer were written (the highest counts).
    void markInData(uint64_t end);

protected:
    // Deep copy of another object's reply length and delivered bytes; a
    // source without a buffer leaves this object's buffer in place.
    void copyInData(const CmdSet& other);
    // Replaces *to with a copy of the data (none for null data); HOST_MEMORY
    // leaves it as it was.
    // The old bytes are cleared.
    static uint32_t copyData(const unsigned char* data, uint64_t length, SecretBytes* to);
    // Clears a command's copy of its data (in the destructor of a kind that copies).
    static void wipeData(SecretBytes* data);

private:
    // Clears the bytes of the reply buffer that may hold data.
    void wipeInData();

    const std::string m_name;
    uint64_t m_inDataUsed = 0;
};

// A kind that is only its base under a kind name: the base's protected
// constructor gets the name, then Args (an APDU kind's encoding). A kind is
// declared in one line beside its base:
//   class CmdSet_UKey : public CmdSetKind<CmdSet_Apdu, CmdKind::UKey, CmdSet_Apdu::ENCODING_SHORT> {};
template <class Base, const char* Name, auto... Args>
class CmdSetKind : public Base {
public:
    CmdSetKind() : Base(Name, Args...) {}
};
