// The procedure's calls on the program's domain handler.
#include "dante/runtime/dante_runtime.h"
#include "domains/handler/dante_domain_handler.h"
#include "domains/login/ddm_connect.h"

namespace {

// Turns the opaque pointer each table entry receives back into the handler type.
dante_domain_handler* H(void* handler) {
    return static_cast<dante_domain_handler*>(handler);
}

// Entries are positional and follow DomainHandlerCalls' member order: publicState, setAddress,
// startDiscovery, identify, serverIdentity, connect, disconnect, setCurrentDomain, lastError.
const DomainHandlerCalls kHandlerCalls = {
    [](void* h) { return dante_domain_handler_get_public_state(H(h)); },
    [](void* h, const char* host, std::uint16_t port, std::uint32_t address) {
        return dante_domain_handler_set_ddm_endpoint(H(h), host, port, address);
    },
    [](void* h) { return dante_domain_handler_start_ddm_discovery(H(h), 0); },
    [](void* h) { return dante_domain_handler_identify_ddm(H(h)); },
    [](void* h, std::string* identity) {
        // The identity is read into a zeroed 256-byte buffer. `*identity` is assigned only on
        // SUCCESS, so on an error the caller's string is left as it was.
        char text[256] = {};
        const SdkError e = dante_domain_handler_get_server_identity(H(h), text, sizeof text);
        if (e == SdkError::SUCCESS) *identity = text;
        return e;
    },
    [](void* h, const char* user, const char* password) {
        return dante_domain_handler_connect_ddm(H(h), user, password);
    },
    [](void* h) { return dante_domain_handler_disconnect_ddm(H(h)); },
    [](void* h, std::uint16_t number) {
        return dante_domain_handler_set_current_domain(H(h), number);
    },
    [](void* h) { return dante_domain_handler_last_error(H(h)); },
};

}  // namespace

// With no domain handler in the Dante context, this returns a value-initialized DdmTarget.
// Otherwise the target points at the static table, which lasts for the whole program.
DdmTarget ProgramDdmTarget() {
    DanteContext* ctx = dante_context();
    void* handler = dante_context_domain_handler(ctx);
    if (!handler) return {};
    return DdmTarget{&kHandlerCalls, handler, dante_context_event_loop(ctx)};
}
