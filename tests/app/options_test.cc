#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
