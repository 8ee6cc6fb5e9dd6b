// Cutting received bytes into whole TLS records before they go to the system's TLS: a record is a
// five-byte header (content type, protocol version, length) and its fragment. The system is only
// ever handed whole records, and a peer that does not speak TLS at all (an HTTP server on the
// https port, another service's greeting) is recognised from its first five bytes instead of
// being fed to the handshake.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kTlsRecordHeader = 5;
// The largest fragment any TLS version allows on the wire: 2^14 bytes of data and 2048 of
// protection (TLS 1.2; TLS 1.3 allows 256).
constexpr size_t kTlsMaxFragment = 16384 + 2048;

struct TTlsRecordScan {
  size_t WholeBytes = 0;    // bytes of the whole records at the front
  size_t Records = 0;       // how many
  size_t NextRecordSize = 0;  // header and fragment of the incomplete record after them (0: unknown yet)
  bool Malformed = false;   // a header that no TLS peer sends: the bytes from there on are not TLS
};

// Scans the whole records at the front of `data`, up to `limit` bytes of them (a record that would
// pass the limit is left for later). A header is well formed when its content type is one of
// change_cipher_spec, alert, handshake or application_data, its major version is 3 and its
// length is at most kTlsMaxFragment (and not 0, but for application data).
TTlsRecordScan ScanTlsRecords(const uint8_t* data, size_t length, size_t limit = SIZE_MAX);

// Whether the first bytes a server sent can begin a TLS record at all (fewer than five bytes are
// judged as far as they go).
bool CanBeginTlsRecord(const uint8_t* data, size_t length);
