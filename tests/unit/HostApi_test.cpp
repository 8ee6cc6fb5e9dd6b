#include "host/HostApi.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char* QARN_STDCALL FakeVersion();
std::string g_version;
const char* QARN_STDCALL FakeVersion() { return g_version.c_str(); }
void QARN_STDCALL FakeNothing() {}

// A host that exports every name except those it is told to leave out, and records lookups.
class FakeHost : public THostModule {
 public:
  uintptr_t handle = 0x400000;
  std::set<std::string> missing;
  std::vector<std::string> lookups;
  uintptr_t Handle() override { return handle; }
  void* Find(const char* name) override {
    lookups.push_back(name);
    if (missing.count(name)) return nullptr;
    if (std::string(name) == "BKA_GetVersion") return reinterpret_cast<void*>(&FakeVersion);
    return reinterpret_cast<void*>(&FakeNothing);
  }
};

TEST(HostVersionGate, TableOfVersions) {
  struct Case {
    const char* version;
    bool hasSetStatus;
    bool accepted;
  } cases[] = {
      {"2.00.05", false, true},   {"2.00.05", true, true},    {"1.26.04", false, true},
      {"2.00.06", false, false},  {"2.00.06", true, true},    {"2.00.10", false, false},
      {"2.10.00", false, false},  {"2.10.00", true, true},    {"2.00", false, true},
      {"2.00.0", false, true},    {"", false, true},          {"2.05.01", false, false},
      {"2.00.06a", false, false}, {"2.00.06a", true, true},   {"1.99.99.9", false, false},
      {"2.00.0A", false, false},  {"2.00.0a", false, false},  {"10.0", false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostVersionAccepted(c.version, c.hasSetStatus), c.accepted)
        << "version '" << c.version << "' SetStatus " << c.hasSetStatus;
}

TEST(InitAPI, BindsEveryNameInResolutionOrderAndSetStatusLast) {
  g_version = "2.30.00";
  FakeHost host;
  TBeckyAPI api;
  ASSERT_TRUE(api.InitAPI(host));
  ASSERT_EQ(host.lookups.size(), 55u);
  EXPECT_EQ(host.lookups.front(), "BKA_GetVersion");
  EXPECT_EQ(host.lookups[20], "BKA_GetStatus");
  EXPECT_EQ(host.lookups[21], "BKA_ComposeMail");
  EXPECT_EQ(host.lookups.back(), "BKA_SetStatus");
  EXPECT_TRUE(api.Bound());
  EXPECT_NE(api.BKA_Connect, nullptr);
  EXPECT_NE(api.BKA_SetStatus, nullptr);
  EXPECT_EQ(api.GetVersion(), "2.30.00");
}

TEST(InitAPI, BoundObjectReturnsTrueWithoutLookingAgain) {
  g_version = "2.30.00";
  FakeHost host;
  TBeckyAPI api;
  ASSERT_TRUE(api.InitAPI(host));
  host.lookups.clear();
  host.missing.insert("BKA_Command");
  EXPECT_TRUE(api.InitAPI(host));
  EXPECT_TRUE(host.lookups.empty());
}

TEST(InitAPI, AnyMissingRequiredNameRefusesBinding) {
  g_version = "2.30.00";
  for (const char* name : kRequiredHostFunctions) {
    FakeHost host;
    host.missing.insert(name);
    TBeckyAPI api;
    EXPECT_FALSE(api.InitAPI(host)) << name;
    EXPECT_FALSE(api.Bound()) << name;
    // Resolution stops at the first missing name.
    EXPECT_EQ(host.lookups.back(), name);
  }
}

TEST(InitAPI, ModuleHandleBelow32Refuses) {
  FakeHost host;
  host.handle = 31;
  TBeckyAPI api;
  EXPECT_FALSE(api.InitAPI(host));
  EXPECT_TRUE(host.lookups.empty());
}

TEST(InitAPI, VersionGateAppliesToTheHostsOwnVersion) {
  struct Case {
    const char* version;
    bool withSetStatus;
    bool bound;
  } cases[] = {{"2.00.05", false, true}, {"2.00.06", false, false}, {"2.00.06", true, true},
               {"2.100.00", false, false}};
  for (const Case& c : cases) {
    g_version = c.version;
    FakeHost host;
    if (!c.withSetStatus) host.missing.insert("BKA_SetStatus");
    TBeckyAPI api;
    EXPECT_EQ(api.InitAPI(host), c.bound) << c.version;
    EXPECT_EQ(api.Bound(), c.bound) << c.version;
  }
}

}  // namespace
