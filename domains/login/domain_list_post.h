#pragma once

// How the domain list reaches the main window's Dante Domain list: on every handler event that
// says the list changed, the window is told to clear its list and is then sent every domain in
// the handler's order, the current one marked. The labels travel as owned texts in the
// messages (see messages/window_message_ids.h).
#include <cstdint>

#include "messages/window_registry.h"

struct dante_domain_handler;
struct DomainEvent;

// Longest label the list shows, in characters.
inline constexpr std::size_t kDomainLabelChars = 128;

// Posts UM_DOMAINS_CLEAR and then UM_DOMAIN_ADD / UM_DOMAIN_ADD_CURRENT for each domain of the
// handler's list. With DanteLock held.
void PostDomainListTo(WindowHandle window, const dante_domain_handler* handler);

// The main window's domain-handler event callback: posts the list when `event` says it
// changed. Called inside processOnce passes.
void post_domain_list(WindowHandle window, const DomainEvent& event);

// The same in the form of the Dante runtime's domain hook, with the window handle as its
// context (see DomainHookContext).
void PostDomainListHook(void* window, const void* domainEvent);
void* DomainHookContext(WindowHandle window);
