// Helpers for the web server's tests, which link only skyrelay_web (not the core): a temporary
// folder, file reading, and a log sink that the server's thread writes to. Header-only.
#ifndef SKYRELAY_TESTING_WEB_TEST_SUPPORT_H_
#define SKYRELAY_TESTING_WEB_TEST_SUPPORT_H_

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace web_testing {

/// A fresh folder under the system's temporary folder, removed with everything in it.
class ScopedTempDir {
 public:
  ScopedTempDir() {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "skyrelay-web-test-XXXXXX").string();
    const char* made = mkdtemp(tmpl.data());
    path_ = made ? made : "";
  }
  ~ScopedTempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// Collects log lines from any thread.
class LogSink {
 public:
  std::function<void(const std::string&)> Writer() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.push_back(line);
      added_.notify_all();
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  /// The lines that contain every one of `parts`.
  std::vector<std::string> Matching(const std::vector<std::string>& parts) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return MatchingLocked(parts);
  }
  /// Waits up to `bound` until `count` lines contain every one of `parts`.
  bool WaitFor(const std::vector<std::string>& parts, std::size_t count = 1,
               std::chrono::seconds bound = std::chrono::seconds(10)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return added_.wait_for(lock, bound, [&] { return MatchingLocked(parts).size() >= count; });
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::vector<std::string> MatchingLocked(const std::vector<std::string>& parts) const {
    std::vector<std::string> out;
    for (const std::string& line : lines_) {
      bool all = true;
      for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
      if (all) out.push_back(line);
    }
    return out;
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable added_;
  std::vector<std::string> lines_;
};

}  // namespace web_testing

#endif  // SKYRELAY_TESTING_WEB_TEST_SUPPORT_H_
