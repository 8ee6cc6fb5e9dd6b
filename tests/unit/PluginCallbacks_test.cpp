#include "host/PluginCallbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PostingHost.h"
#include "TestSupport.h"
#include "config/GlobalSettings.h"
#include "config/IniDocument.h"
#include "host/Globals.h"
#include "platform/Platform.h"

namespace {

TEST(PlugInInfo, FourFieldsEachEndedWithinItsWidth) {
  char record[kPlugInInfoSize];
  std::memset(record, 'x', sizeof record);
  FillPlugInInfo(record);
  const auto field = [&record](size_t k) { return std::string(record + k * kPlugInInfoFieldSize); };
  EXPECT_EQ(field(0), "Qarn - Web掲示板プラグイン");
  EXPECT_EQ(field(1), "Qarn developers");
  EXPECT_EQ(field(2), "Release 0.14");
  EXPECT_EQ(field(3), "ZODOスクリプトを使用してWeb掲示板を読み書きします.");
  for (size_t k = 0; k < 4; ++k) EXPECT_LT(field(k).size(), kPlugInInfoFieldSize) << k;
}

// Start makes the global settings before the services that read them, and takes the host's
// windows; stop ends the services while the settings still exist, then writes the settings back.
class PlugInStartStop : public ::testing::Test {
 protected:
  PlugInStartStop() : dir(testsupport::MakeScratchDir("plugin-start")), host(dir) {
    savedPath = SettingsFilePath;
    SettingsFilePath = dir + "Qarn.ini";
    testsupport::WriteFile(SettingsFilePath, "[Qarn]\r\nPort=9234\r\n");
    PlugInServices.Start = [this] {
      events.push_back("start, port " + std::to_string(Qarn ? Qarn->GetInteger(TQarn::iPort) : -1));
      if (Qarn) Qarn->SetString(TQarn::sPerl, "perl5.exe");  // a change made while running
    };
    PlugInServices.Stop = [this] { events.push_back(std::string("stop, settings ") + (Qarn ? "there" : "gone")); };
  }
  ~PlugInStartStop() override {
    StopPlugIn();
    PlugInServices = {};
    SettingsFilePath = savedPath;
  }

  std::string dir;
  postinghost::Binding host;
  std::string savedPath;
  std::vector<std::string> events;
};

TEST_F(PlugInStartStop, SettingsFirstThenServicesAndBackInReverse) {
  ASSERT_EQ(Qarn, nullptr);
  BeckyLib->MainWnd = nullptr;
  StartPlugIn();
  ASSERT_NE(Qarn, nullptr);
  EXPECT_NE(BeckyLib->MainWnd, nullptr) << "the host's windows are known once started";
  TQarn* const first = Qarn;
  StartPlugIn();  // a second start keeps the settings object
  EXPECT_EQ(Qarn, first);
  StopPlugIn();
  EXPECT_EQ(Qarn, nullptr);
  EXPECT_EQ(events, (std::vector<std::string>{"start, port 9234", "start, port 9234", "stop, settings there"}));
  // What changed while running is in the file once stopped.
  EXPECT_EQ(TIniDocument(SettingsFilePath).ReadString("Qarn", "Perl", ""), "perl5.exe");
}

TEST_F(PlugInStartStop, WithoutServicesStartAndStopStillKeepTheSettings) {
  PlugInServices = {};
  StartPlugIn();
  ASSERT_NE(Qarn, nullptr);
  StopPlugIn();
  EXPECT_EQ(Qarn, nullptr);
  EXPECT_TRUE(events.empty());
}

}  // namespace
