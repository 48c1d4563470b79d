// Helpers shared by the tests: temporary folders, a log captured in one, and a simulator
// connection on the test double.
#ifndef SKYRELAY_TESTS_TEST_SUPPORT_H_
#define SKYRELAY_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/push_target.h"
#include "platform/simconnect/test_double/test_link.h"
#include "platform/simconnect/simconnect.h"

namespace testing_support {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
std::vector<std::string> ReadLines(const std::string& path);

/// Sends WriteLog to a file of its own for the test's lifetime.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  /// The log's lines with their 20-character stamp and blank removed.
  std::vector<std::string> Messages() const;
  std::string path() const { return dir_.File("skyrelay.log"); }

 private:
  ScopedTempDir dir_;
};

/// Opens a connection on the test double and makes it g_hSimConnect; closes it afterwards.
class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  /// The calls the commands made, without the open.
  std::vector<std::string> Calls() const;
  /// Text of a transmission as the double records it.
  static std::string Transmit(DWORD event, DWORD data, DWORD priority);

  simconnect::TestLink::Control control_;
  simconnect::TestLink* link_ = nullptr;
  LogCapture log_;
};

/// SimFixture whose documents go to a push target of its own, as in the program.
class PushingSimFixture : public SimFixture {
 protected:
  void SetUp() override;
  void TearDown() override;
  PushTarget push_target_;
};

}  // namespace testing_support

#endif  // SKYRELAY_TESTS_TEST_SUPPORT_H_
