/*
 * Tests the domain facility on its own, with a fresh facility made in SetUp and deleted in
 * TearDown. Without an attached handler it reports the ad hoc domain, with an all-0xFF id,
 * connected state 1 and NOTCONN for sends and endpoints. Attached services answer until they are
 * detached by attaching null. A listener removed during a payload notification, by itself or by
 * another listener, is not told again.
 */
#include "dante/domain/domain_facility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

struct DomainFacilityTest : ::testing::Test {
    DomainFacility* facility = nullptr;
    void SetUp() override { ASSERT_EQ(domain_facility_new(nullptr, &facility), SdkError::SUCCESS); }
    void TearDown() override { domain_facility_delete(facility); }
};

struct Heard {
    DomainFacility* facility = nullptr;
    std::vector<int>* log = nullptr;
    int tag = 0;
    int removeOnPayload = 0;  // listener id to remove when a payload arrives
};

// Logs the tag, then removes a listener from inside the notification, so removal during delivery
// is exercised.
void OnPayload(void* user, const std::uint8_t*, std::size_t) {
    auto* h = static_cast<Heard*>(user);
    h->log->push_back(h->tag);
    if (h->removeOnPayload) domain_facility_remove_listener(h->facility, h->removeOnPayload);
}

}  // namespace

TEST_F(DomainFacilityTest, WithoutAHandlerTheLayersSeeTheAdHocDomainAndNoConnection) {
    std::uint8_t id[16];
    std::uint32_t flags = 0, access = 0;
    domain_facility_summary(facility, id, &flags, &access);
    std::uint8_t adhoc[16];
    // The ad hoc domain id is sixteen 0xFF bytes.
    std::memset(adhoc, 0xFF, sizeof adhoc);
    EXPECT_EQ(std::memcmp(id, adhoc, 16), 0);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(access, 0x1FFFFFFFu);
    // Without a handler connected reports 1; attached services below answer 2 instead.
    EXPECT_EQ(domain_facility_connected(facility), 1);
    const std::uint8_t byte = 0;
    EXPECT_EQ(domain_facility_send_payload(facility, &byte, 1), SdkError::NOTCONN);
    std::uint32_t address = 0;
    std::uint16_t port = 0;
    EXPECT_EQ(domain_facility_endpoint(facility, true, &address, &port), SdkError::NOTCONN);
}

TEST_F(DomainFacilityTest, AttachedServicesAnswerUntilDetached) {
    // Static so the captureless lambda, which has to convert to a function pointer, can count the
    // bytes sent.
    static int sends = 0;
    DomainHandlerServices services;
    services.connected = [](void*) { return 2; };
    services.sendPayload = [](void*, const std::uint8_t*, std::size_t n) {
        sends += static_cast<int>(n);
        return SdkError::SUCCESS;
    };
    domain_facility_attach_handler(facility, &services);
    const std::uint8_t bytes[3] = {1, 2, 3};
    EXPECT_EQ(domain_facility_connected(facility), 2);
    EXPECT_EQ(domain_facility_send_payload(facility, bytes, 3), SdkError::SUCCESS);
    EXPECT_EQ(sends, 3);
    // Attaching null detaches the services, and the defaults (1 and NOTCONN) come back.
    domain_facility_attach_handler(facility, nullptr);
    EXPECT_EQ(domain_facility_connected(facility), 1);
    EXPECT_EQ(domain_facility_send_payload(facility, bytes, 3), SdkError::NOTCONN);
}

TEST_F(DomainFacilityTest, AListenerRemovedDuringANotificationIsNotToldAgain) {
    std::vector<int> log;
    Heard first{facility, &log, 1, 0}, second{facility, &log, 2, 0};
    DomainFacilityListener l1{&first, OnPayload, nullptr, nullptr};
    DomainFacilityListener l2{&second, OnPayload, nullptr, nullptr};
    int id1 = 0, id2 = 0;
    ASSERT_EQ(domain_facility_add_listener(facility, &l1, &id1), SdkError::SUCCESS);
    ASSERT_EQ(domain_facility_add_listener(facility, &l2, &id2), SdkError::SUCCESS);
    first.removeOnPayload = id2;  // the first removes the second before it is told
    const std::uint8_t byte = 0;
    domain_facility_payload_received(facility, &byte, 1);
    // Only the first listener was told, because it removed the second before delivery reached it.
    EXPECT_EQ(log, std::vector<int>({1}));
    first.removeOnPayload = id1;  // now it removes itself
    domain_facility_payload_received(facility, &byte, 1);
    // After the first listener removed itself, this payload reaches no listener, and the log stays
    // {1, 1}.
    domain_facility_payload_received(facility, &byte, 1);
    EXPECT_EQ(log, std::vector<int>({1, 1}));
}
