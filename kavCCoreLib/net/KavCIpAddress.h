// kavCCoreLib/net/KavCIpAddress.h
#pragma once
#include <cstddef>
#include <cstdint>

// Numeric IPv4 and IPv6 addresses: text to network-order bytes and back,
// and a record holding either. No name is ever resolved here.

// The Windows address-family numbers; the socket layer maps them to the
// system's where those differ.
typedef enum KavCIpAddressFamily {
    KAV_IP_ADDRESS_FAMILY_UNKNOWN = 0,
    KAV_IP_ADDRESS_FAMILY_UNIX_LOCAL = 1,
    KAV_IP_ADDRESS_FAMILY_IPV4 = 2,
    KAV_IP_ADDRESS_FAMILY_IPV6 = 23,
} KavCIpAddressFamily;

typedef struct KavCIpAddress_s {
    KavCIpAddressFamily fam;
    uint8_t *ip_impl;  // owned: 4 or 16 bytes in network order; null when empty
} KavCIpAddress_t;

// Four decimal numbers 0..255 between dots, without leading zeros (other
// readers take "010" for octal), 1..16 characters; the result (4 bytes) or
// null.
uint8_t *KavCIp4Address_fromBuf(uint8_t *result, const char *text, size_t length);
uint8_t *KavCIp4Address_fromStr(uint8_t *result, const char *text);
char *KavCIp4Address_toStr(char *result, const uint8_t *bytes, uint8_t capacity);  // capacity >= 16

// RFC 4291 text forms (groups of one to four hexadecimal digits), 1..46
// characters, into 16 bytes; printed in the RFC 5952 style.
uint8_t *KavCIp6Address_fromBuf(uint8_t *result, const char *text, size_t length);
uint8_t *KavCIp6Address_fromStr(uint8_t *result, const char *text);
char *KavCIp6Address_toStr(char *result, const uint8_t *bytes, uint8_t capacity);
bool KavCIp6Address_isEqual(const uint8_t *a, const uint8_t *b);

// A new record (free its bytes with KavCIpAddress_free, then the record
// with kav_mem_free): IPv6 when the text holds a colon or is longer than
// 16 characters, else IPv4. Null when it does not parse.
KavCIpAddress_t *KavCIpAddress_tryCreate(const char *text, size_t length);
KavCIpAddress_t *KavCIpAddress_fromBuf(KavCIpAddress_t *record, const char *text, size_t length);
KavCIpAddress_t *KavCIpAddress_fromStr(KavCIpAddress_t *record, const char *text);
KavCIpAddress_t *KavCIpAddress_makeAddress(const uint8_t *bytes, size_t length);  // 4 or 16 bytes
uint32_t KavCIpAddress_net4Ip(const KavCIpAddress_t *record);  // network order, 0 when empty
bool KavCIpAddress_net6Ip(const KavCIpAddress_t *record, uint8_t *out16);
char *KavCIpAddress_toStr(char *result, const KavCIpAddress_t *record, uint8_t capacity);
bool KavCIpAddress_equal(const KavCIpAddress_t *a, const KavCIpAddress_t *b);
int32_t KavCIpAddress_getFamily(const KavCIpAddress_t *record);  // -1 for null
void KavCIpAddress_free(KavCIpAddress_t *record);  // the bytes, not the record
