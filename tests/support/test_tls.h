#pragma once
// A certificate authority of the tests' own and a server certificate it signed for
// 127.0.0.1 and localhost, made with the openssl tool once per test process. Clients
// trust the authority through ApiConfig::ca_file (HttpClientConfig::ca_file).

#include <filesystem>

namespace tq::test {

struct TestCertificates {
  std::filesystem::path ca;    // the authority's certificate (PEM)
  std::filesystem::path cert;  // the server's certificate (PEM)
  std::filesystem::path key;   // the server's private key (PEM)
};

const TestCertificates& test_certificates();

}  // namespace tq::test
