#include <gtest/gtest.h>

#include <memory>

#include "TestSupport.h"
#include "config/GlobalSettings.h"
#include "host/Globals.h"
#include "platform/Platform.h"

namespace {

class QarnSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    path = dir + "Qarn.ini";
  }
  std::unique_ptr<TQarn> Open() { return std::make_unique<TQarn>(path); }
  std::string File() { return testsupport::ReadFile(path); }
  std::string dir, path;
};

TEST_F(QarnSettings, DefaultsWithNoFile) {
  auto q = Open();
  EXPECT_EQ(q->GetInteger(TQarn::iPort), 9110);
  EXPECT_EQ(q->GetInteger(TQarn::iProxyPort), 8080);
  EXPECT_EQ(q->GetString(TQarn::sPerl), "Perl.exe");
  EXPECT_EQ(q->GetString(TQarn::sRuby), "Ruby.exe");
  EXPECT_TRUE(q->GetBool(TQarn::bUseIEProxy));
  EXPECT_EQ(q->GetString(TQarn::sPluginFolder), "");
  EXPECT_FALSE(q->GetBool(TQarn::bEdMax));
}

TEST_F(QarnSettings, ReadingMaterialisesNonEmptyDefaultsOnly) {
  {
    auto q = Open();
    EXPECT_EQ(q->GetString(TQarn::sPerl), "Perl.exe");
    EXPECT_EQ(q->GetString(TQarn::sProxySrv), "");
    EXPECT_FALSE(q->GetBool(TQarn::bUseProxy));
    EXPECT_TRUE(q->Modified());
  }
  EXPECT_EQ(File(), "[Qarn]\r\nPerl=Perl.exe\r\n\r\n");
}

TEST_F(QarnSettings, EmptyDefaultReadLeavesFileUntouched) {
  {
    auto q = Open();
    q->GetString(TQarn::sPluginFolder);
    q->GetBool(TQarn::bEdMax);
    EXPECT_FALSE(q->Modified());
  }
  EXPECT_FALSE(platform::FileExists(path));
}

TEST_F(QarnSettings, SettersCompareFirstWithExactCase) {
  testsupport::WriteFile(path, "[Qarn]\r\nperl=ABC\r\n; kept on rewrite\r\n");
  {
    auto q = Open();
    q->SetString(TQarn::sPerl, "ABC");  // same value: no change, no rewrite
    EXPECT_FALSE(q->Modified());
  }
  EXPECT_EQ(File(), "[Qarn]\r\nperl=ABC\r\n; kept on rewrite\r\n");
  {
    auto q = Open();
    q->SetString(TQarn::sPerl, "abc");  // values compare exactly; keys ignore case
    EXPECT_TRUE(q->Modified());
  }
  EXPECT_EQ(File(), "[Qarn]\r\nPerl=abc\r\n; kept on rewrite\r\n\r\n");
}

TEST_F(QarnSettings, IntegerAndBooleanStorage) {
  testsupport::WriteFile(path, "[Qarn]\r\nPort=0x1F\r\nProxyPort=12a\r\nUseProxy=2\r\n");
  auto q = Open();
  EXPECT_EQ(q->GetInteger(TQarn::iPort), 31);
  EXPECT_EQ(q->GetInteger(TQarn::iProxyPort), 8080);
  EXPECT_FALSE(q->Modified());  // a stored value that is not a number is not rewritten by the read
  EXPECT_TRUE(q->GetBool(TQarn::bUseProxy));
  q->SetBool(TQarn::bUseProxy, false);
  q->Flush();
  EXPECT_NE(File().find("UseProxy=0\r\n"), std::string::npos);
}

TEST_F(QarnSettings, ProxyRules) {
  struct Case {
    const char* file;
    std::optional<TInternetSettings> system;
    const char* proxy;
  } cases[] = {
      {"UseProxy=0\r\nProxySrv=p\r\n", TInternetSettings{1u, "sys:1"}, ""},
      {"UseProxy=1\r\nUseIEProxy=0\r\n", std::nullopt, ":8080"},
      {"UseProxy=1\r\nUseIEProxy=0\r\nProxySrv=proxy.local\r\nProxyPort=3128\r\n", std::nullopt,
       "proxy.local:3128"},
      {"UseProxy=1\r\n", TInternetSettings{0u, "sys:1"}, ""},
      {"UseProxy=1\r\n", TInternetSettings{1u, "http=a:1;https=b:2"}, "http=a:1;https=b:2"},
      {"UseProxy=1\r\n", std::nullopt, ""},                             // no Internet Settings key
      {"UseProxy=1\r\n", TInternetSettings{std::nullopt, "sys:1"}, ""},  // ProxyEnable missing or not a DWORD
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(path, std::string("[Qarn]\r\n") + c.file);
    auto q = Open();
    q->InternetSettings = [&] { return c.system; };
    EXPECT_EQ(q->GetProxy(), c.proxy) << c.file;
  }
}

TEST_F(QarnSettings, SectionPrefixedItemNamesAndRawAccess) {
  auto q = Open();
  q->WriteRaw("Other", "Key", "v");
  EXPECT_EQ(q->ReadRaw("other", "key"), "v");
  EXPECT_EQ(q->ReadRaw("other", "missing"), "");
}

// The setup dialog round trip, with a fake dialog that edits the controls.
class FakeSetup : public TConfigDialog {
 public:
  FakeSetup(TQarn& q, int result, std::function<void(TQarn::SetupValues&)> edit)
      : q_(q), result_(result), edit_(std::move(edit)) {}
  int ShowModal() override {
    shown = q_.DialogValues();
    edit_(q_.DialogValues());
    return result_;
  }
  static inline TQarn::SetupValues shown;

 private:
  TQarn& q_;
  int result_;
  std::function<void(TQarn::SetupValues&)> edit_;
};

TEST_F(QarnSettings, ExecuteRoundTrip) {
  testsupport::WriteFile(path, "[Qarn]\r\nPort=9200\r\nUseIEProxy=0\r\n");
  auto q = Open();
  auto edit = [](TQarn::SetupValues& v) {
    v.Port = "not a number";
    v.PluginFolder = "C:\\scripts";
    v.UseProxy = true;
    v.ProxySrv = "proxy";
    v.ProxyPort = "3128";
  };
  q->DialogFactory = [&](TQarn& self) { return std::make_unique<FakeSetup>(self, 2, edit); };
  EXPECT_EQ(q->Execute(), 2);  // cancelled: nothing taken over
  EXPECT_EQ(FakeSetup::shown.Port, "9200");
  EXPECT_EQ(FakeSetup::shown.Rel, "Release 0.14");
  EXPECT_FALSE(FakeSetup::shown.UseIEProxy);
  EXPECT_EQ(q->GetInteger(TQarn::iPort), 9200);

  q->DialogFactory = [&](TQarn& self) { return std::make_unique<FakeSetup>(self, 1, edit); };
  EXPECT_EQ(q->Execute(), 1);
  EXPECT_FALSE(q->Modified());  // flushed by the round trip
  const std::string file = File();
  EXPECT_NE(file.find("Port=0\r\n"), std::string::npos);  // a non-numeric port is stored as 0
  EXPECT_NE(file.find("PluginFolder=C:\\scripts\r\n"), std::string::npos);
  EXPECT_NE(file.find("ProxySrv=proxy\r\n"), std::string::npos);
  EXPECT_EQ(q->GetProxy(), "proxy:3128");
}

// A dialog that stores on OK itself (Confirm): a file that cannot be written is reported, the
// settings stay as they were, and the dialog can try again.
TEST_F(QarnSettings, ConfirmOnAnUnwritableFileReportsAndRollsBack) {
  struct Seen {
    bool first = true, second = false;
    int32_t portAfterFailure = 0;
    bool modifiedAfterFailure = true;
    std::vector<std::string> errors;
  } seen;
  struct ConfirmingSetup : TConfigDialog {
    ConfirmingSetup(TQarn& q, std::string dir, Seen& seen) : q_(q), dir_(std::move(dir)), seen_(seen) {}
    int ShowModal() override {
      q_.DialogValues().Port = "9300";
      seen_.first = Confirm();
      seen_.portAfterFailure = q_.GetInteger(TQarn::iPort);
      seen_.modifiedAfterFailure = q_.Modified();
      testsupport::MakeDir(dir_);  // the folder appears: the next try succeeds
      seen_.second = Confirm();
      return 1;
    }
    void ShowError(const std::string& text) override { seen_.errors.push_back(text); }
    TQarn& q_;
    std::string dir_;
    Seen& seen_;
  };
  const std::string later = dir + "later\\";
  auto q = std::make_unique<TQarn>(later + "Qarn.ini");
  q->DialogFactory = [&](TQarn& self) { return std::make_unique<ConfirmingSetup>(self, later, seen); };
  EXPECT_EQ(q->Execute(), 1);
  EXPECT_FALSE(seen.first);
  ASSERT_EQ(seen.errors.size(), 1u);
  EXPECT_NE(seen.errors[0].find("設定を保存できません"), std::string::npos);
  EXPECT_EQ(seen.portAfterFailure, 9110);
  EXPECT_TRUE(seen.modifiedAfterFailure);  // the defaults read while loading are still to be written
  EXPECT_TRUE(seen.second);
  EXPECT_NE(testsupport::ReadFile(later + "Qarn.ini").find("Port=9300\r\n"), std::string::npos);
  EXPECT_FALSE(q->Modified());
}

TEST_F(QarnSettings, UnwritableFileOnDestructionIsReportedNotThrown) {
  const std::string blocked = dir + "missing-dir\\Qarn.ini";
  auto q = std::make_unique<TQarn>(blocked);
  q->GetString(TQarn::sPerl);  // materialises a default: something to write
  EXPECT_THROW(q->Flush(), platform::FileError);
  EXPECT_TRUE(q->Modified());
  EXPECT_NO_THROW(q.reset());
}

TEST(SettingsPath, ReplacesFromTheLastDot) {
  EXPECT_EQ(SettingsPathFor("C:\\Becky!\\PlugIns\\Qarn.dll"), "C:\\Becky!\\PlugIns\\Qarn.ini");
  EXPECT_EQ(SettingsPathFor("C:\\PlugIns\\Qarn"), "C:\\PlugIns\\Qarn.ini");
  EXPECT_EQ(SettingsPathFor("C:\\v1.2\\Qarn"), "C:\\v1.ini");  // the only "." lies in a folder name
  EXPECT_EQ(SettingsPathFor("C:\\a.b\\Qarn.x.dll"), "C:\\a.b\\Qarn.x.ini");
}

}  // namespace
