/*
 * Pairs each SKFAPI operation with the status it should return when every argument is zero or
 * null. SKFOpCalls builds a table of named calls once. Each call invokes one SKFAPI method with
 * zero for every number and null for every pointer, so a test can run the whole table on any
 * binding without building real arguments. SKFUnreadyAnswer takes a name from that table and the
 * code the caller expects from the device path. It returns a fixed answer for the seven names in
 * its map, NOT_SUPPORTED for SM9 operations, or that code unchanged. The two functions are linked
 * only through the name strings.
 */
#include "skf_ops.h"

#include <map>

#include "COSAPI/COSCommon.h"

namespace qvtest {

// Returns the table by reference. The function-local static is built on the first call under the
// language's thread-safe initialization of statics, and every later call gets the same vector.
// Each name is spelled exactly as the method it calls, with case and the _v2 and _Plain suffixes
// kept, because SKFUnreadyAnswer matches on these strings. Renaming an entry here without renaming
// its helpers key moves it from its fixed answer to the caller's device code. checkHashAlg alone
// gets its zero through a local variable, length, rather than a literal.
const std::vector<SKFOpCall>& SKFOpCalls() {
    // Each lambda returns only the method's status, so the table is run for its return codes
    // alone. No handle, context or buffer is real, which makes every entry the same probe: the
    // all-zero call. Row order means nothing to the code shown, since SKFUnreadyAnswer looks
    // entries up by name, not index. A new SKFAPI method needs one more row here. If its all-zero
    // answer is fixed rather than the device code, it also needs one more helpers key.
    static const std::vector<SKFOpCall> calls = {
        {"checkSignType", [](SKFAPI& api) { return api.checkSignType(0); }},
        {"checkPinType", [](SKFAPI& api) { return api.checkPinType(0); }},
        {"checkPaddingType", [](SKFAPI& api) { return api.checkPaddingType(0); }},
        {"checkHashAlg", [](SKFAPI& api) { uint64_t length = 0; return api.checkHashAlg(0, length); }},
        {"getAlgBlockLen", [](SKFAPI& api) { return api.getAlgBlockLen(0, nullptr); }},
        {"getAlgKeyLen", [](SKFAPI& api) { return api.getAlgKeyLen(0, nullptr); }},
        {"encryptCmd", [](SKFAPI& api) { return api.encryptCmd(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, false); }},
        {"doCmdMAC", [](SKFAPI& api) { return api.doCmdMAC(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"setLabel", [](SKFAPI& api) { return api.setLabel(nullptr, nullptr, nullptr, 0); }},
        {"getDevInfo", [](SKFAPI& api) { return api.getDevInfo(nullptr, nullptr, nullptr); }},
        {"devAuth", [](SKFAPI& api) { return api.devAuth(nullptr, nullptr, 0, nullptr, 0); }},
        {"changeDevAuthKey", [](SKFAPI& api) { return api.changeDevAuthKey(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"changeDevAuthKey_Plain", [](SKFAPI& api) { return api.changeDevAuthKey_Plain(nullptr, nullptr, nullptr, 0); }},
        {"genRandom", [](SKFAPI& api) { return api.genRandom(nullptr, nullptr, nullptr, 0); }},
        {"verifyPin", [](SKFAPI& api) { return api.verifyPin(nullptr, nullptr, 0, 0, nullptr, 0); }},
        {"changePin", [](SKFAPI& api) { return api.changePin(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"unlockPin", [](SKFAPI& api) { return api.unlockPin(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"getPinInfo", [](SKFAPI& api) { return api.getPinInfo(nullptr, nullptr, 0, 0, nullptr); }},
        {"clearSecureState", [](SKFAPI& api) { return api.clearSecureState(nullptr, nullptr, 0); }},
        {"createApplication", [](SKFAPI& api) { return api.createApplication(nullptr, nullptr, nullptr); }},
        {"enumApplication", [](SKFAPI& api) { return api.enumApplication(nullptr, nullptr, nullptr, nullptr); }},
        {"deleteApplication", [](SKFAPI& api) { return api.deleteApplication(nullptr, nullptr, nullptr, 0); }},
        {"openApplication", [](SKFAPI& api) { return api.openApplication(nullptr, nullptr, nullptr, 0, nullptr); }},
        {"closeApplication", [](SKFAPI& api) { return api.closeApplication(nullptr, nullptr, 0); }},
        {"createFile", [](SKFAPI& api) { return api.createFile(nullptr, nullptr, 0, nullptr); }},
        {"deleteFile", [](SKFAPI& api) { return api.deleteFile(nullptr, nullptr, 0, nullptr, 0); }},
        {"enumFiles", [](SKFAPI& api) { return api.enumFiles(nullptr, nullptr, 0, nullptr, nullptr); }},
        {"getFileInfo", [](SKFAPI& api) { return api.getFileInfo(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
        {"readFile", [](SKFAPI& api) { return api.readFile(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"writeFile", [](SKFAPI& api) { return api.writeFile(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"createContainer", [](SKFAPI& api) { return api.createContainer(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
        {"openContainer", [](SKFAPI& api) { return api.openContainer(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
        {"closeContainer", [](SKFAPI& api) { return api.closeContainer(nullptr, nullptr, 0, 0); }},
        {"enumContainer", [](SKFAPI& api) { return api.enumContainer(nullptr, nullptr, 0, nullptr, nullptr); }},
        {"deleteContainer", [](SKFAPI& api) { return api.deleteContainer(nullptr, nullptr, 0, nullptr, 0); }},
        {"getContainerInfo", [](SKFAPI& api) { return api.getContainerInfo(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
        {"importCertificate", [](SKFAPI& api) { return api.importCertificate(nullptr, nullptr, 0, 0, 0, nullptr, 0); }},
        {"exportCertificate", [](SKFAPI& api) { return api.exportCertificate(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }},
        {"genECCKeyPair", [](SKFAPI& api) { return api.genECCKeyPair(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }},
        {"importECCKeyPair", [](SKFAPI& api) { return api.importECCKeyPair(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"eccSignData", [](SKFAPI& api) { return api.eccSignData(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"eccVerify", [](SKFAPI& api) { return api.eccVerify(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"eccExportSessionKey", [](SKFAPI& api) { return api.eccExportSessionKey(nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"eccExportSessionKeyEx", [](SKFAPI& api) { return api.eccExportSessionKeyEx(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"extECCEncrypt", [](SKFAPI& api) { return api.extECCEncrypt(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"extECCDecrypt", [](SKFAPI& api) { return api.extECCDecrypt(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"extECCSign", [](SKFAPI& api) { return api.extECCSign(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"generateAgreementDataWithECC", [](SKFAPI& api) { return api.generateAgreementDataWithECC(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"generateAgreementDataAndKeyWithECC", [](SKFAPI& api) { return api.generateAgreementDataAndKeyWithECC(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"generateKeyWithECC", [](SKFAPI& api) { return api.generateKeyWithECC(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr); }},
        {"exportPublicKey", [](SKFAPI& api) { return api.exportPublicKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"importSessionKey", [](SKFAPI& api) { return api.importSessionKey(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr); }},
        {"importSymmKey", [](SKFAPI& api) { return api.importSymmKey(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr); }},
        {"setSymmKey", [](SKFAPI& api) { return api.setSymmKey(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr); }},
        {"encryptInit", [](SKFAPI& api) { return api.encryptInit(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0); }},
        {"encrypt", [](SKFAPI& api) { return api.encrypt(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"encryptUpdate", [](SKFAPI& api) { return api.encryptUpdate(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"encryptFinal", [](SKFAPI& api) { return api.encryptFinal(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"decryptInit", [](SKFAPI& api) { return api.decryptInit(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0); }},
        {"decrypt", [](SKFAPI& api) { return api.decrypt(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"decryptUpdate", [](SKFAPI& api) { return api.decryptUpdate(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"decryptFinal", [](SKFAPI& api) { return api.decryptFinal(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"digestInit", [](SKFAPI& api) { return api.digestInit(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"digest", [](SKFAPI& api) { return api.digest(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"digestUpdate", [](SKFAPI& api) { return api.digestUpdate(nullptr, nullptr, nullptr, 0); }},
        {"digestFinal", [](SKFAPI& api) { return api.digestFinal(nullptr, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"macInit", [](SKFAPI& api) { return api.macInit(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, 0); }},
        {"mac", [](SKFAPI& api) { return api.mac(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"macUpdate", [](SKFAPI& api) { return api.macUpdate(nullptr, nullptr, 0, 0, 0, nullptr, 0); }},
        {"macFinal", [](SKFAPI& api) { return api.macFinal(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"destroySessionKey", [](SKFAPI& api) { return api.destroySessionKey(nullptr, nullptr, 0, 0, 0); }},
        {"genExtRSAKey", [](SKFAPI& api) { return api.genExtRSAKey(nullptr, nullptr, 0, nullptr); }},
        {"genRSAKeyPair", [](SKFAPI& api) { return api.genRSAKeyPair(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }},
        {"importRSAKeyPair", [](SKFAPI& api) { return api.importRSAKeyPair(nullptr, nullptr, 0, 0, 0, nullptr, 0, 0, nullptr, 0); }},
        {"RSASignData", [](SKFAPI& api) { return api.RSASignData(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"RSAVerify", [](SKFAPI& api) { return api.RSAVerify(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"RSAExportSessionKey", [](SKFAPI& api) { return api.RSAExportSessionKey(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr); }},
        {"RSAExportSessionKeyEx", [](SKFAPI& api) { return api.RSAExportSessionKeyEx(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"extRSAPubKeyOperation", [](SKFAPI& api) { return api.extRSAPubKeyOperation(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"extRSAPriKeyOperation", [](SKFAPI& api) { return api.extRSAPriKeyOperation(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"sendCommand", [](SKFAPI& api) { return api.sendCommand(nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"hmacInit", [](SKFAPI& api) { return api.hmacInit(nullptr, nullptr, 0, 0, 0, 0); }},
        {"hmac", [](SKFAPI& api) { return api.hmac(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"hmacUpdate", [](SKFAPI& api) { return api.hmacUpdate(nullptr, nullptr, 0, 0, 0, nullptr, 0); }},
        {"hmacFinal", [](SKFAPI& api) { return api.hmacFinal(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"extSymmKeyEncrypt", [](SKFAPI& api) { return api.extSymmKeyEncrypt(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"extSymmKeyDecrypt", [](SKFAPI& api) { return api.extSymmKeyDecrypt(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"extHMAC", [](SKFAPI& api) { return api.extHMAC(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"genExtECCKey", [](SKFAPI& api) { return api.genExtECCKey(nullptr, nullptr, 0, nullptr, nullptr); }},
        {"importSM9MasterPublicKey", [](SKFAPI& api) { return api.importSM9MasterPublicKey(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr); }},
        {"exportSM9MasterPublicKey", [](SKFAPI& api) { return api.exportSM9MasterPublicKey(nullptr, nullptr, 0, 0, nullptr, nullptr); }},
        {"importSM9UserKey", [](SKFAPI& api) { return api.importSM9UserKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"sm9SignData", [](SKFAPI& api) { return api.sm9SignData(nullptr, nullptr, 0, 0, nullptr, 0, nullptr); }},
        {"sm9Verify", [](SKFAPI& api) { return api.sm9Verify(nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr); }},
        {"sm9KeyEncapsulate", [](SKFAPI& api) { return api.sm9KeyEncapsulate(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"sm9KeyDecapsulate", [](SKFAPI& api) { return api.sm9KeyDecapsulate(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }},
        {"freeSM9CipherBlob", [](SKFAPI& api) { return api.freeSM9CipherBlob(nullptr); }},
        {"sm9Encrypt", [](SKFAPI& api) { return api.sm9Encrypt(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr); }},
        {"sm9Decrypt", [](SKFAPI& api) { return api.sm9Decrypt(nullptr, nullptr, 0, 0, nullptr, 0, nullptr); }},
        {"sm9GenerateAgreementData", [](SKFAPI& api) { return api.sm9GenerateAgreementData(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"sm9GenerateAgreementDataAndKey", [](SKFAPI& api) { return api.sm9GenerateAgreementDataAndKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"sm9GenerateKey", [](SKFAPI& api) { return api.sm9GenerateKey(nullptr, nullptr, 0, 0, 0, nullptr, nullptr); }},
        {"genSM9EncMasterKeyPair", [](SKFAPI& api) { return api.genSM9EncMasterKeyPair(nullptr, nullptr, 0, nullptr); }},
        {"extSM9Sign", [](SKFAPI& api) { return api.extSM9Sign(nullptr, nullptr, nullptr, nullptr, nullptr, 0); }},
        {"extSM9Decrypt", [](SKFAPI& api) { return api.extSM9Decrypt(nullptr, nullptr, nullptr, nullptr, 0); }},
        {"changeDevAuthKey_V2", [](SKFAPI& api) { return api.changeDevAuthKey_V2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"encryptInit_v2", [](SKFAPI& api) { return api.encryptInit_v2(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0); }},
        {"decryptInit_v2", [](SKFAPI& api) { return api.decryptInit_v2(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"macInit_v2", [](SKFAPI& api) { return api.macInit_v2(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0); }},
        {"digestInit_v2", [](SKFAPI& api) { return api.digestInit_v2(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"genExtRSAKey_v2", [](SKFAPI& api) { return api.genExtRSAKey_v2(nullptr, nullptr, 0, nullptr); }},
        {"extRSAPubKeyOperation_v2", [](SKFAPI& api) { return api.extRSAPubKeyOperation_v2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"extRSAPriKeyOperation_v2", [](SKFAPI& api) { return api.extRSAPriKeyOperation_v2(nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr); }},
        {"extECCDecrypt_v2", [](SKFAPI& api) { return api.extECCDecrypt_v2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"extECCSign_v2", [](SKFAPI& api) { return api.extECCSign_v2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr); }},
        {"verifyPin_v2", [](SKFAPI& api) { return api.verifyPin_v2(nullptr, nullptr, 0, 0, nullptr, 0); }},
        {"changePin_v2", [](SKFAPI& api) { return api.changePin_v2(nullptr, nullptr, 0, 0, nullptr, 0, nullptr, 0); }},
        {"unlockPin_v2", [](SKFAPI& api) { return api.unlockPin_v2(nullptr, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"getContainerInfo_v2", [](SKFAPI& api) { return api.getContainerInfo_v2(nullptr, nullptr, 0, nullptr, 0, nullptr); }},
        {"exportPublicKey_v2", [](SKFAPI& api) { return api.exportPublicKey_v2(nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, nullptr); }},
        {"importSessionKey_v2", [](SKFAPI& api) { return api.importSessionKey_v2(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr); }},
        {"RSASignData_v2", [](SKFAPI& api) { return api.RSASignData_v2(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, nullptr, nullptr); }},
        {"RSAVerify_v2", [](SKFAPI& api) { return api.RSAVerify_v2(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
        {"generateAgreementDataWithECC_v2", [](SKFAPI& api) { return api.generateAgreementDataWithECC_v2(nullptr, nullptr, 0, 0, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"generateAgreementDataAndKeyWithECC_v2", [](SKFAPI& api) { return api.generateAgreementDataAndKeyWithECC_v2(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }},
        {"generateKeyWithECC_v2", [](SKFAPI& api) { return api.generateKeyWithECC_v2(nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0, nullptr, 0, nullptr, 0, nullptr); }},
        {"getDevInfo_v2", [](SKFAPI& api) { return api.getDevInfo_v2(nullptr, nullptr, nullptr); }},
        {"importECCKeyPair_v2", [](SKFAPI& api) { return api.importECCKeyPair_v2(nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, 0); }},
    };
    // The reference stays valid for the rest of the program, because the vector is a const static
    // that is never changed after it is built.
    return calls;
}

// Gives the status the named table call should return, trying the helpers map first, then the SM9
// rule, then deviceCode as given. For example, checkPinType gives OK whatever deviceCode is,
// getAlgKeyLen gives ARGUMENTBAD, and sm9Encrypt and extSM9Sign give NOT_SUPPORTED. genRandom with
// a deviceCode of COSRet::OK gives OK. deviceCode is never inspected, and a name absent from
// SKFOpCalls is not refused. Unless that name holds SM9, it falls through to deviceCode, so a
// misspelled name yields the caller's code rather than a failure.
uint32_t SKFUnreadyAnswer(const std::string& name, uint32_t deviceCode) {
    // Answers to the table's zeros and null pointers.
    static const std::map<std::string, uint32_t> helpers = {
        {"checkSignType", COSRet::ARGUMENTBAD},   // sign type 0
        {"checkPinType", COSRet::OK},             // PIN type 0, the administrator
        {"checkPaddingType", COSRet::OK},         // padding type 0
        {"checkHashAlg", COSRet::ARGUMENTBAD},    // hash id 0
        {"getAlgBlockLen", COSRet::ARGUMENTBAD},  // null length
        {"getAlgKeyLen", COSRet::ARGUMENTBAD},    // null length
        {"encryptCmd", COSRet::ARGUMENTBAD},      // null length; nothing is sent
    };
    // The map is searched before the SM9 test, so a fixed answer here would win over NOT_SUPPORTED
    // for any name that both lists. None of the seven keys holds SM9 or starts with sm9, so this
    // order only matters once such a key is added.
    auto it = helpers.find(name);
    // A hit returns the stored answer and ignores deviceCode entirely. For example, checkSignType
    // yields ARGUMENTBAD even when the caller passes OK.
    if (it != helpers.end()) return it->second;
    // The two tests cover the two spellings in the table. find looks for uppercase SM9 anywhere,
    // as in importSM9UserKey, freeSM9CipherBlob or extSM9Decrypt. rfind with start position 0 can
    // only match at index 0, so it is a prefix test for lowercase names such as sm9SignData. A
    // lowercase sm9 in mid-name would match neither, and none of the table's names has one.
    // Matching is case-sensitive, and an empty name matches neither test and returns deviceCode.
    const bool sm9 = name.find("SM9") != std::string::npos || name.rfind("sm9", 0) == 0;
    // SM9 operations answer NOT_SUPPORTED whatever deviceCode is, so the caller's code applies
    // only to the names that are neither helpers nor SM9. The explicit conversion turns the COSRet
    // constant into the uint32_t this function returns.
    return sm9 ? uint32_t(COSRet::NOT_SUPPORTED) : deviceCode;
}

}  // namespace qvtest
