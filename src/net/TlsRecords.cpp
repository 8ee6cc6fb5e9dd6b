/*
 * Walks received bytes record by record, checking each five-byte header and stopping at a
 * malformed header, an incomplete record or the limit.
 */
#include "net/TlsRecords.h"

namespace {

enum : uint8_t { kChangeCipherSpec = 20, kAlert = 21, kHandshake = 22, kApplicationData = 23 };

bool KnownType(uint8_t type) { return type >= kChangeCipherSpec && type <= kApplicationData; }

}  // namespace

bool CanBeginTlsRecord(const uint8_t* data, size_t length) {
  if (length >= 1 && !KnownType(data[0])) return false;
  if (length >= 2 && data[1] != 3) return false;
  if (length >= 5) {
    // The length is big-endian: bytes 0x40, 0x00 give 16384.
    const size_t fragment = (static_cast<size_t>(data[3]) << 8) | data[4];
    if (fragment > kTlsMaxFragment) return false;
    if (fragment == 0 && data[0] != kApplicationData) return false;
  }
  return true;
}

TTlsRecordScan ScanTlsRecords(const uint8_t* data, size_t length, size_t limit) {
  TTlsRecordScan scan;
  size_t at = 0;
  while (at < length) {
    const size_t left = length - at;
    // Only the header is judged, or fewer bytes when fewer have arrived.
    if (!CanBeginTlsRecord(data + at, left < kTlsRecordHeader ? left : kTlsRecordHeader)) {
      scan.Malformed = true;
      break;
    }
    // An incomplete header leaves NextRecordSize at 0.
    if (left < kTlsRecordHeader) break;
    const size_t size = kTlsRecordHeader + ((static_cast<size_t>(data[at + 3]) << 8) | data[at + 4]);
    // The record stays for later, and callers learn its full size.
    if (size > left || at + size > limit) {
      scan.NextRecordSize = size;
      break;
    }
    at += size;
    ++scan.Records;
  }
  scan.WholeBytes = at;
  return scan;
}
