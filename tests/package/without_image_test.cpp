/*
 * Checks a build that has no application image: loading reports failure and the image has no
 * records, yet both property sets still give their texts.
 */
#include <gtest/gtest.h>

#include "package/build_package.h"
#include "package/resources.h"

TEST(ReleaseWithoutImage, ReportsNoImageAndLoadsNothing) {
    EXPECT_FALSE(LoadBuildPackage());
    EXPECT_FALSE(HasResource("APPLICATION", "HEX"));
    EXPECT_EQ(ApplicationImage.RecordCount, 0u);
    EXPECT_EQ(std::u16string(UnitProperties.GetText(u"model")), u"TKM-1");
    EXPECT_EQ(std::u16string(UpdaterProperties.GetText(u"error-message.NoHexFile")), u"none");
}
