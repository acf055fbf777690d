#include "support/test_tls.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/test_support.h"

namespace tq::test {
namespace {

void run(const std::string& cmd) {
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
}

}  // namespace

const TestCertificates& test_certificates() {
  static std::once_flag once;
  static TestCertificates made;
  std::call_once(once, [] {
    static TempDir* dir = new TempDir();  // lives until the process ends
    const std::filesystem::path d = dir->path();
    const std::string p = "'" + d.string() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    run("openssl req -x509" + ec + " -keyout " + p + "ca.key' -out " + p +
        "ca.pem' -days 2 -subj '/CN=Dorvik Test Authority'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    run("openssl req" + ec + " -keyout " + p + "server.key' -out " + p + "server.csr' -subj '/CN=127.0.0.1'");
    write_text(d / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    run("openssl x509 -req -in " + p + "server.csr' -CA " + p + "ca.pem' -CAkey " + p + "ca.key' -CAcreateserial -out " +
        p + "server.pem' -days 2 -extfile " + p + "server.ext'");
    made = TestCertificates{d / "ca.pem", d / "server.pem", d / "server.key"};
  });
  return made;
}

}  // namespace tq::test
