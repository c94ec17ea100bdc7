// The simulated Domain Manager as a service of reflasher-sim. Off unless one of its options is
// given; its ports are free ones unless named, and are printed when it starts.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "sim/app/sim_service.h"
#include "sim/ddm/ddm_advert.h"
#include "sim/ddm/ddm_server.h"
#include "sim/ddm/relay_link.h"

namespace {

// Accepts only a whole decimal number from 0 to 65535. An empty text, or any character after the
// digits, fails: "8080" sets *port to 8080, while "80x" and "" are refused. On failure *port is
// left untouched. The same parser also reads domain numbers, levels and the relay delay.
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
    // Base 0 lets strtoul take the base from the prefix, so "0x8001" and "32769" give the same
    // value.
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // strtoul would accept a leading minus and wrap the result, so "-1" is refused here rather
    // than read as a huge value.
    if (text.empty() || text[0] == '-' || *end != 0 || v > 0xFFFF) return false;
    *flags = static_cast<std::uint16_t>(v);
    return true;
}

// "NUMBER:NAME[:LEVEL]"; the id is made from the number, so each domain has its own.
bool ParseDomain(const std::string& text, DdmDomain* d) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::uint16_t number = 0;
    // Number 0 is refused, and so is 0xFFFF, the number DdmAdHocDomain gives the ad-hoc entry. For
    // "2:Studio B:3" the number is 2 and "Studio B:3" is left for the name.
    if (!ParsePort(text.substr(0, colon), &number) || number == 0 || number == 0xFFFF) return false;
    std::string name = text.substr(colon + 1);
    // For "Studio B:3" the tail "3" parses, so the level becomes 3 and the name is cut to "Studio
    // B". For "Room:A" or "Room:40000" the tail fails or exceeds 0x7FFF, so the whole text stays
    // the name and the level keeps its default.
    const auto last = name.rfind(':');
    std::uint16_t level = 0;
    // A name may hold colons itself: only a number after the last one is a level.
    if (last != std::string::npos && ParsePort(name.substr(last + 1), &level) && level <= 0x7FFF) {
        d->level = static_cast<std::int16_t>(level);
        name.resize(last);
    }
    d->name = name;
    d->number = number;
    // Only bytes 0, 14 and 15 of the id are written. Number 258 puts 0x01 in byte 14 and 0x02 in
    // byte 15, so distinct numbers give distinct ids.
    d->id[0] = 0xD0;
    d->id[14] = static_cast<std::uint8_t>(number >> 8);
    d->id[15] = static_cast<std::uint8_t>(number);
    return true;
}

class DdmSimService : public SimService {
  public:
    SimOptionGroup options() override {
        SimOptionGroup group{"Domain Manager (off unless one of these is given):", {}};
        // Every option of the Domain Manager turns it on.
        const auto add = [this, &group](
                             const char* flag, const char* value, const char* help,
                             std::function<void(const std::string&, std::string&)> take) {
            // Wraps each option's handler so that giving the option sets enabled_ before the
            // handler runs, even when that handler then reports an error.
            group.options.push_back(
                {flag, value, help, [this, take](const std::string& text, std::string& error) {
                     enabled_ = true;
                     take(text, error);
                 }});
        };
        // Builds a handler that parses a port into `out` and, on failure, names the option in the
        // error, e.g. "bad TLS link port '99999'".
        const auto port = [](const char* what, std::uint16_t* out) {
            return [what, out](const std::string& text, std::string& error) {
                if (!ParsePort(text, out)) error = std::string(what) + " '" + text + "'";
            };
        };
        // Nothing to store: the wrapper alone turns the service on.
        add("--ddm", "", "play a Domain Manager", [](const std::string&, std::string&) {});
        add("--ddm-advertise", "", "announce default._dante-ddm-c._tcp.local\nthrough avahi-daemon",
            [this](const std::string&, std::string&) { advertise_ = true; });
        add("--ddm-port", "P", "HTTPS port on 127.0.0.1 (default: any free)",
            port("bad Domain Manager port", &options_.httpsPort));
        add("--ddm-link-port", "P", "TLS link service port (default: any free)",
            port("bad TLS link port", &options_.linkPort));
        add("--ddm-cert", "PEM", "server certificate (default: the build's test\ncertificate)",
            [this](const std::string& text, std::string&) { options_.certFile = text; });
        add("--ddm-key", "PEM", "its key (default: the build's test key)",
            [this](const std::string& text, std::string&) { options_.keyFile = text; });
        add("--ddm-send-chain", "",
            "send the issuing CA's certificate after the\nserver's own (leaf, then CA)",
            [this](const std::string&, std::string&) { options_.sendChain = true; });
        add("--ddm-ca", "PEM", "that CA certificate (default: the build's\ntest CA)",
            [this](const std::string& text, std::string&) { options_.caFile = text; });
        add("--ddm-nagle", "", "leave Nagle's algorithm on at the TLS link\n(default: TCP_NODELAY)",
            [this](const std::string&, std::string&) { options_.nagle = true; });
        add("--ddm-user", "NAME:PASSWORD",
            "a user who may log in (repeatable; replaces\nadmin:secret)",
            [this](const std::string& text, std::string& error) {
                const auto colon = text.find(':');
                if (colon == std::string::npos) {
                    error = "bad user '" + text + "' (NAME:PASSWORD)";
                    return;
                }
                // The first --ddm-user drops the default users and later ones append, so
                // "--ddm-user a:1 --ddm-user b:2" leaves exactly a and b. The text is split at its
                // first colon, so a password may hold colons.
                if (!usersGiven_) options_.users.clear();
                usersGiven_ = true;
                options_.users.push_back({text.substr(0, colon), text.substr(colon + 1)});
            });
        add("--ddm-token", "TEXT", "the token it hands out",
            [this](const std::string& text, std::string&) { options_.token = text; });
        add("--ddm-domain", "NUMBER:NAME[:LEVEL]",
            "a domain of its list (repeatable; replaces\n1:Studio A:1 and 2:Studio B:3)",
            [this](const std::string& text, std::string& error) {
                DdmDomain d;
                if (!ParseDomain(text, &d)) {
                    error = "bad domain '" + text + "' (NUMBER:NAME[:LEVEL])";
                    return;
                }
                // The same replace-then-append rule as for users: the first valid --ddm-domain
                // clears the defaults, and a domain that fails to parse changes nothing.
                if (!domainsGiven_) options_.domains.clear();
                domainsGiven_ = true;
                options_.domains.push_back(d);
            });
        add("--ddm-list-ad-hoc", "", "the list also names the ad-hoc domain",
            [this](const std::string&, std::string&) { options_.listIncludesAdHoc = true; });
        add("--ddm-domain-flags", "N",
            "the extra flags of every listed domain\n(default 0x4, managed; 0x5 adds local\n"
            "DNS-SD, 0x1 is local DNS-SD alone)",
            [this](const std::string& text, std::string& error) {
                std::uint16_t flags = 0;
                // Kept aside in domainFlags_ and applied in start(), so the flags reach every
                // domain whatever order --ddm-domain and this option come in.
                if (!ParseFlags(text, &flags))
                    error = "bad domain flags '" + text + "'";
                else
                    domainFlags_ = flags;
            });
        add("--ddm-relay-fault", "NAME", "unknown-device, refuse-browse, end-browse",
            [this](const std::string& text, std::string& error) {
                if (text == "unknown-device")
                    relayFaults_.unknownDevices = true;
                else if (text == "refuse-browse")
                    relayFaults_.refuseBrowse = 6;
                else if (text == "end-browse")
                    relayFaults_.endBrowses = true;
                else
                    error = "unknown relay fault '" + text + "'";
            });
        add("--ddm-relay-delay", "MS", "every relayed message waits this long",
            [this](const std::string& text, std::string& error) {
                std::uint16_t ms = 0;
                // Read with the port parser, which bounds the delay to 0..65535 ms.
                if (!ParsePort(text, &ms))
                    error = "bad relay delay '" + text + "'";
                else
                    relayFaults_.delayMs = ms;
            });
        add("--ddm-update-flags", "N",
            "flag bits set in device updates that\ncarry a device (e.g. 0x8001)",
            [this](const std::string& text, std::string& error) {
                // Parsed straight into relayFaults_; on failure the parser leaves the earlier
                // value in place.
                if (!ParseFlags(text, &relayFaults_.updateFlags))
                    error = "bad device update flags '" + text + "'";
            });
        add("--ddm-versions", "JSON", "the identify answer (default [\"v1\",\"v2\"])",
            [this](const std::string& text, std::string&) { options_.versions = text; });
        add("--ddm-fault", "NAME",
            "wrong-ca, wrong-key, silent, stall,\nclose-after-handshake, malformed-identify,\n"
            "malformed-login, empty-login, http-401,\nhttp-403, http-500, bad-sync,\n"
            "silent-link, no-domain-list, garbage-list",
            [this](const std::string& text, std::string& error) {
                if (!DdmFaultFromName(text, &options_.fault))
                    error = "unknown Domain Manager fault '" + text + "'";
            });
        return group;
    }

    bool start(std::string& error) override {
        // With no Domain Manager option given, start succeeds without opening any port.
        if (!enabled_) return true;
        // An unset domainFlags_ leaves each domain's own extraFlags as DdmOptions gave them.
        if (domainFlags_)
            for (DdmDomain& d : options_.domains) d.extraFlags = *domainFlags_;
        // DdmServer takes its options by value, so later changes to options_ do not reach the
        // running server.
        server_ = std::make_unique<DdmServer>(options_);
        // On failure the half-built server is discarded here, so a later stop() finds no server_.
        if (!server_->start(&error)) {
            error = "Domain Manager: " + error;
            server_.reset();
            return false;
        }
        // The units the local ConMon service hosts are reached through the Domain Manager too.
        relay_ = std::make_unique<LinkedRelay>(server_->link());
        // The relay can only be made once the server has started and its link exists. Its faults
        // are set first, then every unit collected by unitHosted is registered with it.
        relay_->relay().setFaults(relayFaults_);
        for (const HostedEntry& u : hosted_) relay_->relay().addUnit(u.name, u.identity, u.unit);
        std::printf("reflasher-sim: Domain Manager on https://127.0.0.1:%u, TLS link on port %u\n",
                    server_->httpsPort(), server_->linkPort());
        std::printf("reflasher-sim: Domain Manager relays %zu unit(s)\n", hosted_.size());
        std::fflush(stdout);
        // The announcement carries the HTTPS port, which is only known after start when --ddm-port
        // was not given.
        if (advertise_) {
            advert_ = std::make_unique<DdmAdvert>();
            DdmAdvertEntry entry;
            entry.port = server_->httpsPort();
            // Both calls write into the same error text, which is then prefixed. stop() tears the
            // server and relay down again, so a failed start leaves nothing running.
            if (!advert_->start(error) || !advert_->publish(entry, error)) {
                error = "Domain Manager announcement: " + error;
                stop();
                return false;
            }
        }
        return true;
    }

    void stop() override {
        // The announcement is withdrawn first, before the server it points at closes.
        advert_.reset();
        if (server_) server_->stop();
        if (relay_) {
            // Relay statistics are read before the relay is destroyed; the refused count adds
            // control and browse refusals together.
            const RelayStats s = relay_->relay().stats();
            std::printf(
                "reflasher-sim: Domain Manager relayed %u control message(s) and %u unit "
                "answer(s), %u browse(s), %u refused\n",
                s.controlMessages, s.channelMessages, s.browseSubscribes,
                s.controlRefused + s.browsesRefused);
        }
        // The relay is dropped before the server whose link it was made from.
        relay_.reset();
        server_.reset();
    }

    // The hosting service starts first: the units wait here for the relays.
    void unitHosted(const std::string& name, const DeviceIdentity& identity,
                    const std::shared_ptr<SimulatedUnit>& unit) override {
        // Only recorded here; the units reach the relay in start(), which must therefore run after
        // the hosting service has reported them.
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
    // Unset unless --ddm-domain-flags was given.
    std::optional<std::uint16_t> domainFlags_;
    std::unique_ptr<DdmAdvert> advert_;
    std::unique_ptr<DdmServer> server_;
    RelayFaults relayFaults_;
    std::unique_ptr<LinkedRelay> relay_;
    // Filled by unitHosted before start().
    std::vector<HostedEntry> hosted_;
};

}  // namespace

std::unique_ptr<SimService> MakeDdmSimService() {
    return std::make_unique<DdmSimService>();
}
