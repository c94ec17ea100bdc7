#pragma once

// reflasher-cli against reflasher-sim playing the Domain Manager (with the local services), the
// password in the environment as a parent would leave it.
#include <cstdlib>
#include <string>
#include <vector>

#include "end_to_end_fixture.h"

// How many control messages the simulated Domain Manager relayed to its units.
inline int Relayed(const std::string& simOut) {
    const std::string relayed = "Domain Manager relayed ";
    const std::size_t at = simOut.find(relayed);
    return at == std::string::npos ? -1 : std::atoi(simOut.c_str() + at + relayed.size());
}

class CliDdm : public CliEndToEnd {
  protected:
    void SetUp() override {
        CliEndToEnd::SetUp();
        setenv("REFLASHER_DDM_PASSWORD", "secret", 1);
    }
    void TearDown() override {
        if (started_) finish();
        unsetenv("REFLASHER_DDM_PASSWORD");
        CliEndToEnd::TearDown();
    }

    // reflasher-sim with the local services and the Domain Manager; false when it did not start.
    bool startDdm(std::vector<std::string> args) {
        args.insert(args.begin(),
                    {"--conmon-port", "0", "--manager-port", "0", "--quiet", "--ddm"});
        if (!ddm_.start(REFLASHER_SIM, args)) return false;
        started_ = true;
        const std::string ready = "Domain Manager relays";
        if (!ddm_.readUntil(
                [&](const std::string& o) { return o.find(ready) != std::string::npos; }, 10000))
            return false;
        conmonPort_ = Number("local ConMon service on 127.0.0.1:");
        ddmPort_ = Number("Domain Manager on https://127.0.0.1:");
        return !conmonPort_.empty() && !ddmPort_.empty();
    }
    std::string Number(const std::string& marker) const {
        const std::string& out = ddm_.output();
        const std::size_t at = out.find(marker);
        return at == std::string::npos
                   ? ""
                   : std::to_string(std::atoi(out.c_str() + at + marker.size()));
    }
    ProcessOutput finish() {
        started_ = false;
        ddm_.signal(SIGTERM);
        return ddm_.finish(5000);
    }
    // reflasher-cli in `domain` of the simulated Domain Manager, at `ddm` (its address by
    // default, "auto" to find it by DNS).
    ProcessOutput CliIn(const std::string& domain, std::vector<std::string> args,
                        std::string ddm = {}) {
        if (ddm.empty()) ddm = "127.0.0.1:" + ddmPort_;
        args.insert(args.end(), {"--ddm", ddm, "--user", "admin", "--domain", domain,
                                 "--conmon-port", conmonPort_});
        return RunProgram(REFLASHER_CLI, args, kRunLimitMs);
    }

    ChildProcess ddm_;
    bool started_ = false;
    std::string conmonPort_, ddmPort_;
};
