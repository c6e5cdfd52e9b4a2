#include <cerrno>

#include <gtest/gtest.h>

#include "platform/status.h"

namespace tarnwick::platform {
namespace {

TEST(Status, ValuesAndSeverity) {
    EXPECT_EQ(STATUS_PENDING, 0x103u);
    EXPECT_EQ(STATUS_CANCELLED, 0xC0000120u);
    EXPECT_TRUE(NT_SUCCESS(STATUS_SUCCESS));
    EXPECT_TRUE(NT_SUCCESS(STATUS_PENDING));
    EXPECT_TRUE(NT_SUCCESS(STATUS_TIMEOUT));
    EXPECT_FALSE(NT_SUCCESS(STATUS_BUFFER_OVERFLOW));  // a warning is not a success
    EXPECT_TRUE(NT_WARNING(STATUS_VERIFY_REQUIRED));
    EXPECT_FALSE(NT_SUCCESS(STATUS_ACCESS_DENIED));
    EXPECT_TRUE(NT_ERROR(STATUS_ACCESS_DENIED));
}

TEST(Status, ErrnoAtTheFuseEdge) {
    struct Case {
        NTSTATUS status;
        int error;
    };
    const Case cases[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_PENDING, 0},
        {STATUS_NO_SUCH_FILE, ENOENT},
        {STATUS_OBJECT_NAME_NOT_FOUND, ENOENT},
        {STATUS_ACCESS_DENIED, EACCES},
        {STATUS_INVALID_PARAMETER, EINVAL},
        {STATUS_CANCELLED, EINTR},
        {STATUS_DEVICE_DATA_ERROR, EIO},
        {STATUS_INSUFFICIENT_RESOURCES, ENOMEM},
        {STATUS_NOT_SUPPORTED, EOPNOTSUPP},
        {STATUS_DEVICE_NOT_CONNECTED, ENXIO},
        {STATUS_IO_TIMEOUT, ETIMEDOUT},
        {STATUS_INVALID_DEVICE_REQUEST, ENOTTY},
        {STATUS_OBJECT_NAME_COLLISION, EEXIST},
        {0xC0FFEE00, EIO},  // an unknown error still fails the call
        {0x8000FFFF, 0},    // an unknown warning does not
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_to_errno(c.status), c.error) << status_text(c.status);
    }
}

TEST(Status, NamesForLogs) {
    EXPECT_EQ(status_name(STATUS_DEVICE_NOT_CONNECTED), "STATUS_DEVICE_NOT_CONNECTED");
    EXPECT_EQ(status_name(STATUS_SUCCESS), "STATUS_SUCCESS");
    EXPECT_EQ(status_text(0xC0FFEE00), "0xC0FFEE00");
    EXPECT_TRUE(status_name(0xC0FFEE00).empty());
}

}  // namespace
}  // namespace tarnwick::platform
