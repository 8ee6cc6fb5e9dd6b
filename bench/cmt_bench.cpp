// Article conversion throughput: a large set of generated article files (Shift_JIS text, the
// shape BBS scripts leave behind) converted with the host stand-in's real header encoder, against
// merely reading the same files. The conversion reads each file, converts it, writes the
// "CMT_headders" values into the folder's settings file and deletes it; the files are written
// again, untimed, before every round, as new files (the state a script leaves them in).
// "convert new files" over "read new files" is the figure to quote: read and conversion each
// right after the files were written, in the same round. "convert new files in pieces" is the
// conversion that reads a file in pieces and hands on each message as it is made. "read files again" re-reads files
// already read, which the conversion never meets.
//
// One program for both builds: natively (64-bit) and as the DLL's own i686 build, compiled in the
// DLL's tree with its flags and run under Wine, since that is what users get. Google Benchmark
// exists only natively here, so a small loop of our own times both: every case runs a fixed
// number of rounds after one untimed round, each round timed alone; the report gives the median
// and the spread of the rounds in MB/s (10^6 bytes). `--tsv` prints every round instead, for
// bench/cmt_compare.py, which runs the two builds in turns and sets their figures side by side.
//
// The C library's allocator is held in one steady state for the whole run (no returning of
// memory to the system, no separate mappings for large blocks), as in a long-running host.
// Left to adjust itself, it makes one side's speed depend on what the other side allocated
// before it: the plain read then swings between runs by a third while its own code is unchanged.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#if defined(__GLIBC__)  // known once a C library header is in
#include <malloc.h>
#endif
#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "../hostsim/HostCharset.h"
#include "platform/Platform.h"
#include "retrieval/ArticleConversion.h"
#include "retrieval/BodyScan.h"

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
  std::filesystem::path root;
  std::string folder;  // the form the conversion takes: ending in a backslash
  std::vector<std::string> names;
  std::vector<std::string> texts;
  size_t totalBytes = 0;

  ArticleSet() {
    const std::filesystem::path tmp = std::filesystem::temp_directory_path();
    std::mt19937 pick(std::random_device{}());
    do root = tmp / ("qarn-cmt-bench-" + std::to_string(pick() % 1000000));
    while (!std::filesystem::create_directory(root));
    std::filesystem::create_directory(root / "board");
    folder = (root / "board").string() + "\\";
    std::mt19937 rng(20020304);
    for (int i = 0; i < kFiles; ++i) {
      names.push_back(folder + std::to_string(1000 + i) + ".cm$");
      texts.push_back(ArticleFile(rng, kBytesPerFile, i * 10000 + 1));
      totalBytes += texts.back().size();
    }
    WriteAll();
  }
  ~ArticleSet() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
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

TArticleConversionOptions HostOptions() {
  TArticleConversionOptions o;
  o.EncodeHeader = HostMimeEncodeHeader;
  o.EdMax = true;
  return o;
}

// Keeps results the compiler could otherwise drop.
volatile size_t gSink;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Pages the process was given, so far: a side that is handed fresh pages while it is timed pays
// for the kernel's work, which the report then shows as faults per round. Counted natively only.
#if defined(_WIN32)
constexpr bool kFaultsCounted = false;
#else
constexpr bool kFaultsCounted = true;
#endif
long MinorFaults() {
#if defined(_WIN32)
  return 0;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
#endif
}

double ReadAll(const ArticleSet& set) {
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (const std::string& name : set.names) bytes += platform::ReadFileIfExists(name)->size();
  gSink = bytes;
  return Seconds(start);
}

double ConvertAll(const ArticleSet& set, const TArticleConversionOptions& options, size_t& messages) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : set.names) messages += ConvertArticleFile(name, options).Messages.size();
  return Seconds(start);
}

// The same, read in pieces, each message handed on as it is made; the file is removed after it,
// as a caller does once the messages are stored.
double ConvertAllInPieces(const ArticleSet& set, const TArticleConversionOptions& options, size_t& messages) {
  const auto start = std::chrono::steady_clock::now();
  size_t bytes = 0;
  for (const std::string& name : set.names) {
    ConvertArticleFileInPieces(name, options, [&](std::string_view m) {
      ++messages;
      bytes += m.size();
    });
    platform::RemoveFile(name);
  }
  gSink = bytes;
  return Seconds(start);
}

double DeleteAll(const ArticleSet& set) {
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& name : set.names) platform::RemoveFile(name);
  return Seconds(start);
}

// A thread that runs one side of the comparison. The GNU C library gives each thread a heap of
// its own, so where one side's memory lies does not depend on what the other side allocated: with
// both on one heap, the plain read ran 8% slower after a conversion that allocates differently,
// its own code unchanged. (Windows' C library has one heap for all threads.)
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

// The figures of a run, in the order they were first given, with every round's value.
class TReport {
 public:
  void Add(const std::string& figure, const char* unit, double value) {
    auto at = std::find_if(figures_.begin(), figures_.end(), [&](const TFigure& f) { return f.name == figure; });
    if (at == figures_.end()) at = figures_.insert(figures_.end(), TFigure{figure, unit, {}});
    at->values.push_back(value);
  }
  void Print(bool everyRound) const {
    if (!everyRound) std::printf("%-44s %10s %10s %10s\n", "figure", "median", "min", "max");
    for (const TFigure& f : figures_) {
      if (everyRound) {
        for (double v : f.values) std::printf("%s\t%s\t%.6g\n", f.name.c_str(), f.unit, v);
        continue;
      }
      std::vector<double> v = f.values;
      std::sort(v.begin(), v.end());
      const size_t n = v.size();
      const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
      std::printf("%-44s %10.2f %10.2f %10.2f  %s\n", f.name.c_str(), median, v.front(), v.back(), f.unit);
    }
  }

 private:
  struct TFigure {
    std::string name;
    const char* unit;
    std::vector<double> values;
  };
  std::vector<TFigure> figures_;
};

double MBps(size_t bytes, double seconds) { return static_cast<double>(bytes) / seconds / 1e6; }

// The conversion proper on texts in memory, with and without the encoder: where the time goes.
void ConvertTextInMemory(ArticleSet& set, int rounds, bool encoder, TReport& report) {
  TArticleConversionOptions options = HostOptions();
  if (!encoder) options.EncodeHeader = nullptr;
  const auto once = [&] {
    const auto start = std::chrono::steady_clock::now();
    size_t messages = 0;
    for (const std::string& text : set.texts) messages += ConvertArticleText(text, "board", 0, options).Messages.size();
    gSink = messages;
    return Seconds(start);
  };
  once();
  for (int r = 0; r < rounds; ++r)
    report.Add(encoder ? "convert text in memory" : "convert text in memory, no header encoder", "MB/s",
               MBps(set.totalBytes, once()));
}

// Files already read once: the cache at its best, which the conversion never meets.
void ReadFilesAgain(ArticleSet& set, int rounds, TReport& report) {
  set.WriteAll();
  ReadAll(set);
  for (int r = 0; r < rounds; ++r) report.Add("read files again", "MB/s", MBps(set.totalBytes, ReadAll(set)));
}

// All in each round, on the same files: conversion time over plain read time. The conversion
// deletes every file it has converted; what deleting the same files costs on its own in the same
// state (just written, as a script leaves them) is measured too, since that cost belongs to the
// file system rather than to the conversion.
void ConvertToRead(ArticleSet& set, int rounds, TReport& report) {
  const TArticleConversionOptions options = HostOptions();
  size_t messages = 0;
  TSideThread reader, converter;
  const auto readAll = [&] { return reader.Run([&] { return ReadAll(set); }); };
  const auto convertAll = [&] { return converter.Run([&] { return ConvertAll(set, options, messages); }); };
  size_t messagesInPieces = 0;
  const auto convertAllInPieces = [&] {
    return converter.Run([&] { return ConvertAllInPieces(set, options, messagesInPieces); });
  };
  // One round untimed, so that both sides meet a heap that has served files of this size before
  // (a long-running host's state) rather than fresh pages.
  set.WriteAll();
  readAll();
  set.WriteAll();
  convertAll();
  set.WriteAll();
  convertAllInPieces();
  for (int r = 0; r < rounds; ++r) {
    // Each measurement starts from the same state: the files just written.
    set.WriteAll();
    const long f0 = MinorFaults();
    const double read = readAll();
    const long f1 = MinorFaults();
    set.WriteAll();
    const long f2 = MinorFaults();
    messages = 0;
    const double convert = convertAll();
    const long f3 = MinorFaults();
    set.WriteAll();
    messagesInPieces = 0;
    const double convertInPieces = convertAllInPieces();
    set.WriteAll();
    const double remove = DeleteAll(set);
    report.Add("read new files", "MB/s", MBps(set.totalBytes, read));
    report.Add("convert new files", "MB/s", MBps(set.totalBytes, convert));
    report.Add("convert new files / read new files", "time", convert / read);
    report.Add("convert new files in pieces", "MB/s", MBps(set.totalBytes, convertInPieces));
    report.Add("convert in pieces / convert whole", "time", convertInPieces / convert);
    report.Add("delete new files / read new files", "time", remove / read);
    report.Add("(convert - delete) / read", "time", (convert - remove) / read);
    if (kFaultsCounted) {
      report.Add("page faults while reading", "/round", static_cast<double>(f1 - f0));
      report.Add("page faults while converting", "/round", static_cast<double>(f3 - f2));
    }
    report.Add("articles", "/round", static_cast<double>(messages));
    if (messagesInPieces != messages) {
      std::fprintf(stderr, "the conversion in pieces made %zu messages, the whole files %zu\n", messagesInPieces, messages);
      std::exit(1);
    }
  }
}

// How this build scans a body.
const char* BodyScanName() {
  return BodyScanAvailable(TBodyScanKind::Sse2) ? "16-byte registers (SSE2)" : "bytes";
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
  int rounds = 10;
  bool everyRound = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tsv") == 0) {
      everyRound = true;
    } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--tsv]\n", argv[0]);
      return 2;
    }
  }
  ArticleSet set;
  std::printf("# %s, GCC %s, %s, body scan: %s; %.1f MB in %d files, %d rounds per case\n",
#if defined(__x86_64__)
              "x86-64",
#elif defined(__i386__)
              "i686",
#else
              "other processor",
#endif
              __VERSION__, QARN_BENCH_FLAGS, BodyScanName(), static_cast<double>(set.totalBytes) / 1e6, kFiles, rounds);
  TReport report;
  ConvertTextInMemory(set, rounds, true, report);
  ConvertTextInMemory(set, rounds, false, report);
  ReadFilesAgain(set, rounds, report);
  ConvertToRead(set, rounds, report);
  report.Print(everyRound);
  return 0;
}
