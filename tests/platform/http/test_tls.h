#pragma once
// A certificate authority made for one test run and a server certificate it signed for 127.0.0.1,
// so that the loopback server can speak https while the client keeps verifying certificates and
// host names.

#include <string>

namespace test_http {

struct TestTls {
    std::string ca_pem;   // the authority's certificate: what the client trusts
    std::string cert_pem; // the server's certificate (subject alternative name IP:127.0.0.1 only)
    std::string key_pem;  // the server's private key
};

// What is wrong with the server's certificate, for tests of a client that must refuse it.
enum class ServerCertificate {
    Good,       // signed by the authority, valid from an hour ago for a day
    Expired,    // signed by the authority, expired an hour ago
    SelfSigned, // signed by its own key, not by the authority
};

// Made fresh on each call (EC P-256 keys).
TestTls make_test_tls(ServerCertificate kind = ServerCertificate::Good);

} // namespace test_http
