// Temporary folders and whole-file reads for tests, on the test's own thread. Needs no layer of
// skyrelay, so tests that link only one library (the web server's) can use it too.
#ifndef SKYRELAY_TESTING_TEMP_DIR_H_
#define SKYRELAY_TESTING_TEMP_DIR_H_

#include <string>
#include <vector>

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

/// The file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string& path);
/// The file's lines without their line ends.
std::vector<std::string> ReadLines(const std::string& path);

}  // namespace testing_support

#endif  // SKYRELAY_TESTING_TEMP_DIR_H_
