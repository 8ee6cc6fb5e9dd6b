#include "pop/MessageSpool.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "platform/Platform.h"

const char* const kSpoolFileName = "QarnSpool.dat";

namespace {

std::mutex& SpoolLock() {
  static std::mutex lock;
  return lock;
}

const char kTag[] = "Message ";

void AppendRecord(std::string& out, std::string_view message) {
  out += kTag;
  out += std::to_string(message.size());
  out += "\r\n";
  out += message;
  out += "\r\n";
}

template <class Messages>
std::string Records(const Messages& messages, size_t from = 0) {
  size_t total = 0;
  for (size_t i = from; i < messages.size(); ++i) total += messages[i].size() + 32;
  std::string out;
  out.reserve(total);
  for (size_t i = from; i < messages.size(); ++i) AppendRecord(out, messages[i]);
  return out;
}

TSpoolContents Parse(const std::string& data) {
  TSpoolContents result;
  size_t pos = 0;
  const size_t tagLength = sizeof kTag - 1;
  while (pos < data.size()) {
    if (data.compare(pos, tagLength, kTag) != 0) {
      result.Damaged = true;
      break;
    }
    const size_t eol = data.find("\r\n", pos);
    if (eol == std::string::npos) {
      result.Damaged = true;
      break;
    }
    const std::string digits = data.substr(pos + tagLength, eol - pos - tagLength);
    if (digits.empty() || digits.size() > 12 || digits.find_first_not_of("0123456789") != std::string::npos) {
      result.Damaged = true;
      break;
    }
    const size_t length = static_cast<size_t>(std::strtoull(digits.c_str(), nullptr, 10));
    const size_t start = eol + 2;
    if (length > data.size() - start || data.size() - start - length < 2 ||
        data.compare(start + length, 2, "\r\n") != 0) {
      result.Damaged = true;
      break;
    }
    result.Messages.push_back(data.substr(start, length));
    pos = start + length + 2;
  }
  return result;
}

}  // namespace

TSpoolContents ReadSpool(const std::string& path) {
  std::lock_guard<std::mutex> g(SpoolLock());
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return {};
  return Parse(*data);
}

TSpoolContents RecoverSpool(const std::string& path) {
  std::lock_guard<std::mutex> g(SpoolLock());
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return {};
  TSpoolContents contents = Parse(*data);
  if (contents.Damaged) {
    platform::AppendToFile(path + ".damaged", *data);
    if (contents.Messages.empty())
      platform::RemoveFile(path);
    else
      platform::WriteFileAtomic(path, Records(contents.Messages));
  }
  return contents;
}

void AppendToSpool(const std::string& path, const TMessageList& messages) {
  if (messages.empty()) return;
  std::lock_guard<std::mutex> g(SpoolLock());
  platform::AppendToFile(path, Records(messages));
}

void DropFromSpool(const std::string& path, const std::vector<std::string_view>& handedOver) {
  if (handedOver.empty()) return;
  std::lock_guard<std::mutex> g(SpoolLock());
  const auto data = platform::ReadFileIfExists(path);
  if (!data) return;
  const TSpoolContents contents = Parse(*data);
  std::unordered_map<std::string_view, size_t> toDrop;
  for (std::string_view m : handedOver) ++toDrop[m];
  std::vector<std::string_view> kept;
  for (const std::string& m : contents.Messages) {
    const auto it = toDrop.find(m);
    if (it != toDrop.end() && it->second > 0) {
      --it->second;
      continue;
    }
    kept.push_back(m);
  }
  if (kept.size() == contents.Messages.size()) return;
  if (kept.empty()) {
    if (!platform::RemoveFile(path)) throw platform::FileError("cannot remove " + path);
    return;
  }
  platform::WriteFileAtomic(path, Records(kept));
}

void RewriteSpool(const std::string& path, const std::vector<std::string>& messages) {
  std::lock_guard<std::mutex> g(SpoolLock());
  if (messages.empty()) {
    if (!platform::RemoveFile(path)) throw platform::FileError("cannot remove " + path);
    return;
  }
  platform::WriteFileAtomic(path, Records(messages));
}
