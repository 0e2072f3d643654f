/*
 * The tests check host::Status and host::Result only through what they print and convert to. An ok
 * Status is true and keeps an empty message even after within(), while each within() puts its
 * context before a failure's message. also() keeps a single failure as it is and joins two
 * failures with "; " in call order. A Result is true only when it holds a value, and one built
 * from an ok Status reports "no value".
 */
#include "base/status.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

TEST(Status, OkHasNoMessageAndFailureKeepsItsContextOutermostFirst)
{
    EXPECT_TRUE(host::Status::ok());
    EXPECT_EQ(host::Status::ok().within("reading x").message(), "");

    // systemFailure appends the text for the errno code, here ENOENT, after the given message.
    const host::Status failed = host::Status::systemFailure("cannot open /x", ENOENT).within("reading settings");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.message(), "reading settings: cannot open /x: No such file or directory");

    // Two outcomes in one.
    const host::Status first = host::Status::failure("sync of a failed");
    EXPECT_TRUE(host::Status::ok().also(host::Status::ok()));
    EXPECT_EQ(host::Status::ok().also(first).message(), "sync of a failed");
    EXPECT_EQ(first.also(host::Status::ok()).message(), "sync of a failed");
    EXPECT_EQ(first.also(host::Status::failure("sync of b failed")).message(), "sync of a failed; sync of b failed");
}

TEST(Result, HoldsAValueOrTheFailureThatLeftNone)
{
    host::Result<int> value(7);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, 7);

    host::Result<int> failed(host::Status::failure("no port"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.status().message(), "no port");

    // An ok Status is no value either.
    host::Result<int> empty(host::Status::ok());
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.status().message(), "no value");
}

} // namespace
