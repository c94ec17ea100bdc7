#pragma once

// A Dante Domain Manager as the updater meets it: HTTPS on one port (GET /dapi answers the API
// versions; POST /api/login and /dapi/v2/login take a form with username and password and
// answer a token and the service port) and the TLS link on the service port. Certificate and
// key come from PEM files (by default the build's generated ones, issued by the test CA the
// build trusts). Faults on demand (DdmFault). Every public function is thread-safe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/ddm/ddm_options.h"
#include "sim/ddm/link_server.h"

struct DdmHttpStats {
    std::uint32_t identifies = 0;
    std::uint32_t loginsAccepted = 0;
    std::uint32_t loginsRefused = 0;
};

class DdmServer {
  public:
    explicit DdmServer(DdmOptions options);
    ~DdmServer();

    bool start(std::string* error);
    void stop();

    std::uint16_t httpsPort() const { return httpsPort_; }
    std::uint16_t linkPort() const;
    DdmHttpStats httpStats() const;
    DdmLinkServer& link();

    // The generated test files of this build (empty when the build trusts an outside CA).
    static std::string DefaultCertFile();
    static std::string DefaultKeyFile();
    static std::string DefaultCaFile();
    static std::string DefaultCaKeyFile();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t httpsPort_ = 0;
};
