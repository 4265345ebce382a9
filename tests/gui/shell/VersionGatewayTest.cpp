/*
 * Checks both strings through the getters, and the version also by property name, as QML reads it.
 */
#include "ui/shell/VersionGateway.h"

#include <QVariant>

#include <gtest/gtest.h>

TEST(VersionGateway, VersionAndRevisionAsTheAboutBoxShowsThem)
{
    Orvane::Vantor::Ui::VersionGateway gateway;
    EXPECT_EQ(gateway.version(), "2.0");
    EXPECT_EQ(gateway.revision(), "5410870");
    EXPECT_EQ(gateway.property("version").toString(), "2.0");
}
