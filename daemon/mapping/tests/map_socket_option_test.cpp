// tarnwickd's --map-socket option.

#include <gtest/gtest.h>

#include "daemon/options.h"

namespace tarnwick::daemon {
namespace {

TEST(MapSocketOption, DefaultsIntoTheStateDirectoryAndCanBeSet) {
    // The arguments start with the first option; there is no program name in front.
    const char* none[] = {"--state-dir", "/var/lib/tw"};
    auto r = parse_options(none);
    ASSERT_TRUE(r.options) << r.error;
    EXPECT_EQ(r.options->map_socket_path(), "/var/lib/tw/map.sock");

    // Both spellings have to give the same path: the value as the next argument, and the value
    // after an equals sign.
    for (const std::vector<const char*>& args : {std::vector<const char*>{"--map-socket", "/run/tarnwick/map.sock"},
                                                 std::vector<const char*>{"--map-socket=/run/tarnwick/map.sock"}}) {
        r = parse_options(args);
        ASSERT_TRUE(r.options) << r.error;
        EXPECT_EQ(r.options->map_socket_path(), "/run/tarnwick/map.sock");
    }
    // The equals sign supplies a value, but an empty one. It is refused like a missing value, and
    // the error names the option without the sign.
    const char* empty[] = {"--map-socket="};
    r = parse_options(empty);
    EXPECT_FALSE(r.options);
    EXPECT_EQ(r.error, "--map-socket needs a value");
    EXPECT_NE(usage_text("tarnwickd").find("--map-socket PATH"), std::string::npos);
}

}  // namespace
}  // namespace tarnwick::daemon
