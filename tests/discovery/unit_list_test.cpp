// The list a window keeps of the units the browser reports.
#include "discovery/units/unit_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<UnitRecord> Unit(const std::u16string& name, std::uint64_t mf,
                                 std::uint64_t model) {
    auto record = std::make_unique<UnitRecord>();
    name.copy(record->name, 63);
    record->manufacturer = mf;
    record->model = model;
    return record;
}

TEST(UnitList, KeepsTheBuildsModelOncePerNameIgnoringCase) {
    UnitList list;
    const struct {
        std::u16string name;
        std::uint64_t mf, model;
        bool listed;
    } cases[] = {
        {u"TKM1-Studio", kBuildManufacturerId, kBuildModelId, true},
        {u"TKM1-Other", kBuildManufacturerId, 7, false},               // another model of the maker
        {u"TKM1-Acme", 0x41636D6500000000ull, kBuildModelId, false},   // another maker
        {u"tkm1-STUDIO", kBuildManufacturerId, kBuildModelId, false},  // listed already
        {u"TKM1-Stage", kBuildManufacturerId, kBuildModelId, true},
        {u"TKM1-Stud", kBuildManufacturerId, kBuildModelId, true},  // a prefix is another name
    };
    for (const auto& c : cases) {
        std::unique_ptr<UnitRecord> record = Unit(c.name, c.mf, c.model);
        EXPECT_EQ(list.accept(std::move(record)), c.listed)
            << std::string(c.name.begin(), c.name.end());
    }
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(std::u16string(list.units()[0]->name), u"TKM1-Studio");  // the first one stays
    EXPECT_FALSE(list.accept(nullptr));
}

}  // namespace
