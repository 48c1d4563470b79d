#include "app/options.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace {

TEST(OptionsTest, SettingsAndTheirErrors) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
  };
  const Case cases[] = {
      {{"skyrelay"}, true},
      {{"skyrelay", "--headless", "--hello-token", "ABCDEFGHIJKLMN", "--sim", "builtin",
        "--sim-trace", "t"},
       true},
      {{"skyrelay", "--hello-token=ABCDEFGHIJKLMN"}, true},
      {{"skyrelay", "--hello-token", "ABCDEFGHIJKLM"}, false},
      {{"skyrelay", "--hello-token", "ABCDEFGHIJKLM\xe9"}, false},
      {{"skyrelay", "--hello-token"}, false},
      {{"skyrelay", "--sim-trace="}, false},
      {{"skyrelay", "--frobnicate"}, false},
      {{"skyrelay", "--headless=yes"}, false},
      {{"skyrelay", "--port", "0", "--web-port", "0", "--max-clients", "3", "--log", "x.log"},
       true},
      {{"skyrelay", "--port", "65536"}, false},
      {{"skyrelay", "--port", "12ab"}, false},
      {{"skyrelay", "--max-clients", "0"}, false},
      {{"skyrelay", "--log="}, false},
      {{"skyrelay", "--web-cert", "c.pem"}, false},
      {{"skyrelay", "--web-cert", "c.pem", "--web-key", "k.pem"}, true},
      {{"skyrelay", "stray"}, false},
  };
  for (const Case& c : cases) {
    Options o;
    std::string error;
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    EXPECT_EQ(ParseOptions(static_cast<int>(c.args.size()), argv.data(), &o, &error), c.ok)
        << c.args.back();
    EXPECT_EQ(error.empty(), c.ok) << error;
  }
}

TEST(OptionsTest, LogMaxSizeTakesBytesWithAnOptionalSuffix) {
  {
    Options o;
    std::string error;
    char* argv[] = {const_cast<char*>("skyrelay"), nullptr};
    ASSERT_TRUE(ParseOptions(1, argv, &o, &error)) << error;
    EXPECT_EQ(o.log_max_size, 50u * 1024 * 1024) << "the default";
  }
  const struct {
    const char* value;
    bool ok;
    std::uint64_t bytes;
  } cases[] = {
      {"0", true, 0},
      {"4096", true, 4096},
      {"4K", true, 4096},
      {"4k", true, 4096},
      {"50M", true, 52428800},
      {"2G", true, 2147483648u},
      {"", false, 0},
      {"-1", false, 0},
      {"K", false, 0},
      {"1.5M", false, 0},
      {"12X", false, 0},
      {"4KB", false, 0},
      {"99999999999G", false, 0},
  };
  for (const auto& c : cases) {
    Options o;
    std::string error;
    const std::string arg = std::string("--log-max-size=") + c.value;
    char* argv[] = {const_cast<char*>("skyrelay"), const_cast<char*>(arg.c_str()), nullptr};
    EXPECT_EQ(ParseOptions(2, argv, &o, &error), c.ok) << c.value;
    if (c.ok) {
      EXPECT_EQ(o.log_max_size, c.bytes) << c.value;
    } else {
      EXPECT_NE(error.find("--log-max-size"), std::string::npos) << error;
    }
  }
}

bool Parse(std::vector<std::string> args, Options* o, std::string* error) {
  args.insert(args.begin(), "skyrelay");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return ParseOptions(static_cast<int>(args.size()), argv.data(), o, error);
}

TEST(OptionsTest, TheHelloTokenFromAFileOnlyItsOwnerReads) {
  testing_support::ScopedTempDir dir;
  const std::string file = dir.File("token");
  std::ofstream(file) << "MyPhone-123456\n";
  chmod(file.c_str(), 0600);
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--hello-token-file", file}, &o, &error)) << error;
  EXPECT_EQ(o.hello_token, "MyPhone-123456");

  const std::vector<std::string> refused[] = {
      {"--hello-token-file", file, "--hello-token", "ABCDEFGHIJKLMN"},
      {"--hello-token", "ABCDEFGHIJKLMN", "--hello-token-file", file},
      {"--hello-token-file", dir.File("missing")},
      {"--hello-token-file="},
  };
  for (const auto& args : refused) {
    Options other;
    error.clear();
    EXPECT_FALSE(Parse(args, &other, &error)) << args[0] << " " << args.back();
    EXPECT_FALSE(error.empty());
  }
  chmod(file.c_str(), 0644);
  Options open_to_others;
  EXPECT_FALSE(Parse({"--hello-token-file", file}, &open_to_others, &error));
  EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
}

// The flight-bag feed: on by default to the ports apps listen on; --efb-to adds destinations in
// the order given; every mistake names its option.
TEST(OptionsTest, TheFlightBagFeedsSettings) {
  Options o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error)) << error;
  EXPECT_TRUE(o.efb);
  EXPECT_TRUE(o.efb_to.empty());
  EXPECT_EQ(o.efb_gdl90_port, 4000);
  EXPECT_EQ(o.efb_sentence_port, 49002);

  ASSERT_TRUE(Parse({"--efb", "off", "--efb-to", "192.168.1.40", "--efb-to=10.0.0.7:4001",
                     "--efb-ports", "4100:49100"},
                    &o, &error))
      << error;
  EXPECT_FALSE(o.efb);
  ASSERT_EQ(o.efb_to.size(), 2u);
  EXPECT_EQ(o.efb_to[0].address.s_addr, htonl(0xC0A80128));
  EXPECT_EQ(o.efb_to[0].gdl90_port, 4000);
  EXPECT_EQ(o.efb_to[1].address.s_addr, htonl(0x0A000007));
  EXPECT_EQ(o.efb_to[1].gdl90_port, 4001);
  EXPECT_EQ(o.efb_gdl90_port, 4100);
  EXPECT_EQ(o.efb_sentence_port, 49100);
  Options on;
  ASSERT_TRUE(Parse({"--efb=on"}, &on, &error)) << error;
  EXPECT_TRUE(on.efb);

  const struct {
    std::vector<std::string> args;
    const char* named;
  } refused[] = {
      {{"--efb", "yes"}, "--efb"},
      {{"--efb", ""}, "--efb"},
      {{"--efb"}, "--efb"},
      {{"--efb-to", "192.168.1.40:0"}, "--efb-to"},
      {{"--efb-to", ":4000"}, "--efb-to"},
      {{"--efb-to", "no-such-host.invalid"}, "--efb-to"},
      {{"--efb-ports", "4000"}, "--efb-ports"},
      {{"--efb-ports", "4000:"}, "--efb-ports"},
      {{"--efb-ports", "0:49002"}, "--efb-ports"},
      {{"--efb-ports", "4000:65536"}, "--efb-ports"},
      {{"--efb-ports", "4000:49002:1"}, "--efb-ports"},
  };
  for (const auto& c : refused) {
    Options other;
    error.clear();
    EXPECT_FALSE(Parse(c.args, &other, &error)) << c.args.back();
    EXPECT_NE(error.find(c.named), std::string::npos) << c.args.back() << ": " << error;
  }
  EXPECT_NE(Usage().find("--efb on|off"), std::string::npos);
  EXPECT_NE(Usage().find("--efb-to HOST[:PORT]"), std::string::npos);
}

}  // namespace
