// TConfig: the typed settings store over one INI file. Subclasses declare tables of string,
// integer and boolean items; callers address items by kind and index.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/IniDocument.h"

// windows.h maps CreateDialog to a macro; the settings objects use the name for their own operation.
#ifdef CreateDialog
#undef CreateDialog
#endif

using TStrArray = std::vector<std::string>;
using TIntArray = std::vector<int32_t>;
using TBoolArray = std::vector<bool>;

struct TSecKey {
  std::string Section;
  std::string Key;
};

// The settings dialog as TConfig drives it. Windows dialogs implement it; tests hand in fakes.
class TConfigDialog {
 public:
  virtual ~TConfigDialog() = default;
  virtual int ShowModal() = 0;  // 1 for OK, anything else for cancel
  // Tells the user what went wrong (a message box on the dialog); nothing by default.
  virtual void ShowError(const std::string& text) {}

  // Set by Execute: stores the dialog's values and writes the file. A dialog that calls it on OK
  // closes only when it returns true; on false the user has been told why (ShowError), the
  // settings are as before the attempt and the dialog stays open. A dialog that does not call it
  // has its values stored by Execute after it closed with OK.
  std::function<bool()> Confirm;
};

class TConfig {
 public:
  virtual ~TConfig();  // subclasses call Close() in their own destructors
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  std::string GetString(int index);
  void SetString(int index, const std::string& value);
  int32_t GetInteger(int index);
  void SetInteger(int index, int32_t value);
  bool GetBool(int index);
  void SetBool(int index, bool value);

  std::string ReadRaw(const std::string& section, const std::string& key);
  void WriteRaw(const std::string& section, const std::string& key, const std::string& value);

  // Writes the document back when it changed. Throws platform::FileError; the memory copy and
  // Modified then stay as they were.
  void Flush();
  int Execute();

  bool Modified() const { return Modified_; }
  TIniDocument& Ini() { return *Ini_; }
  // Every accessor takes this lock, so a worker thread may read while the setup dialog writes.
  std::recursive_mutex& Lock() { return lock_; }

 protected:
  TConfig() = default;
  // Construction steps, called by each subclass constructor once its own fields are set:
  // OpenFile, DefineItems, then Modified cleared.
  void Open();
  // Destruction steps: Flush, then free the document. Errors are the caller's to handle.
  void Close();

  virtual void ValuesToDialog() = 0;
  virtual void DialogToValues() = 0;
  virtual void CreateDialog() = 0;
  virtual void OpenFile() = 0;
  virtual void DefineItems() = 0;

  void DefineStrings(const TStrArray& names, const TStrArray& defaults);
  void DefineIntegers(const TStrArray& names, const TIntArray& defaults);
  void DefineBooleans(const TStrArray& names, const TBoolArray& defaults);
  TSecKey SplitKey(const TStrArray& names, int index) const;

  std::unique_ptr<TConfigDialog> Dialog;
  std::unique_ptr<TIniDocument> Ini_;
  bool Modified_ = false;
  std::string Section;
  TStrArray StrNames, IntNames, BoolNames;
  TStrArray StrDefaults;
  TIntArray IntDefaults;
  TBoolArray BoolDefaults;

 private:
  std::recursive_mutex lock_;
};
