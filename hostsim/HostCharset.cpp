// Placeholder until the real conversion lands: texts pass through unchanged.
#include "HostCharset.h"

std::string HostMimeEncodeHeader(const std::string& sjis) { return sjis; }
std::string HostMimeDecodeHeader(const std::string& text) { return text; }
std::string HostSjisToIso2022jp(const std::string& sjis) { return sjis; }
std::string HostIso2022jpToSjis(const std::string& jis) { return jis; }
