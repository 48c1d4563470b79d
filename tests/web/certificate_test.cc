// The web server's certificate: what a made certificate holds, how its files are written, when a
// stored pair is reused or made anew, and the check of a user's own pair.
#include "platform/web/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/web/web_server.h"
#include "tests/web/web_test_support.h"

namespace web {
namespace {

using web_testing::ReadFile;
using web_testing::ScopedTempDir;

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

std::unique_ptr<X509, X509Free> LoadX509(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) return nullptr;
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  fclose(f);
  return std::unique_ptr<X509, X509Free>(x);
}

int Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class CertificateTest : public ::testing::Test {
 protected:
  /// EnsureCertificate in `dir_`/skyrelay; true when it succeeded.
  bool Ensure(const std::vector<std::string>& addresses, bool* created,
              const std::string& host = "flightdeck") {
    error_.clear();
    return EnsureCertificate(folder(), addresses, host, &cert_, &key_, &error_, created);
  }
  std::string folder() const { return dir_.File("config/skyrelay"); }

  ScopedTempDir dir_;
  std::string cert_, key_, error_;
};

TEST_F(CertificateTest, MadeCertificateNamesThePcAndServesAsItsOwnRoot) {
  bool created = false;
  ASSERT_TRUE(Ensure({"192.0.2.7", "198.51.100.3"}, &created)) << error_;
  EXPECT_TRUE(created);
  EXPECT_EQ(cert_, folder() + "/skyrelay.crt");
  EXPECT_EQ(key_, folder() + "/skyrelay.key");

  const std::vector<std::string> names = CertificateNames(cert_);
  for (const char* name :
       {"IP:192.0.2.7", "IP:198.51.100.3", "IP:127.0.0.1", "DNS:flightdeck", "DNS:localhost"}) {
    EXPECT_TRUE(Has(names, name)) << name;
  }
  EXPECT_EQ(names.size(), 5u);

  const auto x = LoadX509(cert_);
  ASSERT_TRUE(x);
  EXPECT_EQ(X509_check_ca(x.get()), 1) << "basicConstraints CA:TRUE";
  EXPECT_EQ(X509_check_purpose(x.get(), X509_PURPOSE_SSL_SERVER, 0), 1) << "serverAuth";
  EXPECT_NE(X509_get_extended_key_usage(x.get()) & XKU_SSL_SERVER, 0u);
  EXPECT_EQ(X509_get_signature_nid(x.get()), NID_ecdsa_with_SHA256);
  EXPECT_EQ(X509_check_issued(x.get(), x.get()), X509_V_OK) << "self-signed";
  int days = 0, seconds = 0;
  ASSERT_EQ(
      ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(x.get()), X509_get0_notAfter(x.get())),
      1);
  EXPECT_GE(days, 365);
  EXPECT_LE(days, 825) << "phones refuse longer-lived server certificates";
  EXPECT_EQ(X509_cmp_current_time(X509_get0_notBefore(x.get())), -1);

  EXPECT_EQ(Mode(key_), 0600);
  EXPECT_EQ(Mode(folder()), 0700);
  EXPECT_EQ(Mode(dir_.File("config")), 0700);
  std::string error;
  EXPECT_TRUE(CheckCertificatePair(cert_, key_, &error)) << error;
}

TEST_F(CertificateTest, ReusedWhileEveryAddressIsNamed) {
  bool created = false;
  ASSERT_TRUE(Ensure({"192.0.2.7", "198.51.100.3"}, &created)) << error_;
  const std::string cert = ReadFile(cert_), key = ReadFile(key_);
  for (const auto& addresses :
       std::vector<std::vector<std::string>>{{"192.0.2.7", "198.51.100.3"}, {"198.51.100.3"}, {}}) {
    ASSERT_TRUE(Ensure(addresses, &created)) << error_;
    EXPECT_FALSE(created) << addresses.size() << " addresses";
    EXPECT_EQ(ReadFile(cert_), cert);
    EXPECT_EQ(ReadFile(key_), key);
  }
}

TEST_F(CertificateTest, MadeAnewWhenAnAddressIsMissing) {
  bool created = false;
  ASSERT_TRUE(Ensure({"192.0.2.7"}, &created)) << error_;
  const std::string cert = ReadFile(cert_), key = ReadFile(key_);
  ASSERT_TRUE(Ensure({"192.0.2.7", "203.0.113.9"}, &created)) << error_;
  EXPECT_TRUE(created);
  EXPECT_NE(ReadFile(cert_), cert);
  EXPECT_NE(ReadFile(key_), key);
  EXPECT_TRUE(Has(CertificateNames(cert_), "IP:203.0.113.9"));
  EXPECT_EQ(Mode(key_), 0600);
  std::string error;
  EXPECT_TRUE(CheckCertificatePair(cert_, key_, &error)) << error;
}

TEST_F(CertificateTest, MadeAnewWhenAFileIsDamaged) {
  bool created = false;
  ASSERT_TRUE(Ensure({"192.0.2.7"}, &created)) << error_;
  const std::string first_cert = ReadFile(cert_);
  std::ofstream(key_, std::ios::trunc) << "not a key\n";
  ASSERT_TRUE(Ensure({"192.0.2.7"}, &created)) << error_;
  EXPECT_TRUE(created) << "unreadable key";
  std::ofstream(cert_, std::ios::trunc) << first_cert;  // a certificate of another key
  ASSERT_TRUE(Ensure({"192.0.2.7"}, &created)) << error_;
  EXPECT_TRUE(created) << "key and certificate do not match";
  std::string error;
  EXPECT_TRUE(CheckCertificatePair(cert_, key_, &error)) << error;
}

TEST_F(CertificateTest, LeftoverTemporaryFileIsNoObstacle) {
  ASSERT_EQ(mkdir(dir_.File("config").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(folder().c_str(), 0700), 0);
  std::ofstream(folder() + "/skyrelay.key.new") << "left from a crash\n";
  bool created = false;
  ASSERT_TRUE(Ensure({}, &created)) << error_;
  EXPECT_TRUE(created);
  EXPECT_EQ(Mode(key_), 0600);
}

TEST_F(CertificateTest, FolderThatIsAFileIsAnError) {
  std::ofstream(dir_.File("config")) << "a file\n";
  bool created = true;
  EXPECT_FALSE(Ensure({}, &created));
  EXPECT_FALSE(created);
  EXPECT_NE(error_.find("config"), std::string::npos) << error_;
}

TEST_F(CertificateTest, UsersPairIsChecked) {
  bool created = false;
  ASSERT_TRUE(Ensure({"192.0.2.7"}, &created)) << error_;
  ScopedTempDir other;
  std::string other_cert, other_key, error;
  ASSERT_TRUE(EnsureCertificate(other.path(), {}, "", &other_cert, &other_key, &error)) << error;

  const struct {
    std::string cert, key, message;
  } bad[] = {
      {cert_, other_key, "does not belong"},
      {other_cert, key_, "does not belong"},
      {dir_.File("missing.crt"), key_, "cannot load the certificate"},
      {cert_, dir_.File("missing.key"), "cannot load the key"},
      {key_, key_, "cannot load the certificate"},
      {cert_, cert_, "cannot load the key"},
  };
  for (const auto& c : bad) {
    error.clear();
    EXPECT_FALSE(CheckCertificatePair(c.cert, c.key, &error)) << c.cert << " " << c.key;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

/// A factory that is never asked: these servers fail to start.
class NoSessions : public WebSessionFactory {
 public:
  std::unique_ptr<WebSessionHandler> OpenSession(WebConnection*, const std::string&, int) override {
    ADD_FAILURE() << "no session expected";
    return nullptr;
  }
};

TEST_F(CertificateTest, ServerRefusesABadUserPair) {
  bool created = false;
  ASSERT_TRUE(Ensure({}, &created)) << error_;
  ScopedTempDir other;
  std::string other_cert, other_key, error;
  ASSERT_TRUE(EnsureCertificate(other.path(), {}, "", &other_cert, &other_key, &error)) << error;
  NoSessions factory;
  const struct {
    std::string cert, key, message;
  } bad[] = {
      {cert_, other_key, "does not belong"},
      {dir_.File("missing.crt"), key_, "cannot load"},
      {cert_, "", "both"},
      {"", key_, "both"},
  };
  for (const auto& c : bad) {
    WebServerSettings settings;
    settings.port = 0;
    settings.bind_address = "127.0.0.1";
    settings.cert_file = c.cert;
    settings.key_file = c.key;
    error.clear();
    EXPECT_EQ(WebServer::Start(settings, &factory, &error), nullptr) << c.cert << " " << c.key;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(LocalAddressesTest, NoLoopbackAndNoRepeats) {
  const std::vector<std::string> addresses = LocalIpv4Addresses();
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    EXPECT_NE(addresses[i].rfind("127.", 0), 0u) << addresses[i];
    for (std::size_t j = i + 1; j < addresses.size(); ++j) EXPECT_NE(addresses[i], addresses[j]);
  }
}

}  // namespace
}  // namespace web
