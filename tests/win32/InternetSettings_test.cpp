// The proxy taken from the system's Internet settings, read from the real registry (the test's
// own Wine prefix).
#include <windows.h>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "config/GlobalSettings.h"

namespace {

// The per-user key that holds the system's proxy settings. SetUp creates it if it is absent, so
// values can be written even in a fresh prefix.
const char kKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

class InternetSettingsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    // Both proxy values are removed before each test, so nothing left by an earlier run or test
    // decides the result.
    RegDeleteValueA(key_, "ProxyEnable");
    RegDeleteValueA(key_, "ProxyServer");
    dir_ = testsupport::MakeScratchDir("internet-settings");
    // UseProxy and UseIEProxy are both on, so GetProxy takes its answer from the registry values
    // written below.
    testsupport::WriteFile(dir_ + "Qarn.ini", "[Qarn]\r\nUseProxy=1\r\nUseIEProxy=1\r\n");
  }
  void TearDown() override {
    RegDeleteValueA(key_, "ProxyEnable");
    RegDeleteValueA(key_, "ProxyServer");
    RegCloseKey(key_);
  }
  void SetDword(const char* name, DWORD v) {
    RegSetValueExA(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  }
  void SetString(const char* name, const std::string& v) {
    // The size counts the terminating NUL, which REG_SZ data includes.
    RegSetValueExA(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  }
  std::string Proxy() {
    // A new TQarn is built on every call, so it reads the values written since the previous call.
    TQarn q(dir_ + "Qarn.ini");
    return q.GetProxy();
  }
  HKEY key_ = nullptr;
  std::string dir_;
};

TEST_F(InternetSettingsRegistry, EnabledGivesTheServerTextUnparsed) {
  SetDword("ProxyEnable", 1);
  SetString("ProxyServer", "http=proxy.example:8080;https=secure.example:8443");
  EXPECT_EQ(Proxy(), "http=proxy.example:8080;https=secure.example:8443");
}

TEST_F(InternetSettingsRegistry, DisabledMissingOrWrongTypeGivesNoProxy) {
  SetString("ProxyServer", "proxy.example:8080");
  EXPECT_EQ(Proxy(), "");  // ProxyEnable missing
  SetDword("ProxyEnable", 0);
  EXPECT_EQ(Proxy(), "");
  // The same name now holds a REG_SZ in place of a DWORD. A "1" stored as text must not count as
  // enabled.
  SetString("ProxyEnable", "1");  // not a DWORD
  EXPECT_EQ(Proxy(), "");
}

}  // namespace
