#include "commands/radio_tuning.h"

#include <gtest/gtest.h>

#include <cstring>

#include "commands/event_table.h"
#include "testing/test_support.h"

namespace {

using testing_support::SimFixture;

struct RadioCase {
  void (*handler)(const char*);
  const char* line;
  std::vector<std::string> log;               // expected log messages
  std::vector<std::pair<DWORD, DWORD>> sent;  // event, data; all with priority 1
};

class RadioTuningTest : public SimFixture {};

TEST_F(RadioTuningTest, LinesTuneTheirRadios) {
  const RadioCase cases[] = {
      {HandleChangeAdf,
       "change_adf 344.5",
       {"adf: change_adf 344.5  3445000 3445000"},
       {{EVENT_ADF_SET, 0x3445000}}},
      {HandleChangeAdf, "change_adf", {"adf: change_adf        0 0"}, {{EVENT_ADF_SET, 0}}},
      {HandleChangeAdf, "change_adf abc", {"adf: change_adf abc        0 0"}, {{EVENT_ADF_SET, 0}}},
      {HandleChangeAdf,
       "change_adf\t\t 1e2 trailing",
       {"adf: change_adf\t\t 1e2 trailing  1000000 1000000"},
       {{EVENT_ADF_SET, 0x1000000}}},
      {HandleChangeVor,
       "change_vor1 117.95",
       {"vor1: change_vor1 117.95 11795 11795"},
       {{EVENT_NAV1_STBY_SET, 0x11795}, {EVENT_NAV1_SWAP, 0}}},
      {HandleChangeVor,
       "change_vor2 108",
       {"vor2: change_vor2 108 10800 10800"},
       {{EVENT_NAV2_STBY_SET, 0x10800}, {EVENT_NAV2_SWAP, 0}}},
      {HandleChangeVor,
       "change_vor1",
       {"vor1: change_vor1     0 0"},
       {{EVENT_NAV1_STBY_SET, 0}, {EVENT_NAV1_SWAP, 0}}},
      {HandleChangeVor, "change_vor3 110.5", {}, {}},
      {HandleXpndr,
       "xpndr 1200",
       {"transponder: xpndr 1200     1200 1200"},
       {{EVENT_XPNDR, 0x1200}}},
      {HandleXpndr,
       "xpndr 7000",
       {"transponder: xpndr 7000     7000 7000"},
       {{EVENT_XPNDR, 0x7000}}},
      {HandleXpndr,
       "xpndr 7777",
       {"transponder: xpndr 7777     7777 7777"},
       {{EVENT_XPNDR, 0x7777}}},
      {HandleXpndr,
       "xpndr 1200.9",
       {"transponder: xpndr 1200.9     1201 1200"},
       {{EVENT_XPNDR, 0x1200}}},
      {HandleXpndr, "xpndr", {"transponder: xpndr        0 0"}, {{EVENT_XPNDR, 0}}},
      // Open cases: a number that has no code leaves the radio alone.
      {HandleChangeAdf, "change_adf -344.5", {}, {}},
      {HandleChangeAdf, "change_adf 10000", {}, {}},  // nine digits
      {HandleChangeAdf, "change_adf 1e30", {}, {}},
      {HandleChangeAdf, "change_adf nan", {}, {}},
      {HandleChangeAdf, "change_adf -0", {"adf: change_adf -0        0 0"}, {{EVENT_ADF_SET, 0}}},
      {HandleChangeVor, "change_vor1 inf", {}, {}},
      {HandleXpndr, "xpndr -1", {}, {}},
      {HandleXpndr, "xpndr 4294967296", {}, {}},
      {HandleXpndr, "xpndr 1e999", {}, {}},
      // Ten digits: the code keeps the low 32 bits of 0x4294967040.
      {HandleXpndr,
       "xpndr 4294967040",
       {"transponder: xpndr 4294967040 4294967040 94967040"},
       {{EVENT_XPNDR, 0x94967040}}},
  };
  for (const RadioCase& c : cases) {
    link_->ClearCalls();
    const size_t before = log_.Messages().size();
    c.handler(c.line);
    std::vector<std::string> log = log_.Messages();
    EXPECT_EQ(std::vector<std::string>(log.begin() + before, log.end()), c.log) << c.line;
    std::vector<std::string> sent;
    for (auto [event, data] : c.sent) sent.push_back(Transmit(event, data, 1));
    EXPECT_EQ(Calls(), sent) << c.line;
  }
}

TEST_F(RadioTuningTest, OverlongWordIsCutAndItsNumberStillRead) {
  const std::string line = "change_adf" + std::string(40, 'x') + " 344.5";
  HandleChangeAdf(line.c_str());
  EXPECT_EQ(Calls(), std::vector<std::string>{Transmit(EVENT_ADF_SET, 0x3445000, 1)});
  link_->ClearCalls();
  const std::string xp = "xpndr" + std::string(60, '7') + " 7000";
  HandleXpndr(xp.c_str());
  EXPECT_EQ(Calls(), std::vector<std::string>{Transmit(EVENT_XPNDR, 0x7000, 1)});
}

TEST(ConvertBaseTest, DecimalDigitsBecomeHexDigits) {
  const std::pair<DWORD, DWORD> cases[] = {
      {0, 0}, {10, 0x10}, {1234, 0x1234}, {7000, 0x7000}, {99999999, 0x99999999}};
  for (auto [in, out] : cases) EXPECT_EQ(ConvertBase(in, 10, 16), out) << in;
  EXPECT_EQ(ConvertBase(4294967295u, 10, 16), 0x94967295u) << "beyond 32 bits the low bits stay";
}

TEST(FormatNumberTest, NeverWritesPastThirtyTwoBytes) {
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  FormatNumber(buf, "%8.0f", 1e300);
  EXPECT_EQ(std::strlen(buf), 31u);
  EXPECT_EQ(buf[32], '#');
}

}  // namespace
