#include "driver/config/parameters.h"

#include <gtest/gtest.h>

#include "driver/load/driver.h"

namespace tarnwick::driver {
namespace {

using platform::RegValue;

// read_parameters gets the service key and finds this subkey itself.
const std::string kKey = std::string(kServiceKey) + "\\Parameters";

TEST(Parameters, DefaultsWhenEveryValueIsMissing) {
    platform::Registry reg;
    ASSERT_EQ(reg.create_key(kKey), platform::STATUS_SUCCESS);
    const Parameters p = read_parameters(reg, kServiceKey);
    EXPECT_TRUE(p.key_read);
    Parameters expected;
    // Equality also compares key_read, so it has to be set before the whole struct can match.
    expected.key_read = true;
    EXPECT_EQ(p, expected);
    EXPECT_EQ(p.BreakOnEntry, 0u);
    EXPECT_EQ(p.DebugLevel, 0u);
    EXPECT_EQ(p.CPU_Model, "UNKNOWN");
    EXPECT_EQ(p.Base_Address, 0xFEDF0000u);
    EXPECT_EQ(p.SYSCON, 0xFFFFFFFFu);
    EXPECT_EQ(p.RXBROADCASTID, 0u);
    EXPECT_EQ(p.DriveLetter, "V");
}

TEST(Parameters, MissingKeyTakesBreakOnEntryAndDebugLevelAndKeepsTheRest) {
    platform::Registry reg;
    const Parameters p = read_parameters(reg, kServiceKey);
    EXPECT_FALSE(p.key_read);
    EXPECT_EQ(p.BreakOnEntry, 1u);
    EXPECT_EQ(p.DebugLevel, 0x7FFFFFFFu);
    // Puts the two changed fields back to their defaults, so that one comparison proves every
    // other field untouched.
    Parameters rest = p;
    rest.BreakOnEntry = 0;
    rest.DebugLevel = 0;
    EXPECT_EQ(rest, Parameters{});
}

TEST(Parameters, ValuesAreReadByNameIgnoringCaseAndWrongTypesKeepDefaults) {
    platform::Registry reg;
    ASSERT_EQ(reg.set_value(kKey, "cpu_model", RegValue::sz("xvme655")), platform::STATUS_SUCCESS);
    reg.set_value(kKey, "SlaveRamBase", RegValue::dword(0x1000000));
    reg.set_value(kKey, "SlaveRamLength", RegValue::dword(0x100000));
    reg.set_value(kKey, "SYSCON", RegValue::dword(1));
    reg.set_value(kKey, "BERRTIMEOUT", RegValue::sz("64"));    // wrong type
    reg.set_value(kKey, "DriveLetter", RegValue::dword(5));    // wrong type
    reg.set_value(kKey, "SomethingElse", RegValue::dword(9));  // not ours
    const Parameters p = read_parameters(reg, std::string(kServiceKey) + "\\");
    EXPECT_EQ(p.CPU_Model, "xvme655");
    EXPECT_EQ(p.SlaveRamBase, 0x1000000u);
    EXPECT_EQ(p.SlaveRamLength, 0x100000u);
    EXPECT_EQ(p.SYSCON, 1u);
    EXPECT_EQ(p.BERRTIMEOUT, 0xFFFFFFFFu);
    EXPECT_EQ(p.DriveLetter, "V");
}

TEST(Parameters, WrittenDefaultsReadBackAndTableNamesEveryValue) {
    platform::Registry reg;
    Parameters p;
    p.CPU_Model = "GENERIC";
    p.PCI64 = 2;
    ASSERT_EQ(write_parameters(reg, kServiceKey, p), platform::STATUS_SUCCESS);
    // One registry value is written per table entry, so a new parameter needs a table entry and a
    // new count below.
    EXPECT_EQ(reg.values(kKey).size(), parameter_table().size());
    EXPECT_EQ(parameter_table().size(), 17u);
    Parameters back = read_parameters(reg, kServiceKey);
    // Reading sets key_read, but p was never read and has it false, so it is cleared before
    // comparing.
    back.key_read = false;
    EXPECT_EQ(back, p);
    EXPECT_EQ(reg.get(kKey, "Base_Address")->type, platform::RegType::Dword);
    EXPECT_EQ(reg.get(kKey, "CPU_Model")->type, platform::RegType::Sz);
}

}  // namespace
}  // namespace tarnwick::driver
