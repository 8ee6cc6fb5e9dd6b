// Where an article body ends, and whether its lines end in CR LF already. Bodies are most of the
// bytes of an article file, so the scan looks at sixteen bytes at a time with SSE2, which every
// build has (the DLL is built for it); both ways of scanning give the same answer.
#pragma once

#include <cstddef>
#include <string_view>

struct TBodyScan {
  size_t End = 0;        // start of the closing line "." alone, or the end of the text
  size_t Next = 0;       // start of the line after the closing line
  bool AllCrLf = false;  // every line of the body ends in CR LF: it is message text already
};

enum class TBodyScanKind {
  Bytes,  // one byte at a time
  Sse2,   // sixteen-byte registers
};

// Whether this build can scan in that way.
bool BodyScanAvailable(TBodyScanKind kind);

// The body starts at `start`, a line start, and runs to a line "." alone or to the end of the
// text. Lines end at CR LF, CR or LF. A "." cannot be the second byte of a Shift_JIS character.
TBodyScan ScanBody(std::string_view text, size_t start);  // the fastest available way
TBodyScan ScanBody(std::string_view text, size_t start, TBodyScanKind kind);
