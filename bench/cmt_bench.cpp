// Article conversion throughput: a large set of generated article files (Shift_JIS text, the
// shape BBS scripts leave behind) converted with the host stand-in's real header encoder, against
// merely reading the same files. The conversion reads each file, converts it, writes the
// "CMT_headders" values into the folder's settings file and deletes it; the files are written
// again, untimed, before every round, as new files (the state a script leaves them in).
// BM_ConvertToReadRatio is the figure to quote: read and conversion each right after the files
// were written, in the same run. BM_ReadArticleFiles re-reads files already read, which the
// conversion never meets.
//
// The C library's allocator is held in one steady state for the whole run (no returning of
// memory to the system, no separate mappings for large blocks), as in a long-running host.
// Left to adjust itself, it makes one side's speed depend on what the other side allocated
// before it: the plain read then swings between runs by a third while its own code is unchanged.
#include <benchmark/benchmark.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../hostsim/HostCharset.h"
#include "platform/Platform.h"
#include "retrieval/ArticleConversion.h"

namespace {

constexpr int kFiles = 48;
constexpr size_t kBytesPerFile = 640 * 1024;  // about 30 MB in all

const char* const kPhrases[] = {
    "掲示板", "テスト", "こんにちは", "今日は良い天気ですね。", "よろしくお願いします。", "管理人です。",
    "返信ありがとうございます", "次回の集まりは", "東京", "大阪", "日曜日の午後", "について質問があります",
    "ｶﾀｶﾅの名前", "ﾃﾞｰﾀ", "ダウンロード", "ファイル", "http://bbs.example.jp/", "Windows", "mail",
    "（笑）", "①②③", "〜", "ー", "、", "。", "！", "？", "abc", "123", "OK", " ",
};

std::string Sentence(std::mt19937& rng, size_t minBytes) {
  std::uniform_int_distribution<size_t> pick(0, sizeof kPhrases / sizeof kPhrases[0] - 1);
  std::string s;
  while (s.size() < minBytes) s += kPhrases[pick(rng)];
  return s;
}

std::string ArticleFile(std::mt19937& rng, size_t size, int firstNumber) {
  std::string text = "#Pxtitle=$TITLE&name=$NAME&body=$BODY\r\n#Fxres=$REF&name=$NAME&body=$BODY\r\n";
  std::uniform_int_distribution<int> lines(3, 30), lineBytes(20, 90), day(1, 28), minute(0, 59), kind(0, 9);
  int number = firstNumber;
  while (text.size() < size) {
    const bool reply = kind(rng) < 6;
    text += "T " + Sentence(rng, 24) + "\r\n";
    text += "N " + Sentence(rng, 8) + "\r\n";
    text += "E user" + std::to_string(number) + "@example.jp\r\n";
    char status[64];
    std::snprintf(status, sizeof status, "S %d,%s,02/03/%02d,12:%02d\r\n", number,
                  reply ? std::to_string(number - 1).c_str() : "*", day(rng), minute(rng));
    text += status;
    text += "M\r\n";
    for (int i = lines(rng); i > 0; --i) text += Sentence(rng, static_cast<size_t>(lineBytes(rng))) + "\r\n";
    text += ".\r\n";
    ++number;
  }
  return text;
}

struct ArticleSet {
  std::string root;    // native form
  std::string folder;  // Windows form, ending in a backslash
  std::vector<std::string> names;
  std::vector<std::string> texts;
  size_t totalBytes = 0;

  ArticleSet() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : P_tmpdir) + "/qarn-cmt-bench-XXXXXX";
    if (!mkdtemp(&pattern[0]) || mkdir((pattern + "/board").c_str(), 0755) != 0) std::abort();
    root = pattern;
    folder = root + "/board\\";
    std::mt19937 rng(20020304);
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(folder + std::to_string(1000 + i) + ".cm$");
      texts.push_back(ArticleFile(rng, kBytesPerFile, i * 10000 + 1));
      totalBytes += texts.back().size();
    }
    WriteAll();
  }
  ~ArticleSet() {
    for (const std::string& name : names) platform::RemoveFile(name);
    platform::RemoveFile(folder + "zodo_BBS.ini");
    rmdir((root + "/board").c_str());
    rmdir(root.c_str());
  }

  // New files each time, as a script leaves them (rewriting a file in place would make the file
  // system write it out at once).
  void WriteAll() const {
    for (size_t i = 0; i < names.size(); ++i) {
      platform::RemoveFile(names[i]);
      std::string path = names[i];
      for (char& c : path)
        if (c == '\\') c = '/';
      std::ofstream(path, std::ios::binary | std::ios::trunc) << texts[i];
    }
  }
};

ArticleSet& Set() {
  static ArticleSet set;
  return set;
}

TArticleConversionOptions HostOptions() {
  TArticleConversionOptions o;
  o.EncodeHeader = HostMimeEncodeHeader;
  o.EdMax = true;
  return o;
}

// Pages the process was given, so far: a side that is handed fresh pages while it is timed pays
// for the kernel's work, which the report then shows as faults per round.
long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double ReadAll(const ArticleSet& set) {
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (const std::string& name : set.names) bytes += platform::ReadFileIfExists(name)->size();
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double ConvertAll(const ArticleSet& set, const TArticleConversionOptions& options, size_t& messages) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : set.names) messages += ConvertArticleFile(name, options).Messages.size();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ReadArticleFiles(benchmark::State& state) {
  ArticleSet& set = Set();
  set.WriteAll();
  for (auto _ : state) state.SetIterationTime(ReadAll(set));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

void BM_ConvertArticleFiles(benchmark::State& state) {
  ArticleSet& set = Set();
  const TArticleConversionOptions options = HostOptions();
  size_t messages = 0;
  for (auto _ : state) {
    set.WriteAll();
    state.SetIterationTime(ConvertAll(set, options, messages));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
  state.counters["messages"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
}

double DeleteAll(const ArticleSet& set) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : set.names) platform::RemoveFile(name);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A thread that runs one side of the comparison. The C library gives each thread a heap of its
// own, so where one side's memory lies does not depend on what the other side allocated: with
// both on one heap, the plain read ran 8% slower after a conversion that allocates differently,
// its own code unchanged.
class TSideThread {
 public:
  TSideThread() : thread_([this] { Loop(); }) {}
  ~TSideThread() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  double Run(std::function<double()> job) {
    std::unique_lock<std::mutex> g(lock_);
    job_ = std::move(job);
    wake_.notify_all();
    wake_.wait(g, [this] { return !job_; });
    return result_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || job_; });
      if (stop_) return;
      result_ = job_();
      job_ = nullptr;
      wake_.notify_all();
    }
  }
  std::mutex lock_;
  std::condition_variable wake_;
  std::function<double()> job_;
  double result_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

// All in each round, on the same files: conversion time over plain read time. The conversion
// deletes every file it has converted; what deleting the same files costs on its own in the same
// state (just written, as a script leaves them) is measured too, since that cost belongs to the
// file system rather than to the conversion.
void BM_ConvertToReadRatio(benchmark::State& state) {
  ArticleSet& set = Set();
  const TArticleConversionOptions options = HostOptions();
  double read = 0, convert = 0, remove = 0;
  long readFaults = 0, convertFaults = 0;
  size_t messages = 0;
  TSideThread reader, converter;
  const auto readAll = [&] { return reader.Run([&] { return ReadAll(set); }); };
  const auto convertAll = [&] { return converter.Run([&] { return ConvertAll(set, options, messages); }); };
  // One round untimed, so that both sides meet a heap that has served files of this size before
  // (a long-running host's state) rather than fresh pages.
  set.WriteAll();
  readAll();
  set.WriteAll();
  convertAll();
  messages = 0;
  for (auto _ : state) {
    // Each measurement starts from the same state: the files just written.
    set.WriteAll();
    const long f0 = MinorFaults();
    const double r = readAll();
    const long f1 = MinorFaults();
    set.WriteAll();
    const long f2 = MinorFaults();
    const double c = convertAll();
    const long f3 = MinorFaults();
    readFaults += f1 - f0;
    convertFaults += f3 - f2;
    set.WriteAll();
    const double d = DeleteAll(set);
    read += r;
    convert += c;
    remove += d;
    state.SetIterationTime(r + c);
  }
  const double bytes = static_cast<double>(state.iterations() * set.totalBytes);
  state.counters["read_MBps"] = bytes / read / 1e6;
  state.counters["convert_MBps"] = bytes / convert / 1e6;
  state.counters["convert_per_read"] = convert / read;
  state.counters["delete_per_read"] = remove / read;
  state.counters["convert_less_delete_per_read"] = (convert - remove) / read;
  state.counters["read_faults"] = static_cast<double>(readFaults) / static_cast<double>(state.iterations());
  state.counters["convert_faults"] = static_cast<double>(convertFaults) / static_cast<double>(state.iterations());
  state.counters["total_MB"] = static_cast<double>(set.totalBytes) / 1e6;
  state.counters["articles"] = static_cast<double>(messages) / static_cast<double>(state.iterations());
}

// Where the time goes: the conversion proper on texts in memory, with and without the encoder.
void BM_ConvertTextInMemory(benchmark::State& state) {
  ArticleSet& set = Set();
  TArticleConversionOptions options = HostOptions();
  if (state.range(0) == 0) options.EncodeHeader = nullptr;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& text : set.texts) benchmark::DoNotOptimize(ConvertArticleText(text, "board", 0, options));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * set.totalBytes));
}

BENCHMARK(BM_ConvertTextInMemory)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadArticleFiles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertArticleFiles)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertToReadRatio)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
