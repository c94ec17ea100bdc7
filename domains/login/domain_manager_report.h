#pragma once

#include <cstdint>

// What the login dialog's Domain Manager discovery does with each host it finds: the host, port
// and address (IPv4, host order, as multicast DNS gave it; 0: none) go straight into the login
// settings, and the dialog is told (UM_DOMAIN_MANAGER_FOUND, wParam the port, the host as its
// text). `window` is the dialog's WindowHandle as made by DomainHookContext. Runs on the
// discovery's thread.
void report_domain_manager(void* window, const char* host, std::uint16_t port,
                           std::uint32_t address = 0);
