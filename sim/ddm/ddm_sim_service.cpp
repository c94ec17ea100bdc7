// The simulated Domain Manager as a service of reflasher-sim. Off unless one of its options is
// given; its ports are free ones unless named, and are printed when it starts.
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "sim/app/sim_service.h"
#include "sim/ddm/ddm_advert.h"
#include "sim/ddm/ddm_server.h"
#include "sim/ddm/relay_link.h"

namespace {

bool ParsePort(const std::string& text, std::uint16_t* port) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != 0 || v < 0 || v > 65535) return false;
    *port = static_cast<std::uint16_t>(v);
    return true;
}

// A 16-bit value, decimal or 0x-hexadecimal.
bool ParseFlags(const std::string& text, std::uint16_t* flags) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || text[0] == '-' || *end != 0 || v > 0xFFFF) return false;
    *flags = static_cast<std::uint16_t>(v);
    return true;
}

// "NUMBER:NAME[:LEVEL]"; the id is made from the number, so each domain has its own.
bool ParseDomain(const std::string& text, DdmDomain* d) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::uint16_t number = 0;
    if (!ParsePort(text.substr(0, colon), &number) || number == 0 || number == 0xFFFF) return false;
    std::string name = text.substr(colon + 1);
    const auto last = name.rfind(':');
    std::uint16_t level = 0;
    // A name may hold colons itself: only a number after the last one is a level.
    if (last != std::string::npos && ParsePort(name.substr(last + 1), &level) && level <= 0x7FFF) {
        d->level = static_cast<std::int16_t>(level);
        name.resize(last);
    }
    d->name = name;
    d->number = number;
    d->id[0] = 0xD0;
    d->id[14] = static_cast<std::uint8_t>(number >> 8);
    d->id[15] = static_cast<std::uint8_t>(number);
    return true;
}

class DdmSimService : public SimService {
  public:
    bool takeOption(const std::vector<std::string>& args, std::size_t& i,
                    std::string& error) override {
        const std::string& a = args[i];
        if (a.rfind("--ddm", 0) != 0) return false;
        enabled_ = true;
        if (a == "--ddm") return true;
        if (a == "--ddm-list-ad-hoc") {
            options_.listIncludesAdHoc = true;
            return true;
        }
        if (a == "--ddm-advertise") return advertise_ = true;
        if (a == "--ddm-send-chain") return options_.sendChain = true;
        if (a == "--ddm-nagle") return options_.nagle = true;
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return true;
        }
        const std::string& v = args[++i];
        if (a == "--ddm-port") {
            if (!ParsePort(v, &options_.httpsPort)) error = "bad Domain Manager port '" + v + "'";
        } else if (a == "--ddm-link-port") {
            if (!ParsePort(v, &options_.linkPort)) error = "bad TLS link port '" + v + "'";
        } else if (a == "--ddm-cert") {
            options_.certFile = v;
        } else if (a == "--ddm-key") {
            options_.keyFile = v;
        } else if (a == "--ddm-ca") {
            options_.caFile = v;
        } else if (a == "--ddm-user") {
            const auto colon = v.find(':');
            if (colon == std::string::npos) {
                error = "bad user '" + v + "' (NAME:PASSWORD)";
                return true;
            }
            if (!usersGiven_) options_.users.clear();
            usersGiven_ = true;
            options_.users.push_back({v.substr(0, colon), v.substr(colon + 1)});
        } else if (a == "--ddm-token") {
            options_.token = v;
        } else if (a == "--ddm-domain") {
            DdmDomain d;
            if (!ParseDomain(v, &d)) {
                error = "bad domain '" + v + "' (NUMBER:NAME[:LEVEL])";
                return true;
            }
            if (!domainsGiven_) options_.domains.clear();
            domainsGiven_ = true;
            options_.domains.push_back(d);
        } else if (a == "--ddm-versions") {
            options_.versions = v;
        } else if (a == "--ddm-relay-fault") {
            if (v == "unknown-device")
                relayFaults_.unknownDevices = true;
            else if (v == "refuse-browse")
                relayFaults_.refuseBrowse = 6;
            else if (v == "end-browse")
                relayFaults_.endBrowses = true;
            else
                error = "unknown relay fault '" + v + "'";
        } else if (a == "--ddm-domain-flags") {
            std::uint16_t flags = 0;
            if (!ParseFlags(v, &flags))
                error = "bad domain flags '" + v + "'";
            else
                domainFlags_ = flags;
        } else if (a == "--ddm-update-flags") {
            if (!ParseFlags(v, &relayFaults_.updateFlags))
                error = "bad device update flags '" + v + "'";
        } else if (a == "--ddm-relay-delay") {
            std::uint16_t ms = 0;
            if (!ParsePort(v, &ms))
                error = "bad relay delay '" + v + "'";
            else
                relayFaults_.delayMs = ms;
        } else if (a == "--ddm-fault") {
            if (!DdmFaultFromName(v, &options_.fault))
                error = "unknown Domain Manager fault '" + v + "'";
        } else {
            error = "unknown option " + a;
        }
        return true;
    }

    std::string usage() const override {
        return "  Domain Manager (off unless one of these is given):\n"
               "    --ddm                             play a Domain Manager\n"
               "    --ddm-advertise                   announce default._dante-ddm-c._tcp.local\n"
               "                                      through avahi-daemon\n"
               "    --ddm-port P                      HTTPS port on 127.0.0.1 (default: any free)\n"
               "    --ddm-link-port P                 TLS link service port (default: any free)\n"
               "    --ddm-cert PEM --ddm-key PEM      server certificate and key (default: the\n"
               "                                      build's test certificate)\n"
               "    --ddm-send-chain                  send the issuing CA's certificate after the\n"
               "                                      server's own (leaf, then CA)\n"
               "    --ddm-ca PEM                      that CA certificate (default: the build's\n"
               "                                      test CA)\n"
               "    --ddm-nagle                       leave Nagle's algorithm on at the TLS link\n"
               "                                      (default: TCP_NODELAY)\n"
               "    --ddm-user NAME:PASSWORD          a user who may log in (repeatable; replaces\n"
               "                                      admin:secret)\n"
               "    --ddm-token TEXT                  the token it hands out\n"
               "    --ddm-domain NUMBER:NAME[:LEVEL]  a domain of its list (repeatable; replaces\n"
               "                                      1:Studio A:1 and 2:Studio B:3)\n"
               "    --ddm-list-ad-hoc                 the list also names the ad-hoc domain\n"
               "    --ddm-domain-flags N              the extra flags of every listed domain\n"
               "                                      (default 0x4, managed; 0x5 adds local\n"
               "                                      DNS-SD, 0x1 is local DNS-SD alone)\n"
               "    --ddm-relay-fault NAME            unknown-device, refuse-browse, end-browse\n"
               "    --ddm-relay-delay MS              every relayed message waits this long\n"
               "    --ddm-update-flags N              flag bits set in device updates that\n"
               "                                      carry a device (e.g. 0x8001)\n"
               "    --ddm-versions JSON               the identify answer (default "
               "[\"v1\",\"v2\"])\n"
               "    --ddm-fault NAME                  wrong-ca, wrong-key, silent, stall,\n"
               "                                      close-after-handshake, malformed-identify,\n"
               "                                      malformed-login, empty-login, http-401,\n"
               "                                      http-403, http-500, bad-sync,\n"
               "                                      silent-link, no-domain-list, garbage-list\n";
    }

    bool start(std::string& error) override {
        if (!enabled_) return true;
        if (domainFlags_)
            for (DdmDomain& d : options_.domains) d.extraFlags = *domainFlags_;
        server_ = std::make_unique<DdmServer>(options_);
        if (!server_->start(&error)) {
            error = "Domain Manager: " + error;
            server_.reset();
            return false;
        }
        // The units the local ConMon service hosts are reached through the Domain Manager too.
        relay_ = std::make_unique<LinkedRelay>(server_->link());
        relay_->relay().setFaults(relayFaults_);
        for (const HostedEntry& u : hosted_) relay_->relay().addUnit(u.name, u.identity, u.unit);
        std::printf("reflasher-sim: Domain Manager on https://127.0.0.1:%u, TLS link on port %u\n",
                    server_->httpsPort(), server_->linkPort());
        std::printf("reflasher-sim: Domain Manager relays %zu unit(s)\n", hosted_.size());
        std::fflush(stdout);
        if (advertise_) {
            advert_ = std::make_unique<DdmAdvert>();
            DdmAdvertEntry entry;
            entry.port = server_->httpsPort();
            if (!advert_->start(error) || !advert_->publish(entry, error)) {
                error = "Domain Manager announcement: " + error;
                stop();
                return false;
            }
        }
        return true;
    }

    void stop() override {
        advert_.reset();
        if (server_) server_->stop();
        if (relay_) {
            const RelayStats s = relay_->relay().stats();
            std::printf(
                "reflasher-sim: Domain Manager relayed %u control message(s) and %u unit "
                "answer(s), %u browse(s), %u refused\n",
                s.controlMessages, s.channelMessages, s.browseSubscribes,
                s.controlRefused + s.browsesRefused);
        }
        relay_.reset();
        server_.reset();
    }

    // The hosting service starts first: the units wait here for the relays.
    void unitHosted(const std::string& name, const DeviceIdentity& identity,
                    const std::shared_ptr<SimulatedUnit>& unit) override {
        hosted_.push_back({name, identity, unit});
    }

  private:
    struct HostedEntry {
        std::string name;
        DeviceIdentity identity;
        std::shared_ptr<SimulatedUnit> unit;
    };

    DdmOptions options_;
    bool enabled_ = false;
    bool usersGiven_ = false;
    bool domainsGiven_ = false;
    bool advertise_ = false;
    std::optional<std::uint16_t> domainFlags_;
    std::unique_ptr<DdmAdvert> advert_;
    std::unique_ptr<DdmServer> server_;
    RelayFaults relayFaults_;
    std::unique_ptr<LinkedRelay> relay_;
    std::vector<HostedEntry> hosted_;
};

}  // namespace

std::unique_ptr<SimService> MakeDdmSimService() {
    return std::make_unique<DdmSimService>();
}
