#include "platform/Status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>

TEST(Status, CarriesItsCodeTextAndSystemError)
{
    const struct {
        const char* what;
        Status status;
        bool ok;
        StatusCode code;
        int systemError;
        std::string text;
    } cases[] = {
        {"ok", Status::Ok(), true, StatusCode::ok, 0, ""},
        {"refused with the system's error", Status::Failure(StatusCode::refused, "Connection refused", ECONNREFUSED),
         false, StatusCode::refused, ECONNREFUSED, "Connection refused"},
        {"failure without a system error", Status::Failure(StatusCode::invalid, "the file is empty"), false,
         StatusCode::invalid, 0, "the file is empty"},
        {"empty text", Status::Failure(StatusCode::woken, ""), false, StatusCode::woken, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status.IsOk(), c.ok);
        EXPECT_EQ(c.status.Code(), c.code);
        EXPECT_EQ(c.status.SystemError(), c.systemError);
        EXPECT_EQ(c.status.Text(), c.text);
    }
}

// A status handed on (copied or moved up to the caller) keeps all three parts.
TEST(Status, KeepsItsPartsWhenHandedOn)
{
    const Status original = Status::Failure(StatusCode::ioError, "Permission denied", EACCES);
    Status copy = original;
    const Status moved = std::move(copy);
    for (const Status* status : {&original, &moved}) {
        EXPECT_FALSE(status->IsOk());
        EXPECT_EQ(status->Code(), StatusCode::ioError);
        EXPECT_EQ(status->SystemError(), EACCES);
        EXPECT_EQ(status->Text(), "Permission denied");
    }
}
