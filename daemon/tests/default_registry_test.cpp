#include "daemon/default_registry.h"

#include <gtest/gtest.h>

#include <fstream>

#include "driver/config/parameters.h"
#include "driver/load/driver.h"

namespace tarnwick::daemon {
namespace {

const std::string kKey = driver::parameters_key(driver::kServiceKey);

class DefaultRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            std::filesystem::temp_directory_path() / ("tw_defreg_" + std::to_string(::getpid()) + "_" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        file_ = dir_ / "registry.reg";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_, file_;
};

// The settings file the packages install is what a first run writes.
TEST_F(DefaultRegistry, TheInstalledSettingsFileHoldsTheDefaults) {
    platform::Registry reg(file_);
    ASSERT_TRUE(ensure_default_registry(reg).created);
    const auto text = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text(std::filesystem::path(TARNWICK_SOURCE_DIR) / "packaging/etc/registry.reg"), text(file_));
}

TEST_F(DefaultRegistry, FirstRunWritesEveryParameterWithGeneric) {
    platform::Registry reg(file_);
    const auto r = ensure_default_registry(reg);
    ASSERT_EQ(r.status, platform::STATUS_SUCCESS) << r.error;
    EXPECT_TRUE(r.created);
    ASSERT_TRUE(std::filesystem::exists(file_));
    platform::Registry again(file_);  // as a later run reads it
    const driver::Parameters p = driver::read_parameters(again, driver::kServiceKey);
    EXPECT_EQ(p.CPU_Model, "XVME655");
    EXPECT_EQ(p.Base_Address, 0xFEDF0000u);
    EXPECT_EQ(again.values(kKey).size(), driver::parameter_table().size());
}

TEST_F(DefaultRegistry, ExistingKeyIsLeftAlone) {
    platform::Registry reg(file_);
    // One value is enough to make the key exist. The count of 1 afterwards shows that the missing
    // parameters were not filled in.
    reg.set_value(kKey, "CPU_Model", platform::RegValue::sz("XVME655"));
    const auto r = ensure_default_registry(reg);
    EXPECT_EQ(r.status, platform::STATUS_SUCCESS);
    EXPECT_FALSE(r.created);
    EXPECT_EQ(reg.values(kKey).size(), 1u);
    EXPECT_EQ(reg.get_string(kKey, "CPU_Model"), "XVME655");
}

TEST_F(DefaultRegistry, MalformedFileIsReportedAndKept) {
    // The bad value stands on the fourth line, after the header, a blank line and the key, hence
    // the ":4" expected in the error.
    const std::string broken = "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n\"A\"=nonsense\n";
    std::ofstream(file_) << broken;
    platform::Registry reg(file_);
    const auto r = ensure_default_registry(reg);
    EXPECT_FALSE(platform::NT_SUCCESS(r.status));
    EXPECT_FALSE(r.created);
    EXPECT_NE(r.error.find(":4"), std::string::npos) << r.error;  // names the line
    std::ifstream in(file_);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, broken);
}

}  // namespace
}  // namespace tarnwick::daemon
