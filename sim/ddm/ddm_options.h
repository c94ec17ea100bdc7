#pragma once

#include <cstdint>
#include <string>
#include <vector>

// How the simulated Domain Manager misbehaves on demand.
enum class DdmFault {
    None,
    WrongCa,   // HTTPS and link present a certificate of a CA the updater does not trust
    WrongKey,  // after the identify connection, another key (same CA) than the one pinned
    Silent,    // HTTPS port accepts connections and never says anything
    Stall,     // HTTPS completes the handshake, then leaves the identify request unanswered
    CloseAfterHandshake,  // the link closes every connection right after the TLS handshake
    MalformedIdentify,    // identify answers a body that is not JSON
    MalformedLogin,       // login answers a body that is not JSON
    EmptyLogin,           // login completes with status 200 and no body
    Http401,              // login answers 401 (version 1: "error": "401")
    Http403,
    Http500,
    BadSync,       // link frames carry the client's sync word
    SilentLink,    // the link accepts the TCP connection and never says anything, not even TLS
    NoDomainList,  // the link takes the opening and the token, then never sends a domain list
    GarbageList,   // the link answers the token with a domain list that is not one
};

// Text of each fault for the command line ("wrong-ca", ...); None is "none".
const char* DdmFaultName(DdmFault fault);
bool DdmFaultFromName(const std::string& name, DdmFault* out);

struct DdmUser {
    std::string name;
    std::string password;
};

// How a domain's access mask and value travel, if at all.
enum class DdmAccessForm {
    None,     // no access block: the receiver's default applies
    Block,    // one block: length, 4 mask bytes, 4 value bytes
    Offsets,  // length, then mask and value each at an offset of its own
};

struct DdmDomain {
    std::string name;
    std::uint16_t number = 1;
    std::uint8_t id[16] = {};
    std::int16_t level = 1;
    std::string auxText{};  // sent when not empty
    bool sendExtraFlags = true;
    std::uint16_t extraFlags = 0x4;
    DdmAccessForm accessForm = DdmAccessForm::None;
    std::vector<std::uint8_t> accessMask{};  // its size is the length sent
    std::vector<std::uint8_t> accessValue{};
};

struct DdmOptions {
    std::uint16_t httpsPort = 0;  // 0: any free port
    std::uint16_t linkPort = 0;   // the service port of the TLS link; 0: any free port
    // Server certificate and key (PEM files); empty: the build's generated ones.
    std::string certFile;
    std::string keyFile;
    // The CA key that issues the other certificate of WrongKey; empty: the generated one.
    std::string caKeyFile;
    std::string caFile;
    // The identify body: a JSON array of API versions.
    std::string versions = R"(["v1","v2"])";
    std::vector<DdmUser> users = {{"admin", "secret"}};
    std::string token = "sim-token-4c1f9e0a7b3d";
    // The host part of the v1 "service" member; the updater uses only the port.
    std::string serviceHost = "ddm.sim";
    std::vector<DdmDomain> domains = {{"Studio A", 1, {0xA1}, 1}, {"Studio B", 2, {0xB2}, 3}};
    // The list also names the ad-hoc domain, ahead of the managed ones.
    bool listIncludesAdHoc = false;
    DdmFault fault = DdmFault::None;
    // Certificates sent in the handshakes of both sides: the server's alone, or followed by the
    // certificate of the CA that issued it (caFile, by default the build's test CA).
    bool sendChain = false;
    // The link's sockets keep Nagle's algorithm (the socket default): a small write waits for
    // the acknowledgement of the one before it. Off: each is sent at once (TCP_NODELAY).
    bool nagle = false;
};
