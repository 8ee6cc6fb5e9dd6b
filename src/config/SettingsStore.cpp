/*
 * Holds the typed settings of one INI document and drives the settings dialog. Open runs the
 * subclass's OpenFile and DefineItems, then clears Modified_. Each getter splits its item's name
 * into section and key, reads the value with the item's default, and may write that default into
 * the document. Setters and Flush change the file only when something differs. Every accessor
 * takes the recursive lock_, so a setter can call its getter while already holding it.
 */
#include "config/SettingsStore.h"

TConfig::~TConfig() = default;

void TConfig::Open() {
  OpenFile();
  DefineItems();
  Modified_ = false;
}

void TConfig::Close() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (Ini_) Flush();
  Ini_.reset();
}

void TConfig::DefineStrings(const TStrArray& names, const TStrArray& defaults) {
  StrNames = names;
  StrDefaults = defaults;
}

void TConfig::DefineIntegers(const TStrArray& names, const TIntArray& defaults) {
  IntNames = names;
  IntDefaults = defaults;
}

void TConfig::DefineBooleans(const TStrArray& names, const TBoolArray& defaults) {
  BoolNames = names;
  BoolDefaults = defaults;
}

// An item named "Net\Proxy" maps to section "Net", key "Proxy". A name without a backslash uses
// the Section field. Only the first backslash splits, so "A\B\C" gives section "A", key "B\C".
TSecKey TConfig::SplitKey(const TStrArray& names, int index) const {
  TSecKey sk{Section, names[index]};
  const auto slash = sk.Key.find('\\');
  if (slash != std::string::npos) {
    sk.Section = sk.Key.substr(0, slash);
    sk.Key = sk.Key.substr(slash + 1);
  }
  return sk;
}

std::string TConfig::GetString(int index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const TSecKey sk = SplitKey(StrNames, index);
  const std::string value = Ini_->ReadString(sk.Section, sk.Key, StrDefaults[index]);
  // A missing key gets its non-empty default stored in the document, so the next Flush writes it
  // out. An empty default is never stored, and ValueExists stays false for it.
  if (!value.empty() && !Ini_->ValueExists(sk.Section, sk.Key)) {
    Ini_->WriteString(sk.Section, sk.Key, value);
    Modified_ = true;
  }
  return value;
}

void TConfig::SetString(int index, const std::string& value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // GetString may itself store the default and set Modified_. Nesting works because lock_ is
  // recursive. An equal value leaves the document untouched.
  if (GetString(index) == value) return;
  const TSecKey sk = SplitKey(StrNames, index);
  Ini_->WriteString(sk.Section, sk.Key, value);
  Modified_ = true;
}

int32_t TConfig::GetInteger(int index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const TSecKey sk = SplitKey(IntNames, index);
  const int32_t value = Ini_->ReadInteger(sk.Section, sk.Key, IntDefaults[index]);
  // Same rule as for strings: only a non-zero default is written back, so a default of 0 never
  // appears in the file.
  if (value != 0 && !Ini_->ValueExists(sk.Section, sk.Key)) {
    Ini_->WriteInteger(sk.Section, sk.Key, value);
    Modified_ = true;
  }
  return value;
}

void TConfig::SetInteger(int index, int32_t value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (GetInteger(index) == value) return;
  const TSecKey sk = SplitKey(IntNames, index);
  Ini_->WriteInteger(sk.Section, sk.Key, value);
  Modified_ = true;
}

bool TConfig::GetBool(int index) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  const TSecKey sk = SplitKey(BoolNames, index);
  const bool value = Ini_->ReadBool(sk.Section, sk.Key, BoolDefaults[index]);
  // Only a true default is stored; a false default stays absent.
  if (value && !Ini_->ValueExists(sk.Section, sk.Key)) {
    Ini_->WriteBool(sk.Section, sk.Key, value);
    Modified_ = true;
  }
  return value;
}

void TConfig::SetBool(int index, bool value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  if (GetBool(index) == value) return;
  const TSecKey sk = SplitKey(BoolNames, index);
  Ini_->WriteBool(sk.Section, sk.Key, value);
  Modified_ = true;
}

std::string TConfig::ReadRaw(const std::string& section, const std::string& key) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  return Ini_->ReadString(section, key, "");
}

void TConfig::WriteRaw(const std::string& section, const std::string& key, const std::string& value) {
  std::lock_guard<std::recursive_mutex> g(lock_);
  Ini_->WriteString(section, key, value);
  Modified_ = true;
}

void TConfig::Flush() {
  std::lock_guard<std::recursive_mutex> g(lock_);
  // Modified_ is cleared only after UpdateFile returns. If it throws, the next Flush tries again.
  if (!Modified_) return;
  Ini_->UpdateFile();
  Modified_ = false;
}

int TConfig::Execute() {
  CreateDialog();
  if (!Dialog) return 2;  // no dialog could be made: as if cancelled
  // Resets Dialog on every exit from Execute, including an exception from ShowModal or the OK path
  // below.
  struct ReleaseDialog {
    std::unique_ptr<TConfigDialog>& d;
    ~ReleaseDialog() { d.reset(); }
  } release{Dialog};
  ValuesToDialog();
  bool stored = false;
  Dialog->Confirm = [this, &stored] {
    std::lock_guard<std::recursive_mutex> g(lock_);
    // A file that cannot be written leaves the settings as they were, so a cancel after it
    // stores nothing and a later flush writes nothing of the failed attempt.
    const TIniDocument before = *Ini_;
    const bool modifiedBefore = Modified_;
    try {
      DialogToValues();
      Flush();
      stored = true;
      return true;
    } catch (const std::exception& e) {
      *Ini_ = before;
      Modified_ = modifiedBefore;
      Dialog->ShowError(std::string("設定を保存できません:\r\n") + e.what());
      return false;
    }
  };
  const int result = Dialog->ShowModal();
  // Exceptions from this store are not caught here; they reach Execute's caller.
  if (result == 1 && !stored) {
    DialogToValues();
    Flush();
  }
  return result;
}
