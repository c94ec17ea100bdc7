#pragma once

#include <cstdint>
#include <string_view>

#include "dante/manager/manager_client.h"
#include "dante/manager/network_list.h"

// The program's side of the manager client: the event callback that startDante installs, the
// two hooks the main window installs (their `window` is the window's NetworkListSink), and the
// network choice.

// Hands the manager client to the runtime, so that startDante creates, connects and stops it.
// `port` is the manager service's UDP port. Call before startDante.
void RegisterManagerClient(std::uint16_t port = kDefaultManagerPort);
// Installs FillNetworkList and SelectCurrentNetwork with `sink` as their window (null removes
// them). Call before startDante.
void InstallNetworkListHooks(NetworkListSink* sink);

// The manager client's event callback: a state change calls the state hook (only when the
// record is available), an options change the options hook, with null options when the
// connection ended and took them. The end of a request calls the state hook too, so that a
// refused choice springs back even when the state did not change.
void onManagerEvent(ManagerClient* client, const ManagerEventInfo& info, void* user);

// The hooks (run with DanteLock held, on whichever thread made the pass): they only post.
// Null options post a Lost update.
void FillNetworkList(void* window, void* client, const void* options);
void SelectCurrentNetwork(void* window, const void* state);

// How long the window's thread waits for DanteLock when the user picks a network. Holders of
// the lock bound their own waits, so this only guards against a stuck holder.
inline constexpr std::uint32_t kSelectNetworkLockWaitMs = 10000;

// The user chose `name` ("" for "None"): asks the manager to use it. 0, or 5 when DanteLock
// cannot be taken. The manager's answer arrives later through the hooks.
int selectNetwork(std::u16string_view name);
// The same with DanteLock held and a given client: the interface set is [the option named
// `name` exactly, if any; an empty entry], flags 1. Returns cmm_client_set_system_config's result.
SdkError SelectNetworkOn(ManagerClient* client, std::u16string_view name);

// The list's selection-change handler: selects the network of the selected item. -1 when
// nothing is selected (nothing happens), else selectNetwork's result.
int OnNetworkSelectionChanged(const NetworkListModel& model);
