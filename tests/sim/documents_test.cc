#include "sim/documents.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DocumentsTest, AircraftDocumentEscapesMarkupInItsStrings) {
  char buf[kDocumentBufferSize];
  int n = FormatAircraftDocument(buf, "", "", "");
  EXPECT_EQ(n, 158);
  EXPECT_EQ(std::string(buf),
            "<?xml version=\"1.0\" "
            "encoding=\"UTF-8\"?><skyrelay><version>2.70</version><info>aircraft</info>"
            "<atc_id></atc_id><atc_type></atc_type><title></title></skyrelay>\r\n");
  n = FormatAircraftDocument(buf, "N172SP", "C>172", "A&B <x>");
  EXPECT_NE(std::string(buf).find("<atc_id>N172SP</atc_id><atc_type>C&gt;172</atc_type>"
                                  "<title>A&amp;B &lt;x&gt;</title>"),
            std::string::npos);
  EXPECT_EQ(n, 158 + 6 + 8 + 17);
}

TEST(DocumentsTest, OverlongAircraftIsShortenedTitleFirstAndStaysWhole) {
  char buf[kDocumentBufferSize];
  const std::string id(300, 'i'), type(300, 't'), title(999, 'T');
  int n = FormatAircraftDocument(buf, id.c_str(), type.c_str(), title.c_str());
  EXPECT_EQ(n, 1023);
  std::string doc(buf, n);
  EXPECT_NE(doc.find("<atc_id>" + id + "</atc_id><atc_type>" + type + "</atc_type><title>" +
                     std::string(265, 'T') + "</title></skyrelay>\r\n"),
            std::string::npos);
  // The escaped length counts, and an entity is never cut in half.
  const std::string amps(300, '&');
  n = FormatAircraftDocument(buf, "", "", amps.c_str());
  doc.assign(buf, n);
  EXPECT_LE(n, 1023);
  EXPECT_NE(doc.find("&amp;</title></skyrelay>\r\n"), std::string::npos) << doc;
  const std::string big(999, 'x');
  n = FormatAircraftDocument(buf, big.c_str(), big.c_str(), big.c_str());
  doc.assign(buf, n);
  EXPECT_EQ(n, 1023);
  EXPECT_NE(doc.find("<atc_id>" + std::string(865, 'x') +
                     "</atc_id><atc_type></atc_type><title></title></skyrelay>\r\n"),
            std::string::npos);
}

TEST(DocumentsTest, PositionDocumentWorkedExample) {
  PositionRecord r;
  r.zuluTime = 3725;
  r.latitude = 47.5;
  r.longitude = -122.25;
  r.altitude = 433.9;
  r.rpm = 2400;
  r.heading = 275;
  r.airspeed = 98;
  r.bank = 0.05236;
  char buf[kDocumentBufferSize];
  int n = FormatPositionDocument(buf, r);
  EXPECT_EQ(std::string(buf, n),
            "<?xml version=\"1.0\" "
            "encoding=\"UTF-8\"?><skyrelay><info>position</info><zulutime>01:02:05</zulutime>"
            "<lat>47.500000</lat><lon>-122.250000</lon><alt>433</alt><rpm>2400</rpm><heading>275</"
            "heading>"
            "<speed>98</speed><bank>0.052360</bank></skyrelay>\r\n");
  struct Case {
    int zulu;
    double alt;
    const char* time;
    const char* alt_text;
  };
  const Case cases[] = {{0, -12.7, "00:00:00", "<alt>-12</alt>"},
                        {86399, 0.99, "23:59:59", "<alt>0</alt>"},
                        {60, 1e12, "00:01:00", "<alt>2147483647</alt>"}};
  for (const Case& c : cases) {
    r.zuluTime = c.zulu;
    r.altitude = c.alt;
    FormatPositionDocument(buf, r);
    const std::string doc(buf);
    EXPECT_NE(doc.find(std::string("<zulutime>") + c.time + "</zulutime>"), std::string::npos)
        << doc;
    EXPECT_NE(doc.find(c.alt_text), std::string::npos) << doc;
  }
}

}  // namespace
