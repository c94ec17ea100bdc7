/*
 * Takes each Domain Manager the discovery finds, stores its host, port and address in the shared
 * login settings, then posts the host text to the dialog with the port as wParam. Because the
 * store comes before the post, settings read while handling the message already hold this host.
 */
#include "domains/login/domain_manager_report.h"

#include <cstring>
#include <string>

#include "common/text_conversion.h"
#include "domains/login/login_settings.h"
#include "messages/window_message_ids.h"
#include "messages/window_registry.h"

// The discovery already leaves out reverse-lookup names (".in-addr.arpa").
void report_domain_manager(void* window, const char* host, std::uint16_t port,
                           std::uint32_t address) {
    // A null host is dropped without storing or posting anything.
    if (!host) return;
    const std::u16string text = ToUtf16(std::string_view(host));
    StoreDiscoveredDomainManager(text, port, address);
    Windows().post(static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)),
                   WindowMessage(UM_DOMAIN_MANAGER_FOUND, port, 0, MessagePayload::Of(text)));
}
