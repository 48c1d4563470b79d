#include "platform/simconnect/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

TEST(RecordsTest, ValuesArePackedBackToBack) {
  simconnect::DataDefinitions defs;
  defs.Add(0, {"A", "degrees", SIMCONNECT_DATATYPE_FLOAT64});
  defs.Add(0, {"B", "bool", SIMCONNECT_DATATYPE_INT32});
  defs.Add(0, {"C", "", SIMCONNECT_DATATYPE_STRINGV});
  defs.Add(0, {"D", "Radians", SIMCONNECT_DATATYPE_FLOAT64});
  auto record = defs.Pack(0, [](const simconnect::Datum& d) -> simconnect::Value {
    if (d.name == "A") return 1.5;
    if (d.name == "B") return -7.9;
    if (d.name == "C") return std::string("xy");
    return 0.25;
  });
  ASSERT_TRUE(record);
  ASSERT_EQ(record->size(), 8u + 4 + 3 + 8);
  double a, d;
  std::int32_t b;
  std::memcpy(&a, record->data(), 8);
  std::memcpy(&b, record->data() + 8, 4);
  std::memcpy(&d, record->data() + 15, 8);
  EXPECT_EQ(a, 1.5);
  EXPECT_EQ(b, -7) << "integers are cut toward zero";
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record->data() + 12)), "xy");
  EXPECT_EQ(d, 0.25);
  EXPECT_FALSE(defs.Pack(9, [](const simconnect::Datum&) { return simconnect::Value(0.0); }));
}

TEST(BcdTest, CodesDecodeToFrequenciesAndSquawks) {
  EXPECT_EQ(simconnect::DecodeBcd(0x3445000), 3445000u);  // 344.5 kHz
  EXPECT_EQ(simconnect::DecodeBcd(0x11795), 11795u);      // 117.95 MHz
  EXPECT_EQ(simconnect::DecodeBcd(0x7000), 7000u);        // squawk 7000
}

}  // namespace
