// tests/kavCCoreLib/crypto/KavCCryptoTestUtil.h
#pragma once
// Helpers of the cryptography tests: hex text, the stub log, and the
// Wycheproof vector files (read with a small JSON reader so that the Windows
// build runs them too).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "KavTestSupport.h"

namespace kavcrypto {

std::vector<uint8_t> hex(const std::string &text);
std::string toHex(const uint8_t *data, size_t len);
inline std::string toHex(const std::vector<uint8_t> &v) { return toHex(v.data(), v.size()); }
// The digest id of hashlib's name ("md5", "sha1", "sha224", "sha256",
// "sha384", "sha512"); -1 for another.
int32_t digestId(const std::string &hashlibName);

// Captures standard output with the console colours off, so that a stub's
// log line reads as plain text.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() { return capture_.text(); }

private:
    int savedMode_;
    kavtest::CaptureFd capture_;
};

// The text every external-backend stub logs.
inline std::string stubMessage(const std::string &name) {
    return name + ": _KAV_COMPILE_WITH_OPEN_SSL_ was not compiled into this build -- NOT SUPPORTED\n";
}

// One Wycheproof test with its group's scalar fields (nested objects of the
// group are flattened as "publicKey.pk").
struct WycheproofCase {
    int tcId = 0;
    std::string result;  // "valid", "invalid" or "acceptable"
    std::string comment;
    std::vector<std::string> flags;
    std::map<std::string, std::string> fields;  // strings as they stand, numbers in decimal
    std::map<std::string, std::string> group;

    const std::string &field(const std::string &name) const;
    std::vector<uint8_t> bytes(const std::string &name) const { return hex(field(name)); }
    long long number(const std::string &name) const { return std::stoll(field(name)); }
    bool hasFlag(const std::string &flag) const;
};

// Loads tests/data/wycheproof/<file>; an empty list (and a test failure) when
// the file cannot be read or parsed.
std::vector<WycheproofCase> loadWycheproof(const std::string &file);

}  // namespace kavcrypto
