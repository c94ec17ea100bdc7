#include "domains/login/domain_manager_report.h"

#include <cstring>
#include <string>

#include "common/text_conversion.h"
#include "domains/login/login_settings.h"
#include "messages/window_message_ids.h"
#include "messages/window_registry.h"

void report_domain_manager(void* window, const char* host, std::uint16_t port) {
    if (!host) return;
    const std::string_view name(host);
    constexpr std::string_view kReverse = ".in-addr.arpa";
    if (name.size() >= kReverse.size() && name.substr(name.size() - kReverse.size()) == kReverse)
        return;
    const std::u16string text = ToUtf16(name);
    StoreDiscoveredDomainManager(text, port);
    Windows().post(static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(window)),
                   WindowMessage(UM_DOMAIN_MANAGER_FOUND, port, 0, MessagePayload::Of(text)));
}
